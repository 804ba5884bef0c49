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
  const chunkSize = 4096;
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

  function meta(path) {
    const text = storage().getItem(metaKey(path));
    return text === null ? null : JSON.parse(text);
  }

  function chunks(path, m) {
    const out = [];
    for (let i = 0; i < m.chunks; ++i) out.push(storage().getItem(chunkKey(path, m.generation, i)) || "");
    return out;
  }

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
  function rewrite(path, m, content) {
    const next = m.generation + 1;
    let count = 0;
    try {
      for (let i = 0; i < content.length; i += chunkSize) {
        storage().setItem(chunkKey(path, next, count), content.slice(i, i + chunkSize));
        ++count;
      }
      storage().setItem(metaKey(path), JSON.stringify({ generation: next, chunks: count }));
    } catch (error) {
      removeGeneration(path, next, count);
      return answerFor(error);
    }
    removeGeneration(path, m.generation, m.chunks);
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
        return meta(path) !== null;
      } catch (error) {
        return false;
      }
    },
    create(path) {
      return guarded(() => {
        if (meta(path) === null) {
          storage().setItem(metaKey(path), JSON.stringify({ generation: 0, chunks: 0 }));
        }
        return done;
      });
    },
    size(path) {
      const m = meta(path);
      if (m === null) return 0;
      return chunks(path, m).reduce((sum, chunk) => sum + chunk.length, 0);
    },
    read(path) {
      const m = meta(path);
      return fromBinary(m === null ? "" : chunks(path, m).join(""));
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
        const m = meta(path);
        if (m === null) return refused;
        const parts = chunks(path, m);
        const size = parts.reduce((sum, chunk) => sum + chunk.length, 0);
        const data = toBinary(bytes);
        if (position !== size) {
          let content = parts.join("");
          if (content.length < position) content += "\0".repeat(position - content.length);
          return rewrite(path, m, content.slice(0, position) + data + content.slice(position + data.length));
        }
        const last = parts.length - 1;
        if (last >= 0 && parts[last].length + data.length <= chunkSize) {
          storage().setItem(chunkKey(path, m.generation, last), parts[last] + data);
          return done;
        }
        const key = chunkKey(path, m.generation, m.chunks);
        try {
          storage().setItem(key, data);
          storage().setItem(metaKey(path), JSON.stringify({ generation: m.generation, chunks: m.chunks + 1 }));
        } catch (error) {
          storage().removeItem(key);
          throw error;
        }
        return done;
      });
    },
    truncate(path, size) {
      return guarded(() => {
        const m = meta(path);
        if (m === null) return refused;
        const content = chunks(path, m).join("");
        if (size === content.length) return done;
        return rewrite(path, m, size < content.length ? content.slice(0, size) : content + "\0".repeat(size - content.length));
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
