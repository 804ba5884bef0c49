// The Encoder's sound in a real browser, recorded by a tap on the page's
// audio output: every tone and pause its exact number of samples with 5 ms
// edges, in a visible and in a hidden tab and from disk; each "#" against its
// character's tone; a text done only once heard; the rhythm without sound;
// Ctrl-C silencing the tone at once.
"use strict";

const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");

const browser = require("./sound_browser.js");
const { checkTexts } = require("./sound_rhythm.js");

// Samples of one dot time (50 ms) and of one 5 ms edge, at the rates that a
// browser's audio context may run at.
const kFigures = {
  44100: { rate: 44100, dot: 2205, edge: 221 },
  48000: { rate: 48000, dot: 2400, edge: 240 },
};
const kLeadMs = 150; // a "#" comes at most this much before its sound is heard
// How far the output's account of when a frame is heard may be off, on a
// busy machine and in a hidden tab, whose audio is rendered ahead in larger
// pieces.
const kSlackMs = 40;
// Sound after Ctrl-C's report, at most: the render quantum under way and
// the output's slack; what was queued (150 ms at least) is dropped.
const kAfterEndMs = 80;

const kTotals = "Всего символов:";
const kNoSound =
  "dotra_out: no sound: the browser cannot start its audio (TypeError); the rhythm is kept without sound";

// Pasted one after another, so that each text starts as soon as the one
// before is done.
const kTexts = [
  { line: "sos", codes: ["...", "---", "..."] },
  // Two unlisted signals back to back: no gap at all.
  { line: "e##t", codes: [".", "*", "*", "-"] },
  // Ends in a tone.
  { line: "e#", codes: [".", "*"] },
  { line: "ie", codes: ["..", "."] },
];

function figuresFor(rec) {
  const figures = kFigures[rec.rate];
  assert.ok(figures, `no figures typed out for a context at ${rec.rate} Hz`);
  return figures;
}

// The page from the server in a visible and in a hidden tab, and from disk
// (where the worklet's module cannot come from a blob: address).
const kPlaces = [
  { name: "in a visible tab", hidden: false, fromDisk: false },
  { name: "in a hidden tab", hidden: true, fromDisk: false },
  { name: "opened from disk", hidden: false, fromDisk: true },
];

for (const { name, hidden, fromDisk } of kPlaces) {
  describe(name, () => {
    let env = null;
    let rec = null;
    let rhythm = null;
    before(async () => {
      env = await browser.start();
      const { page, errors } = await browser.openEncoder(env, { fromDisk });
      await browser.typeLine(page, "50");
      if (hidden) await browser.hide(env, page);
      await browser.paste(page, kTexts.map((t) => t.line + "\n").join(""));
      await browser.waitCount(page, kTotals, kTexts.length, 60000);
      rec = await browser.recorded(page);
      rhythm = checkTexts(
        rec.samples,
        kTexts.map((t) => t.codes),
        figuresFor(rec)
      );
      assert.deepEqual(errors, []);
    });
    after(async () => {
      if (env) await env.close();
    });

    test("every tone and pause is its exact number of samples, each tone with 5 ms edges", () => {
      assert.deepEqual(rhythm.failures, []);
    });

    test("each # comes at most 150 ms before its character's sound, and a text is done once heard", () => {
      const at = browser.sampleTime(rec);
      const keyed = browser.keyedTexts(rec.log);
      assert.equal(keyed.length, kTexts.length);
      keyed.forEach((text, k) => {
        const sound = rhythm.texts[k];
        assert.equal(text.marks.length, kTexts[k].codes.length, `text ${k + 1}`);
        assert.equal(sound.onsets.length, text.marks.length, `text ${k + 1}: characters heard`);
        text.marks.forEach((mark, c) => {
          const lead = at(sound.onsets[c]) - mark;
          assert.ok(lead <= kLeadMs + kSlackMs,
            `text ${k + 1}, character ${c + 1}: its "#" ${lead.toFixed(1)} ms before its sound`);
        });
        const early = at(sound.end) - text.done;
        assert.ok(early <= kSlackMs,
          `text ${k + 1} done ${early.toFixed(1)} ms before its sound had been played`);
      });
    });
  });
}

// A browser of its own for one test, closed after it.
async function ownBrowser(t) {
  const env = await browser.start();
  t.after(() => env.close());
  return env;
}

test("without sound: a one-line notice, and the rhythm kept by timed waits with the same dialogue", async (t) => {
  const env = await ownBrowser(t);
  // A browser without WebAudio.
  const { page, errors } = await browser.openEncoder(env, {
    before: () => {
      window.AudioContext = undefined;
    },
  });
  await browser.typeLine(page, "50");
  await browser.typeLine(page, "sos");
  await browser.waitCount(page, kTotals, 1, 20000);
  const prompt =
    "Введите текст, кроме символов \",\" и \" \" и \"/\", вместо \" \" используйте \"_\": \r\n";
  assert.equal(
    await page.evaluate(() => window.dotraScreen),
    "                           dotra project - Morse code for study\r\n \r\n" +
      "Введите время точки в мс, оно будет постоянно для всех последующих вводов: 50\r\n" +
      prompt + "sos\r\n### \r\nВсего символов:     3\r\n" +
      "Файл \"dotra_out.txt\" успешно создан.\r\n\r\n \r\n" + prompt
  );
  assert.equal(await page.$eval("#notice", (e) => e.textContent), kNoSound);
  // No wait cut short: s, o and s take 8, 14 and 8 dot times, on one
  // schedule from the first mark (a late wait is made up by the next).
  const [text] = browser.keyedTexts((await browser.recorded(page)).log);
  const times = [...text.marks, text.done];
  [400, 1100, 1500].forEach((ms, c) => {
    const took = times[c + 1] - times[0];
    assert.ok(took >= ms - 1, `${c + 1} characters took ${took.toFixed(1)} ms, not ${ms}`);
  });
  assert.deepEqual(errors, []);
});

test("Ctrl-C while a text is keyed ends the run and silences the tone at once", async (t) => {
  const env = await ownBrowser(t);
  const { page } = await browser.openEncoder(env);
  await browser.typeLine(page, "50");
  await browser.typeLine(page, "paris_paris");
  await browser.waitCount(page, "#", 3, 20000);
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyC");
  await page.keyboard.up("Control");
  const report = "iolib: error (200): program aborting due to control-C event";
  await browser.waitCount(page, report, 1, 20000);
  await page.waitForFunction(() => window.dotraRun.ended, { polling: 50 });
  assert.equal(await page.evaluate(() => window.dotraRun.status), 0);
  // Whatever was still queued (a step and 150 ms at most) would have been
  // played by now.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const rec = await browser.recorded(page);
  const written = rec.log.find((e) => Buffer.from(e.bytes).toString("latin1").includes(report));
  let last = rec.samples.length - 1;
  while (last >= 0 && rec.samples[last] === 0) --last;
  assert.ok(last > 0, "no sound at all");
  const after = browser.sampleTime(rec)(last) - written.time;
  assert.ok(after <= kAfterEndMs, `sound went on ${after.toFixed(1)} ms after the report`);
});
