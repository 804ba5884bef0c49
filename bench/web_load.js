// The page against the Linux programs: the time from loading the page to
// the program's first prompt, cold (a fresh browser profile: nothing
// cached) and warm (the same profile loading the page again, with the
// browser's caches of the files and of the compiled module), beside the
// time from starting the Linux program to its first prompt; and the bytes
// that a load of each program's page fetches, as served and compressed.
//   node bench/web_load.js [build-web/site] [build/bin] [runs]
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");

const root = path.resolve(__dirname, "..");
const site = path.resolve(process.argv[2] || path.join(root, "build-web/site"));
const bin = path.resolve(process.argv[3] || path.join(root, "build/bin"));
const runs = Number(process.argv[4] || 10);
process.env.DOTRA_SITE = site;
const h = require(path.join(root, "tests/web/harness.js"));

// The first prompt of each program, as the page shows it and as CP866.
const prompts = {
  dotra_out: "Введите время точки в мс, оно будет постоянно для всех последующих вводов: ",
  dotra_in: "Русская или английская раскладка (r / e)?: ",
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// From the start of the navigation to the write that completes the prompt,
// on the page's own clock (performance.now() counts from the navigation).
async function pageToPrompt(page, env, program) {
  await page.goto(env.server.url + "?" + program);
  await page.waitForFunction((p) => window.dotraScreen.includes(p), prompts[program]);
  return page.evaluate((p) => {
    let text = "";
    for (const entry of window.dotraOutputLog) {
      text += dotraCp866.toText(entry.bytes);
      if (text.includes(p)) return entry.time;
    }
    return NaN;
  }, prompts[program]);
}

function linuxToPrompt(program) {
  const cp866Prompt = Buffer.from(
    [...prompts[program]].map((c) => {
      const code = c.codePointAt(0);
      if (code < 0x80) return code;
      if (code >= 0x410 && code < 0x440) return 0x80 + code - 0x410;
      return 0xe0 + code - 0x440;
    }),
  );
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const dir = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "dotra-bench-"));
    const child = spawn(path.join(bin, program), [], { cwd: dir, stdio: ["pipe", "pipe", "pipe"] });
    let seen = Buffer.alloc(0);
    const look = (chunk) => {
      seen = Buffer.concat([seen, chunk]);
      if (seen.includes(cp866Prompt)) {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        child.kill("SIGINT");
        resolve(ms);
      }
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
    child.on("error", reject);
    child.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  });
}

function pageBytes(program) {
  const html = fs.readFileSync(path.join(site, "index.html"), "utf8");
  const files = ["index.html"];
  for (const m of html.matchAll(/(?:src|href)="([^"?#]+\.(?:js|css))"/g)) files.push(m[1]);
  files.push(program + ".js", program + ".wasm");
  let raw = 0;
  let gzip = 0;
  let brotli = 0;
  let count = 0;
  for (const file of files) {
    const full = path.join(site, file);
    if (!fs.existsSync(full)) continue;
    ++count;
    const data = fs.readFileSync(full);
    raw += data.length;
    gzip += zlib.gzipSync(data, { level: 9 }).length;
    brotli += zlib.brotliCompressSync(data).length;
  }
  return { files: count, raw, gzip, brotli };
}

(async () => {
  const env = await h.setUp();
  const rows = [];
  try {
    for (const program of Object.keys(prompts)) {
      const cold = [];
      for (let i = 0; i < runs; ++i) {
        const context = await env.browser.newContext();
        const page = await context.newPage();
        cold.push(await pageToPrompt(page, env, program));
        await context.close();
      }
      const context = await env.browser.newContext();
      const page = await context.newPage();
      await pageToPrompt(page, env, program);
      const warm = [];
      for (let i = 0; i < runs; ++i) warm.push(await pageToPrompt(page, env, program));
      await context.close();
      const linux = [];
      if (fs.existsSync(path.join(bin, program))) {
        for (let i = 0; i < runs; ++i) linux.push(await linuxToPrompt(program));
      }
      rows.push({ program, cold, warm, linux, bytes: pageBytes(program) });
    }
  } finally {
    await env.close();
  }
  const ms = (values) => (values.length ? `${median(values).toFixed(1)} ms (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})` : "—");
  const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`Medians of ${runs} runs (min–max), headless Chromium, page served on 127.0.0.1:`);
  console.log("| program | page, cold | page, warm | Linux program | page bytes | gzip -9 | brotli |");
  console.log("|---|---|---|---|---|---|---|");
  for (const r of rows) {
    console.log(
      `| ${r.program} | ${ms(r.cold)} | ${ms(r.warm)} | ${ms(r.linux)} | ${kb(r.bytes.raw)} (${r.bytes.files} files) | ${kb(r.bytes.gzip)} | ${kb(r.bytes.brotli)} |`,
    );
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
