// The programs' files in the browser's storage: whole after a reload, whole
// records only when the tab closes in the middle of a text, and one run per
// file across the tabs of the browser.
"use strict";

const assert = require("node:assert/strict");
const { test, before, after } = require("node:test");
const h = require("./harness.js");
const t = require("./texts.js");

let env;
before(async () => {
  env = await h.setUp();
});
after(() => env.close());

async function startEncoder(run, dotTime) {
  await h.waitScreen(run.page, t.dotTimePrompt);
  await h.typeLine(run.page, dotTime);
  await h.waitScreen(run.page, t.textPrompt);
}

async function keyText(page, text, count) {
  await h.typeLine(page, text);
  await h.waitScreen(page, text + "\r\n" + "#".repeat(count) + t.passEnd(count) + t.textPrompt);
}

test("the Encoder's file after a reload: every pass whole, the panel with its size", async () => {
  const run = await h.openProgram(env, "dotra_out");
  await startEncoder(run, "0");
  await keyText(run.page, "SOS", 3);
  await keyText(run.page, "Ёж", 2);
  await h.reload(run.page);
  const expected = h.cp866(" SOS\r\n... --- ...  \r\n \r\n Ёж\r\n. ...-  \r\n \r\n");
  await run.page.waitForFunction(
    (size) => document.getElementById("files").textContent.includes(`dotra_out.txt — ${size} байт`),
    expected.length,
  );
  assert.deepEqual(await h.download(env, run.page, "dotra_out.txt"), expected);
  assert.equal((await run.page.evaluate(() => window.dotraLastEnding)).status, 2);
  assert.deepEqual(run.errors, []);
});

test("a tab closed in the middle of a text leaves whole records: the echo and the marks written", async () => {
  const run = await h.openProgram(env, "dotra_out");
  await startEncoder(run, "30");
  await h.typeLine(run.page, "МОСКВА");
  await h.waitScreen(run.page, "МОСКВА\r\n###");
  await run.page.close({ runBeforeUnload: true });
  const again = await h.openProgram(env, "dotra_out", run.context);
  const file = await h.download(env, again.page, "dotra_out.txt");
  const echo = h.cp866(" МОСКВА\r\n");
  assert.deepEqual(file.subarray(0, echo.length), echo);
  // One write per element's mark; the last of a code carries its blank.
  const codes = ["--", "---", "...", "-.-", ".--", ".-"];
  const writes = codes.flatMap((code) => [...code].map((m, i) => (i + 1 === code.length ? m + " " : m)));
  const whole = writes.map((_, i) => writes.slice(0, i + 1).join(""));
  const marks = file.subarray(echo.length).toString("latin1");
  assert.ok(whole.indexOf(marks) >= 4 && marks !== whole[whole.length - 1], JSON.stringify(marks));
  const last = await again.page.evaluate(() => window.dotraLastEnding);
  assert.equal(last.status, 2);
});

test("a second tab on the same file fails with 30 and leaves the first tab's file whole", async () => {
  const first = await h.openProgram(env, "dotra_out");
  await startEncoder(first, "0");
  await keyText(first.page, "SOS", 3);

  const second = await h.openProgram(env, "dotra_out", first.context);
  await startEncoder(second, "0");
  await h.typeLine(second.page, "E");
  await h.waitEnded(second.page);
  const shown = await h.screen(second.page);
  const report =
    "E\r\niolib: Resource temporarily unavailable\r\n" +
    "iolib: severe (30): open failure, unit 37, file /dotra/dotra_out.txt\r\n";
  assert.ok(shown.startsWith(t.encoderStart + t.dotTimePrompt + "0\r\n" + t.textPrompt + report), shown);
  assert.equal(await second.page.evaluate(() => window.dotraRun.status), 30);

  // The first run goes on in its file.
  await keyText(first.page, "T", 1);
  assert.deepEqual(
    await h.download(env, first.page, "dotra_out.txt"),
    h.cp866(" SOS\r\n... --- ...  \r\n \r\n T\r\n-  \r\n \r\n"),
  );
  // Once it has ended, the file is free for another run.
  await first.page.keyboard.press("Control+C");
  await h.waitEnded(first.page);
  await second.page.getByRole("button", { name: "Запустить снова" }).click();
  await startEncoder(second, "0");
  await keyText(second.page, "E", 1);
  assert.deepEqual(await h.download(env, second.page, "dotra_out.txt"), h.cp866(" E\r\n.  \r\n \r\n"));
  assert.deepEqual(first.errors.concat(second.errors), []);
});

test("a full storage fails the Encoder's first record with 38 and the system's message", async () => {
  const run = await h.openProgram(env, "dotra_out");
  await startEncoder(run, "0");
  // Everything but a little room taken by another page of the origin: the
  // file can be created, its first record not stored.
  await run.page.evaluate(() => {
    localStorage.setItem("room", "x".repeat(70));
    let size = 1 << 20;
    for (let i = 0; size > 0; ++i) {
      try {
        localStorage.setItem("filler" + i, "x".repeat(size));
      } catch (error) {
        size >>= 1;
      }
    }
    localStorage.removeItem("room");
  });
  await h.typeLine(run.page, "SOS");
  await h.waitEnded(run.page);
  const shown = await h.screen(run.page);
  const report =
    "SOS\r\niolib: No space left on device\r\n" +
    "iolib: severe (38): error during write, unit 37, file /dotra/dotra_out.txt\r\nImage ";
  assert.ok(shown.includes(t.textPrompt + report), shown);
  assert.equal(await run.page.evaluate(() => window.dotraRun.status), 38);
  assert.equal(await run.page.evaluate(() => dotraFiles.size("/dotra/dotra_out.txt")), 0);
});
