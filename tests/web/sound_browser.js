// The Encoder's page in headless Chromium as a user's browser has it, for
// the sound tests and the sound benchmark: driven by puppeteer-core, whose
// pages share one window, so that a page opened in front hides the one
// behind for real (hidden, with its timers throttled).
"use strict";

const path = require("node:path");
const { pathToFileURL } = require("node:url");

const harness = require("./harness.js");

const webDir = process.env.DOTRA_WEB_DIR || path.resolve(__dirname, "../../web");
const puppeteer = require(path.join(webDir, "node_modules", "puppeteer-core"));

// A server for the page's folder and the tests' browser (harness.js), in
// a fresh profile of its own; close() ends both.
async function start() {
  const server = await harness.serve();
  const browser = await puppeteer.launch(harness.launchOptions());
  return {
    server,
    browser,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// The Encoder's page, its program started and its sound recorded from the
// start: from the server, or with fromDisk from the page's folder itself
// (file://). before() runs before the page's own scripts.
async function openEncoder(env, { before = null, fromDisk = false } = {}) {
  const page = await env.browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (before) await page.evaluateOnNewDocument(before);
  const address = fromDisk ? pathToFileURL(path.join(harness.siteDir, "index.html")).href : env.server.url;
  await page.goto(address + "?dotra_out");
  await page.waitForFunction(() => window.dotraRun && window.dotraScreen.length > 0, { polling: 50 });
  await page.evaluate(() => window.dotraSound.record());
  await page.focus(".xterm-helper-textarea");
  return { page, errors };
}

// Puts another page in front, which hides this one.
async function hide(env, page) {
  const front = await env.browser.newPage();
  await page.waitForFunction(() => document.visibilityState === "hidden", { polling: 50 });
  return front;
}

// Waits until the screen holds text count times. A hidden page draws no
// frames, so this looks on a timer.
function waitCount(page, text, count, timeout) {
  return page.waitForFunction(
    (t, n) => window.dotraScreen.split(t).length - 1 >= n,
    { polling: 100, timeout },
    text,
    count
  );
}

// What the page's sound played since openEncoder(), and the program's
// writes: {rate, frame (the context frame of the first sample), samples
// (Float32Array), clock (pairs {time, frame}), log ([{time, bytes}])}.
async function recorded(page) {
  const r = await page.evaluate(async () => {
    const rec = await window.dotraSound.recorded();
    const bytes = new Uint8Array(rec.samples.buffer);
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return {
      rate: rec.rate,
      frame: rec.frame,
      clock: rec.clock,
      samples: btoa(text),
      log: window.dotraOutputLog.map((e) => ({ time: e.time, bytes: Array.from(e.bytes) })),
    };
  });
  const raw = Buffer.from(r.samples, "base64");
  const samples = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
  return { ...r, samples };
}

// The page's time (performance.now(), ms) at which a sample of the
// recording was heard, by the output's own account of its frames (the
// middle one of its readings: the first few of a context may be rough).
function sampleTime(rec) {
  const offsets = rec.clock.map((pair) => pair.time - (pair.frame * 1000) / rec.rate).sort((a, b) => a - b);
  const offset = offsets[Math.floor(offsets.length / 2)];
  return (i) => offset + ((rec.frame + i) * 1000) / rec.rate;
}

// The program's writes grouped by text: for each run of "#" marks, their
// times and the time of the first write after them (the text is done).
function keyedTexts(log) {
  const texts = [];
  let current = null;
  for (const entry of log) {
    const mark = entry.bytes.length === 1 && entry.bytes[0] === 0x23;
    if (mark) {
      if (!current) {
        current = { marks: [], done: null };
        texts.push(current);
      }
      current.marks.push(entry.time);
    } else if (current) {
      current.done = entry.time;
      current = null;
    }
  }
  return texts;
}

// The harness's typing and pasting serve a puppeteer page as well.
const { typeLine, paste } = harness;

module.exports = { start, openEncoder, hide, typeLine, paste, waitCount, recorded, sampleTime, keyedTexts };
