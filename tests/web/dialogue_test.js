// Both programs' whole dialogues in the page, in headless Chromium: the
// terminal's text (what the programs wrote, as the page shows it, with the
// echo of what was typed) and the bytes of the files that the panel's
// download links give, typed out here as the Linux end-to-end tests type
// them.
"use strict";

const assert = require("node:assert/strict");
const { test, before, after } = require("node:test");
const h = require("./harness.js");

let env;
before(async () => {
  env = await h.setUp();
});
after(() => env.close());

const { encoderStart, decoderStart, dotTimePrompt, textPrompt, passEnd, question, codePrompt, saved, endOfInput } =
  require("./texts.js");

// The terminal's text up to the end-of-input report (the listing after it
// is the failure tests' business).
function untilReport(text) {
  const at = text.indexOf(endOfInput);
  assert.notEqual(at, -1, text);
  return text.slice(0, at + endOfInput.length);
}

test("the Encoder's dialogue: typed, edited and pasted lines, the terminal and dotra_out.txt", async () => {
  const { page, errors } = await h.openProgram(env, "dotra_out");
  await h.waitScreen(page, dotTimePrompt);
  await h.typeLine(page, "0");
  await h.waitScreen(page, textPrompt);
  // Backspace takes back the last character typed.
  await h.type(page, "SOX");
  await page.keyboard.press("Backspace");
  await h.typeLine(page, "S");
  await h.waitScreen(page, passEnd(3) + textPrompt);
  await h.typeLine(page, "Привет");
  await h.waitScreen(page, passEnd(6) + textPrompt);
  // Two lines pasted at once are two records: two texts.
  await h.paste(page, "*ошибка*\nE\n");
  await h.waitScreen(page, passEnd(1) + textPrompt);
  await page.keyboard.press("Control+D");
  await h.waitEnded(page);

  assert.equal(
    untilReport(await h.screen(page)),
    encoderStart +
      dotTimePrompt +
      "0\r\n" +
      textPrompt +
      "SOX\b \bS\r\n" +
      "###" +
      passEnd(3) +
      textPrompt +
      "Привет\r\n" +
      "######" +
      passEnd(6) +
      textPrompt +
      "*ошибка*\r\nE\r\n" +
      " \r\n" +
      textPrompt +
      "#" +
      passEnd(1) +
      textPrompt +
      endOfInput,
  );
  assert.equal(await page.evaluate(() => window.dotraRun.status), 24);
  const file = await h.download(env, page, "dotra_out.txt");
  assert.deepEqual(
    file,
    h.cp866(
      " SOS\r\n... --- ... " +
        " \r\n \r\n" +
        " Привет\r\n.--. .-. .. .-- . -  \r\n \r\n" +
        " *ошибка*\r\n.......  \r\n \r\n" +
        " E\r\n.  \r\n \r\n",
    ),
  );
  assert.deepEqual(errors, []);
});

test("the Decoder's dialogue: a rejected and an accepted layout, two code lines, the terminal and dotra_in.txt", async () => {
  const { page, errors } = await h.openProgram(env, "dotra_in");
  await h.waitScreen(page, question);
  await h.typeLine(page, "x");
  await h.waitScreen(page, "ОШИБКА\r\n \r\n" + question);
  await h.typeLine(page, "r");
  await h.waitScreen(page, codePrompt);
  await h.typeLine(page, "...|---|...");
  await h.waitScreen(page, saved + " \r\n \r\n" + codePrompt);
  await h.typeLine(page, "-.-.|.-|-...-|-..");
  await h.waitScreen(page, saved + " \r\n \r\n" + codePrompt + "-.-.|.-|-...-|-..\r\nЦА Д");
  await h.waitScreen(page, "ЦА Д\r\n" + saved + " \r\n \r\n" + codePrompt);
  await page.keyboard.press("Control+D");
  await h.waitEnded(page);

  assert.equal(
    untilReport(await h.screen(page)),
    decoderStart +
      question +
      "x\r\n" +
      " ОШИБКА\r\n \r\n" +
      question +
      "r\r\n" +
      " \r\n \r\n" +
      codePrompt +
      "...|---|...\r\n" +
      "СОС\r\n" +
      saved +
      " \r\n \r\n" +
      codePrompt +
      "-.-.|.-|-...-|-..\r\n" +
      "ЦА Д\r\n" +
      saved +
      " \r\n \r\n" +
      codePrompt +
      endOfInput,
  );
  assert.equal(await page.evaluate(() => window.dotraRun.status), 24);
  const file = await h.download(env, page, "dotra_in.txt");
  assert.deepEqual(
    file,
    h.cp866(
      question +
        " x\r\n \r\n \r\n ОШИБКА\r\n \r\n" +
        question +
        " r\r\n \r\n \r\n" +
        codePrompt +
        " ...|---|...\r\nСОС \r\n \r\n" +
        codePrompt +
        " -.-.|.-|-...-|-..\r\nЦА Д \r\n \r\n" +
        codePrompt,
    ),
  );
  assert.deepEqual(errors, []);
});

test("Ctrl-D inside a line hands over what was typed so far, without ending the line's record", async () => {
  const { page, errors } = await h.openProgram(env, "dotra_out");
  await h.waitScreen(page, dotTimePrompt);
  await h.typeLine(page, "0");
  await h.waitScreen(page, textPrompt);
  await h.type(page, "SO");
  await page.keyboard.press("Control+D");
  await h.typeLine(page, "S");
  await h.waitScreen(page, passEnd(3) + textPrompt);
  assert.equal(
    await h.screen(page),
    encoderStart + dotTimePrompt + "0\r\n" + textPrompt + "SOS\r\n###" + passEnd(3) + textPrompt,
  );
  await page.keyboard.press("Control+C");
  await h.waitEnded(page);
  assert.deepEqual(await h.download(env, page, "dotra_out.txt"), h.cp866(" SOS\r\n... --- ...  \r\n \r\n"));
  assert.deepEqual(errors, []);
});

test("the page opened from disk (file://) runs a program as served", async () => {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto("file://" + h.siteDir + "/index.html?dotra_in");
  await h.waitScreen(page, question);
  await page.locator(".xterm-helper-textarea").focus();
  await h.typeLine(page, "e");
  await h.waitScreen(page, codePrompt);
  await h.typeLine(page, ".-");
  await h.waitScreen(page, ".-\r\nA\r\n" + saved + " \r\n \r\n" + codePrompt);
  // The page's folder of its own origin, file://.
  assert.deepEqual(
    Buffer.from(await page.evaluate(() => Array.from(dotraFiles.read("/dotra/dotra_in.txt")))),
    h.cp866(question + " e\r\n \r\n \r\n" + codePrompt + " .-\r\nA \r\n \r\n" + codePrompt),
  );
  assert.deepEqual(errors, []);
  await context.close();
});
