// No program of the page holds a test hook: the names of the functions in
// each program's WebAssembly module (its name section, which the build keeps
// for the failure listing) name no hook, as nm shows for the Linux programs.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");

const siteDir = process.env.DOTRA_SITE || path.resolve(__dirname, "../../build-web/site");
const kHook = /for_testing|set_system|set_sound|dotra::testing::/;

// The module a program's script carries inside it, as a data address.
function moduleOf(program) {
  const script = fs.readFileSync(path.join(siteDir, `${program}.js`), "latin1");
  const mark = "data:application/octet-stream;base64,AGFzbQ";  // "\0asm"
  const start = script.indexOf(mark);
  assert.notEqual(start, -1, `${program}.js carries no module`);
  const end = script.indexOf(script[start - 1], start);
  return Buffer.from(script.slice(start + mark.length - "AGFzbQ".length, end), "base64");
}

// The function names of a module's "name" section.
function functionNames(bytes) {
  let at = 8;  // the magic number and the version
  const leb = () => {
    let value = 0;
    let shift = 0;
    for (;;) {
      const byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      shift += 7;
      if ((byte & 0x80) === 0) return value;
    }
  };
  const names = [];
  while (at < bytes.length) {
    const id = bytes[at++];
    const size = leb();
    const end = at + size;
    if (id === 0) {
      const nameLength = leb();
      const sectionName = bytes.toString("utf8", at, at + nameLength);
      at += nameLength;
      while (sectionName === "name" && at < end) {
        const subsection = bytes[at++];
        const subsectionEnd = leb() + at;
        if (subsection === 1) {
          for (let count = leb(); count > 0; --count) {
            leb();  // the function's index
            const length = leb();
            names.push(bytes.toString("utf8", at, at + length));
            at += length;
          }
        }
        at = subsectionEnd;
      }
    }
    at = end;
  }
  return names;
}

for (const [program, routine] of [["dotra_out", "DOTRA()"], ["dotra_in", "DOTRA_IN()"]]) {
  test(`${program} holds no test hook`, () => {
    const names = functionNames(moduleOf(program));
    // The names are read right: the program's own routines are among them.
    assert.ok(names.some((name) => name.includes("READ_FREE")), `${program}: no READ_FREE among ${names.length} names`);
    assert.ok(names.some((name) => name.endsWith(routine)), `${program}: no ${routine}`);
    assert.deepEqual(names.filter((name) => kHook.test(name)), []);
  });
}
