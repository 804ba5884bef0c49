// Keying in the browser: the Encoder's page (build-web/site/) in headless
// Chromium as a user's browser has it (tests/web/sound_browser.js), keying a
// one-minute text ("paris_" over and over, at a dot time of 50 ms, the text
// of bench/sound_bench.cpp) in a visible and in a hidden tab, with sound and
// without (a browser without WebAudio: timed waits).
//
// For each: the wall time from the line handed to the program to its first
// write after the text's marks, against the ideal sum of the tones and
// pauses; the sound as the page's output tap recorded it, step by step
// against the ideal in samples (every step its exact number of samples, no
// gap: "exact", or what is wrong); the CPU time of all the browser's
// processes while keying, and while idle afterwards (with the context still
// running), as a share of one processor.
//
//   node bench/web_sound_bench.js [--load N] [--idle SECONDS] [--modes visible,hidden,...]
//
// --load N keeps N busy processes running meanwhile (ended by their PIDs);
// --idle 0 skips the idle measurement. Modes: visible, hidden, visible-silent,
// hidden-silent (the default: all four).
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");

const browser = require("../tests/web/sound_browser.js");
const { checkTexts } = require("../tests/web/sound_rhythm.js");

const kDotMs = 50;
const kCodes = { p: ".--.", a: ".-", r: ".-.", i: "..", s: "...", _: "-...-" };
const kFigures = { 44100: { rate: 44100, dot: 2205, edge: 221 }, 48000: { rate: 48000, dot: 2400, edge: 240 } };
const kTotals = "Всего символов:";

// "paris_" until the text lasts a minute, ending with a whole word.
function minuteText() {
  let line = "";
  let ideal = 0;
  for (let i = 0; ideal < 60000 || i % 6 !== 0; ++i) {
    const c = "paris_"[i % 6];
    line += c;
    for (const e of kCodes[c]) ideal += (e === "-" ? 3 : 1) * kDotMs + kDotMs;
    ideal += 2 * kDotMs;
  }
  return { line, codes: [...line].map((c) => kCodes[c]), ideal };
}

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// The CPU time (ms) of a process and all its descendants so far.
function cpuMs(root) {
  const parents = new Map();
  const times = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    parents.set(Number(name), Number(fields[1]));
    times.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  const ticks = 100; // USER_HZ on Linux
  let total = 0;
  for (const [pid, time] of times) {
    for (let p = pid; p > 1; p = parents.get(p) || 0) {
      if (p === root) {
        total += time;
        break;
      }
    }
  }
  return (total * 1000) / ticks;
}

async function measure(mode, text, idleSeconds) {
  const env = await browser.start();
  try {
    const pid = env.browser.process().pid;
    const silent = mode.endsWith("-silent");
    const before = () => {
      window.AudioContext = undefined;
    };
    const { page, errors } = await browser.openEncoder(env, { before: silent ? before : null });
    await browser.typeLine(page, String(kDotMs));
    if (mode.startsWith("hidden")) await browser.hide(env, page);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const cpuBefore = cpuMs(pid);
    const handed = await page.evaluate((line) => {
      const data = new DataTransfer();
      data.setData("text/plain", line + "\n");
      const target = document.querySelector(".xterm-helper-textarea");
      const at = performance.now();
      target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      return at;
    }, text.line);
    await browser.waitCount(page, kTotals, 1, 5 * text.ideal);
    const cpuKeying = cpuMs(pid) - cpuBefore;
    const rec = await browser.recorded(page);
    const [keyed] = browser.keyedTexts(rec.log);
    const wall = keyed.done - handed;
    let sound = "none";
    if (!silent) {
      const figures = kFigures[rec.rate];
      const { failures } = figures ? checkTexts(rec.samples, [text.codes], figures) : { failures: [`rate ${rec.rate}`] };
      sound = failures.length === 0 ? `exact (${rec.rate} Hz)` : `${failures.length} faults, first: ${failures[0]}`;
    }
    let idle = null;
    if (idleSeconds > 0) {
      const before = cpuMs(pid);
      await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
      idle = (100 * (cpuMs(pid) - before)) / (idleSeconds * 1000);
    }
    const visibility = await page.evaluate(() => document.visibilityState);
    return { mode, visibility, wall, ideal: text.ideal, sound, keyingCpu: (100 * cpuKeying) / wall, idle, errors };
  } finally {
    await env.close();
  }
}

async function main() {
  const load = Number(option("--load", "0"));
  const idleSeconds = Number(option("--idle", "20"));
  const modes = option("--modes", "visible,hidden,visible-silent,hidden-silent").split(",");
  const busy = [];
  for (let i = 0; i < load; ++i) busy.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  try {
    const text = minuteText();
    console.log(
      `one-minute text of ${text.line.length} characters at a ${kDotMs} ms dot, ideal ${text.ideal} ms` +
        (load > 0 ? `, ${load} busy processes` : ", quiet machine")
    );
    for (const mode of modes) {
      const r = await measure(mode, text, idleSeconds);
      console.log(
        `  ${r.mode.padEnd(15)} (${r.visibility}): ${r.wall.toFixed(1)} ms, ${(r.wall - r.ideal).toFixed(1)} ms off, ` +
          `ratio ${(r.wall / r.ideal).toFixed(5)}; sound: ${r.sound}; CPU keying ${r.keyingCpu.toFixed(2)} %` +
          (r.idle === null ? "" : `, idle ${r.idle.toFixed(2)} %`) +
          (r.errors.length ? `; page errors: ${r.errors.join(" | ")}` : "")
      );
    }
  } finally {
    for (const child of busy) child.kill("SIGKILL");
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
