// The programs' folder in the browser's storage (localStorage, which keeps
// it across reloads). A file is a list of chunks of bytes, each stored as a
// string of char codes 0 to 255, under a generation that a rewrite replaces
// at once: every write of a program is stored whole by the time it returns,
// or not at all, whenever the tab is closed.
//
// Runs take their files under a lock of the browser's (the Web Locks API),
// one run per file across every tab of the page.
"use strict";

var dotraFiles = (function () {
  const prefix = "dotra.file:";
  const chunkSize = 1024;
  const listeners = [];

  // The answers of the write calls, as the program's back-end reads them.
  const done = 0;
  const noRoom = 1;
  const refused = 2;

  function storage() {
    return window.localStorage;
  }

  function metaKey(path) {
    return prefix + path;
  }
  function chunkKey(path, generation, index) {
    return prefix + path + ":" + generation + ":" + index;
  }

  // What this tab knows of each file: its generation and chunks, read from
  // the storage once and kept up to date by this tab's own writes. Another
  // tab's write (to a file that this tab's runs do not hold) drops it.
  const known = new Map();

  function load(path) {
    if (known.has(path)) return known.get(path);
    const text = storage().getItem(metaKey(path));
    let file = null;
    if (text !== null) {
      const m = JSON.parse(text);
      const parts = [];
      for (let i = 0; i < m.chunks; ++i) parts.push(storage().getItem(chunkKey(path, m.generation, i)) || "");
      file = { generation: m.generation, parts: parts, size: parts.reduce((sum, part) => sum + part.length, 0) };
    }
    known.set(path, file);
    return file;
  }

  window.addEventListener("storage", (event) => {
    if (event.key === null) {
      known.clear();
    } else if (event.key.startsWith(prefix)) {
      const rest = event.key.slice(prefix.length);
      const colon = rest.indexOf(":");
      known.delete(colon < 0 ? rest : rest.slice(0, colon));
    }
    changed();
  });

  function toBinary(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 4096) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 4096));
    }
    return text;
  }

  function fromBinary(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function changed() {
    for (const listener of listeners) listener();
  }

  function removeGeneration(path, generation, count) {
    for (let i = 0; i < count; ++i) storage().removeItem(chunkKey(path, generation, i));
  }

  // Stores a whole content as a new generation; the switch of the meta
  // record is the one step that makes it the file.
  function rewrite(path, file, content) {
    const next = file.generation + 1;
    const parts = [];
    try {
      for (let i = 0; i < content.length; i += chunkSize) {
        const part = content.slice(i, i + chunkSize);
        storage().setItem(chunkKey(path, next, parts.length), part);
        parts.push(part);
      }
      storage().setItem(metaKey(path), JSON.stringify({ generation: next, chunks: parts.length }));
    } catch (error) {
      removeGeneration(path, next, parts.length);
      return answerFor(error);
    }
    removeGeneration(path, file.generation, file.parts.length);
    known.set(path, { generation: next, parts: parts, size: content.length });
    return done;
  }

  function answerFor(error) {
    return error && error.name === "QuotaExceededError" ? noRoom : refused;
  }

  function guarded(work) {
    try {
      const answer = work();
      changed();
      return answer;
    } catch (error) {
      return answerFor(error);
    }
  }

  // The locks this tab holds: path -> release.
  const held = new Map();

  return {
    folder: "/dotra",
    onChange(listener) {
      listeners.push(listener);
    },
    exists(path) {
      try {
        return load(path) !== null;
      } catch (error) {
        return false;
      }
    },
    create(path) {
      return guarded(() => {
        if (load(path) === null) {
          storage().setItem(metaKey(path), JSON.stringify({ generation: 0, chunks: 0 }));
          known.set(path, { generation: 0, parts: [], size: 0 });
        }
        return done;
      });
    },
    size(path) {
      const file = load(path);
      return file === null ? 0 : file.size;
    },
    read(path) {
      const file = load(path);
      return fromBinary(file === null ? "" : file.parts.join(""));
    },
    // The files in the folder, by full path.
    list() {
      const out = [];
      for (let i = 0; i < storage().length; ++i) {
        const key = storage().key(i);
        if (key.startsWith(prefix) && key.indexOf(":", prefix.length) < 0) {
          out.push(key.slice(prefix.length));
        }
      }
      return out.sort();
    },
    write(path, position, bytes) {
      return guarded(() => {
        const file = load(path);
        if (file === null) return refused;
        const data = toBinary(bytes);
        if (position !== file.size) {
          let content = file.parts.join("");
          if (content.length < position) content += "\0".repeat(position - content.length);
          return rewrite(path, file, content.slice(0, position) + data + content.slice(position + data.length));
        }
        const last = file.parts.length - 1;
        if (last >= 0 && file.parts[last].length + data.length <= chunkSize) {
          storage().setItem(chunkKey(path, file.generation, last), file.parts[last] + data);
          file.parts[last] += data;
        } else {
          const key = chunkKey(path, file.generation, file.parts.length);
          try {
            storage().setItem(key, data);
            storage().setItem(
              metaKey(path),
              JSON.stringify({ generation: file.generation, chunks: file.parts.length + 1 }),
            );
          } catch (error) {
            storage().removeItem(key);
            throw error;
          }
          file.parts.push(data);
        }
        file.size += data.length;
        return done;
      });
    },
    truncate(path, size) {
      return guarded(() => {
        const file = load(path);
        if (file === null) return refused;
        if (size === file.size) return done;
        const content = file.parts.join("");
        return rewrite(
          path,
          file,
          size < content.length ? content.slice(0, size) : content + "\0".repeat(size - content.length),
        );
      });
    },
    // Takes the file for this tab: false when a run (here or in another tab)
    // has it. Without the Web Locks API the tab is the only guard.
    lock(path) {
      if (held.has(path)) return Promise.resolve(false);
      if (!navigator.locks) {
        held.set(path, () => {});
        return Promise.resolve(true);
      }
      return new Promise((resolve) => {
        navigator.locks
          .request(prefix + path, { ifAvailable: true }, (lock) => {
            if (lock === null) {
              resolve(false);
              return undefined;
            }
            return new Promise((release) => {
              held.set(path, release);
              resolve(true);
            });
          })
          .catch(() => resolve(false));
      });
    },
    unlock(path) {
      const release = held.get(path);
      held.delete(path);
      if (release) release();
    },
  };
})();
