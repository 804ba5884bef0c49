// Every ending of a run in the page, each with its report and status:
// Ctrl-C, Ctrl-\, the Break button, the reloaded tab (window-CLOSE), the end
// of input and a failure, whose call-stack listing names the routines.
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

async function encoderAfterSos(dotTime = "0") {
  const run = await h.openProgram(env, "dotra_out");
  await h.waitScreen(run.page, t.dotTimePrompt);
  await h.typeLine(run.page, dotTime);
  await h.waitScreen(run.page, t.textPrompt);
  await h.typeLine(run.page, "SOS");
  await h.waitScreen(run.page, t.passEnd(3) + t.textPrompt);
  return run;
}

const sosScreen =
  t.encoderStart + t.dotTimePrompt + "0\r\n" + t.textPrompt + "SOS\r\n###" + t.passEnd(3) + t.textPrompt;
const sosFile = h.cp866(" SOS\r\n... --- ...  \r\n \r\n");

test("Ctrl-C while the Encoder waits for a text: control-C, status 0, the passes in the file", async () => {
  const { page, errors } = await encoderAfterSos();
  await page.keyboard.press("Control+C");
  await h.waitEnded(page);
  assert.equal(await h.screen(page), sosScreen + "^C" + t.event("control-C"));
  assert.equal(await page.evaluate(() => window.dotraRun.status), 0);
  assert.match(await page.locator("#status").textContent(), /код завершения 0\./);
  assert.deepEqual(await h.download(env, page, "dotra_out.txt"), sosFile);
  assert.deepEqual(errors, []);
});

// The Decoder's start, an accepted "e", and the code prompt that waits.
const decoderWaiting = t.decoderStart + t.question + "e\r\n \r\n \r\n" + t.codePrompt;
const decoderFile = h.cp866(t.question + " e\r\n \r\n \r\n" + t.codePrompt);

async function decoderWaitingForCodes() {
  const run = await h.openProgram(env, "dotra_in");
  await h.waitScreen(run.page, t.question);
  await h.typeLine(run.page, "e");
  await h.waitScreen(run.page, t.codePrompt);
  return run;
}

test("Ctrl-\\ while the Decoder waits for a code line: control-BREAK, status 1", async () => {
  const { page, errors } = await decoderWaitingForCodes();
  await page.keyboard.press("Control+Backslash");
  await h.waitEnded(page);
  assert.equal(await h.screen(page), decoderWaiting + "^\\" + t.event("control-BREAK"));
  assert.equal(await page.evaluate(() => window.dotraRun.status), 1);
  assert.deepEqual(await h.download(env, page, "dotra_in.txt"), decoderFile);
  assert.deepEqual(errors, []);
});

test("the Break button while the Encoder keys: control-BREAK, status 1, the file ends in whole marks", async () => {
  const { page, errors } = await h.openProgram(env, "dotra_out");
  await h.waitScreen(page, t.dotTimePrompt);
  await h.typeLine(page, "40");
  await h.waitScreen(page, t.textPrompt);
  await h.typeLine(page, "ПАРИЖ");
  await h.waitScreen(page, "ПАРИЖ\r\n##");
  await page.getByRole("button", { name: "Ctrl-Break" }).click();
  await h.waitEnded(page);
  const shown = await h.screen(page);
  assert.match(shown, /ПАРИЖ\r\n#{2,5}iolib: error \(200\): program aborting due to control-BREAK event\r\n$/);
  assert.equal(await page.evaluate(() => window.dotraRun.status), 1);
  // Each element's mark is one write; the last of a code has its blank.
  const writes = [".", "-", "-", ". ", ".", "- ", ".", "-", ". ", ".", ". ", ".", ".", ".", "- "];
  const file = await h.download(env, page, "dotra_out.txt");
  const echo = h.cp866(" ПАРИЖ\r\n");
  assert.deepEqual(file.subarray(0, echo.length), echo);
  const marks = file.subarray(echo.length).toString("latin1");
  const whole = writes.map((_, i) => writes.slice(0, i + 1).join(""));
  assert.ok(whole.includes(marks) && marks !== whole[whole.length - 1], JSON.stringify(marks));
  assert.deepEqual(errors, []);
});

test("reloading the Decoder's tab is window-CLOSE: status 2, told after the reload, the transcript whole", async () => {
  const { page, errors } = await decoderWaitingForCodes();
  await h.reload(page);
  const last = await page.evaluate(() => window.dotraLastEnding);
  assert.equal(last.status, 2);
  assert.equal(last.report, t.event("window-CLOSE").trimEnd());
  assert.match(
    await page.locator("#last-ending").textContent(),
    /window-CLOSE event — код завершения 2\./,
  );
  // The reloaded page waits to be asked before a new run rewrites the file.
  assert.equal(await page.evaluate(() => window.dotraScreen), "");
  assert.deepEqual(await h.download(env, page, "dotra_in.txt"), decoderFile);
  await page.getByRole("button", { name: "Запустить снова" }).click();
  await h.waitScreen(page, t.question);
  assert.deepEqual(errors, []);
});

// The listing's lines: image, code address, routine, line and source.
function listing(text, report) {
  const lines = text.split("\r\n");
  // Nothing ends a line that the dialogue left open before the report.
  const at = lines.findIndex((line) => line.endsWith(report));
  assert.notEqual(at, -1, text);
  assert.deepEqual(lines[at + 1].split(/ +/), ["Image", "PC", "Routine", "Line", "Source"]);
  assert.equal(lines[lines.length - 1], "", "the listing ends with CR LF");
  return lines.slice(at + 2, -1).map((line) => {
    const parts = /^(\S+) +([0-9a-f]{16}) {3}(.*?) +(\S+) +(\S+)$/.exec(line);
    assert.ok(parts, line);
    return { image: parts[1], routine: parts[3], line: parts[4], source: parts[5] };
  });
}

const failures = [
  {
    name: "a word as the Encoder's dot time: failure 59",
    program: "dotra_out",
    prompt: t.dotTimePrompt,
    type: (page) => h.typeLine(page, "abc"),
    report: "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$",
    status: 59,
    routines: ["dotra::record_io::READ_FREE(int&)", "dotra::encoder::DOTRA()", "main"],
  },
  {
    name: "the end of input at the Decoder's question: failure 24",
    program: "dotra_in",
    prompt: t.question,
    type: (page) => page.keyboard.press("Control+D"),
    report: t.endOfInput.trimEnd(),
    status: 24,
    routines: ["dotra::record_io::READ_FREE(std::__2::span<char, 4294967295ul>)", "dotra::decoder::DOTRA_IN()", "main"],
  },
];

for (const c of failures) {
  test(`${c.name}, with its report and a listing that names the routines`, async () => {
    const { page, errors } = await h.openProgram(env, c.program);
    await h.waitScreen(page, c.prompt);
    await c.type(page);
    await h.waitEnded(page);
    const frames = listing(await h.screen(page), c.report);
    assert.ok(frames.every((f) => f.image === c.program && f.line === "Unknown" && f.source === "Unknown"));
    const names = frames.map((f) => f.routine);
    let from = 0;
    for (const routine of c.routines) {
      const at = names.indexOf(routine, from);
      assert.ok(at >= 0, `${routine} after ${names.slice(0, from)} in ${JSON.stringify(names)}`);
      from = at + 1;
    }
    assert.equal(await page.evaluate(() => window.dotraRun.status), c.status);
    assert.deepEqual(errors, []);
  });
}
