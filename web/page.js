// The page: a terminal (xterm.js) in which one of the two programs runs, the
// keys that end a run, and the panel of the programs' files. The address
// chooses the program: ?dotra_out for the Encoder, ?dotra_in for the Decoder.
//
// The terminal acts as a terminal's cooked mode does: what is typed is
// echoed and edited (Backspace) until Enter hands the line to the program,
// as CP866 bytes; a pasted block is taken one line per record. Ctrl-D at the
// start of a line is the end of input, inside a line it hands over what was
// typed so far. Ctrl-C and Ctrl-\ (and the Break button) are the console's
// control-C and control-BREAK events; closing or reloading the tab is
// window-CLOSE.
"use strict";

(function () {
  const programs = {
    dotra_out: { title: "Передатчик dotra_out", factory: "dotra_out_module" },
    dotra_in: { title: "Приёмник dotra_in", factory: "dotra_in_module" },
  };
  const controlC = 0;
  const controlBreak = 1;
  const windowClose = 2;
  const endingKey = "dotra.ending:";

  const program = Object.keys(programs).find((name) => location.search === "?" + name) || null;
  const statusLine = document.getElementById("status");
  const noticeLine = document.getElementById("notice");
  const restartButton = document.getElementById("restart");
  const breakButton = document.getElementById("break");
  const fileList = document.getElementById("files");

  // What the tests look at: the program's writes as it made them, and the
  // whole text that the terminal was given (output and echo).
  window.dotraOutputLog = [];
  window.dotraScreen = "";
  window.dotraRun = { program: program, status: null, ended: false, report: null };

  const sound =
    typeof createSound === "function"
      ? createSound({
          notice(text) {
            noticeLine.textContent = text;
          },
        })
      : null;

  const terminal = new Terminal({
    screenReaderMode: true,
    cols: 80,
    rows: 24,
    scrollback: 5000,
    // A steady cursor: nothing blinks, and an idle page draws nothing.
    cursorBlink: false,
    fontFamily: "monospace",
  });
  terminal.open(document.getElementById("terminal"));

  function show(text) {
    window.dotraScreen += text;
    terminal.write(text);
  }

  // ---- The files panel.

  function describeSize(size) {
    const tens = size % 100;
    const ones = size % 10;
    const few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
    return size + (few ? " байта" : " байт");
  }

  let panelPending = false;
  function refreshPanel() {
    if (panelPending) return;
    panelPending = true;
    setTimeout(() => {
      panelPending = false;
      drawPanel();
    }, 100);
  }

  function drawPanel() {
    fileList.textContent = "";
    let paths = [];
    try {
      paths = dotraFiles.list();
    } catch (error) {
      const item = document.createElement("li");
      item.textContent = "Хранилище браузера недоступно: файлы не сохраняются.";
      fileList.appendChild(item);
      return;
    }
    if (paths.length === 0) {
      const item = document.createElement("li");
      item.textContent = "Файлов пока нет.";
      fileList.appendChild(item);
    }
    for (const path of paths) {
      const name = path.slice(path.lastIndexOf("/") + 1);
      const item = document.createElement("li");
      const link = document.createElement("a");
      link.textContent = name;
      link.download = name;
      link.href = "#";
      // The bytes as they are at the moment of the download.
      link.addEventListener("click", () => {
        if (link.href.startsWith("blob:")) URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(new Blob([dotraFiles.read(path)], { type: "text/plain" }));
      });
      item.appendChild(link);
      item.appendChild(document.createTextNode(" — " + describeSize(dotraFiles.size(path))));
      fileList.appendChild(item);
    }
  }
  dotraFiles.onChange(refreshPanel);
  drawPanel();

  // ---- The typed input: the line being edited and the lines handed over.

  let line = []; // characters of the line being edited
  let highHalf = ""; // the first half of a character beyond 16 bits
  const ready = []; // Uint8Array chunks for the program's reads; empty = end of input
  let waiting = null; // {size, resolve} of a read that waits

  function handOver(bytes) {
    ready.push(bytes);
    serveRead();
  }

  function serveRead() {
    if (waiting === null || ready.length === 0) return;
    const chunk = ready[0];
    const { size, resolve } = waiting;
    if (chunk.length > size) {
      ready[0] = chunk.subarray(size);
      waiting = null;
      resolve(chunk.slice(0, size));
      return;
    }
    ready.shift();
    waiting = null;
    resolve(chunk);
  }

  function typed(data) {
    if (sound) sound.start();
    // Between runs nothing reads: what is typed goes nowhere, as it is not
    // shown either.
    if (run === null || run.ended) return;
    for (let i = 0; i < data.length; ++i) {
      const c = data[i];
      const code = c.charCodeAt(0);
      if (c === "\r" || c === "\n") {
        // A pasted CR LF is one line end.
        if (c === "\r" && data[i + 1] === "\n") ++i;
        show("\r\n");
        handOver(dotraCp866.fromText(line.join("") + "\n"));
        line = [];
      } else if (c === "\x7f" || c === "\b") {
        if (line.length > 0) {
          line.pop();
          show("\b \b");
        }
      } else if (c === "\x04") {
        // Ctrl-D: what was typed so far, or the end of input at a line's start.
        handOver(dotraCp866.fromText(line.join("")));
        line = [];
      } else if (c === "\x03") {
        show("^C");
        deliver(controlC);
      } else if (c === "\x1c") {
        show("^\\");
        deliver(controlBreak);
      } else if (c === "\x1b") {
        // A key's escape sequence (arrows, function keys): no line editing
        // beyond Backspace, so it is dropped whole.
        i = skipEscape(data, i);
      } else if (code < 0x20 && c !== "\t") {
        // Other control characters go into the line, echoed as ^X.
        line.push(c);
        show("^" + String.fromCharCode(code + 0x40));
      } else if (code >= 0xd800 && code < 0xdc00) {
        // The first half of a character beyond 16 bits: the whole one is
        // one character, whenever its second half comes.
        highHalf = c;
      } else {
        const character = highHalf !== "" && code >= 0xdc00 && code < 0xe000 ? highHalf + c : c;
        highHalf = "";
        line.push(character);
        show(character);
      }
    }
  }

  function skipEscape(data, i) {
    if (data[i + 1] === "[" || data[i + 1] === "O") {
      let j = i + 2;
      while (j < data.length && !/[A-Za-z~]/.test(data[j])) ++j;
      return j;
    }
    return i + 1 < data.length ? i + 1 : i;
  }

  terminal.onData(typed);

  // ---- A run: a fresh instance of the program's module.

  let run = null; // {module, eventsTaken, pendingEvent, ended, files}

  function runFiles() {
    const mine = new Set();
    let over = false;
    return Object.assign(Object.create(dotraFiles), {
      lock(path) {
        return dotraFiles.lock(path).then((granted) => {
          if (granted && over) {
            dotraFiles.unlock(path);
            return false;
          }
          if (granted) mine.add(path);
          return granted;
        });
      },
      unlock(path) {
        mine.delete(path);
        dotraFiles.unlock(path);
      },
      end() {
        over = true;
        for (const path of mine) dotraFiles.unlock(path);
        mine.clear();
      },
    });
  }

  function deliver(event) {
    if (run === null || run.ended) return;
    if (!run.eventsTaken) {
      if (run.pendingEvent === null) run.pendingEvent = event;
      return;
    }
    try {
      run.module._dotra_event(event);
    } catch (error) {
      if (error !== "unwind") throw error;
    }
  }

  function describeEnding(status) {
    if (status === null) return "Программа прервана.";
    return "Программа завершилась, код завершения " + status + ".";
  }

  function ended(thisRun, code) {
    thisRun.ended = true;
    thisRun.files.end();
    waiting = null;
    const status = code === null ? null : code & 0xff;
    window.dotraRun.status = status;
    window.dotraRun.ended = true;
    window.dotraRun.code = code;
    statusLine.textContent = describeEnding(status);
    restartButton.disabled = false;
    breakButton.disabled = true;
    try {
      localStorage.setItem(
        endingKey + program,
        JSON.stringify({ status: status, report: window.dotraRun.report, time: Date.now() }),
      );
    } catch (error) {
      // Without storage the next load tells nothing of this run.
    }
    refreshPanel();
  }

  function start() {
    const factory = window[programs[program].factory];
    window.dotraOutputLog = [];
    window.dotraScreen = "";
    window.dotraRun = { program: program, status: null, ended: false, report: null };
    ready.length = 0;
    line = [];
    waiting = null;
    terminal.reset();
    // What the page told of an earlier load's run is over with this one.
    document.getElementById("last-ending").textContent = "";
    statusLine.textContent = "Программа работает.";
    restartButton.disabled = true;
    breakButton.disabled = false;
    const thisRun = { module: null, eventsTaken: false, pendingEvent: null, ended: false, files: runFiles() };
    run = thisRun;
    const page = {
      write(stream, bytes) {
        window.dotraOutputLog.push({ time: performance.now(), bytes: bytes });
        const text = dotraCp866.toText(bytes);
        if (stream === 2 && /^iolib: (severe|error) \(/.test(text) && window.dotraRun.report === null) {
          window.dotraRun.report = text.replace(/\r\n$/, "");
        }
        show(text);
      },
      read(size) {
        return new Promise((resolve) => {
          waiting = { size: size, resolve: resolve };
          serveRead();
        });
      },
      eventsTaken() {
        thisRun.eventsTaken = true;
        if (thisRun.pendingEvent !== null) setTimeout(() => deliver(thisRun.pendingEvent), 0);
      },
      ended(code) {
        ended(thisRun, code);
      },
    };
    // The options are the module object itself: its exports appear on it.
    const module = {
      // The image that the failure's listing names.
      thisProgram: program,
      dotraPage: page,
      dotraFiles: thisRun.files,
      dotraSound: sound,
      print(text) {
        console.log(text);
      },
      printErr(text) {
        console.warn(text);
      },
      onAbort(what) {
        statusLine.textContent = "Программа остановлена сбоем страницы: " + what;
        thisRun.ended = true;
        thisRun.files.end();
        restartButton.disabled = false;
      },
    };
    thisRun.module = module;
    factory(module);
    terminal.focus();
    window.dotraPageReady = true;
  }

  // ---- The controls.

  breakButton.addEventListener("click", () => {
    if (sound) sound.start();
    deliver(controlBreak);
    terminal.focus();
  });
  restartButton.addEventListener("click", () => {
    if (sound) sound.start();
    if (run === null || run.ended) start();
  });
  document.addEventListener("click", () => {
    if (sound) sound.start();
  });
  // Closing or reloading the tab, or leaving the page: window-CLOSE.
  window.addEventListener("pagehide", () => deliver(windowClose));

  // ---- Start-up.

  for (const link of document.querySelectorAll("nav a")) {
    if (link.getAttribute("href") === location.search) link.setAttribute("aria-current", "page");
  }
  if (program === null) {
    statusLine.textContent = "Выберите программу: передатчик или приёмник.";
    restartButton.disabled = true;
    breakButton.disabled = true;
    return;
  }
  document.title = programs[program].title + " — dotra";
  document.getElementById("program-title").textContent = programs[program].title;
  try {
    const last = JSON.parse(localStorage.getItem(endingKey + program));
    if (last !== null) {
      document.getElementById("last-ending").textContent =
        "Предыдущий запуск: " + (last.report || "") + " — код завершения " + last.status + ".";
      window.dotraLastEnding = last;
    }
  } catch (error) {
    // Nothing to tell.
  }
  // A reload ended the run that the tab had (window-CLOSE): the page waits
  // to be asked before it starts another one, which might rewrite the files
  // that the ended run left (the Decoder's transcript at once).
  const navigation = performance.getEntriesByType("navigation")[0];
  const reloaded = navigation !== undefined && navigation.type === "reload";
  const script = document.createElement("script");
  script.src = program + ".js";
  script.onload = () => {
    if (!reloaded) {
      start();
      return;
    }
    statusLine.textContent = "Вкладка перезагружена: программа не запущена.";
    restartButton.disabled = false;
    breakButton.disabled = true;
    window.dotraPageReady = true;
  };
  script.onerror = () => {
    statusLine.textContent = "Не удалось загрузить программу " + program + ".";
  };
  document.body.appendChild(script);
})();
