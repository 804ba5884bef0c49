// What the browser tests share: a static server for the page's folder on
// 127.0.0.1, headless Debian Chromium driven by playwright-core, and the
// steps of a dialogue (typing, waiting for the terminal's text, the files'
// downloads).
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const siteDir = process.env.DOTRA_SITE || path.resolve(__dirname, "../../build-web/site");
const webDir = process.env.DOTRA_WEB_DIR || path.resolve(__dirname, "../../web");
const { chromium } = require(path.join(webDir, "node_modules", "playwright-core"));

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
};

// Serves the folder as any static host would.
function serve(dir = siteDir) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(dir, name === "/" ? "index.html" : name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": contentTypes[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

// The browser as a person has it: Debian's Chromium with sound on and
// hidden tabs held back (none of the switches that drivers add to mute it
// or keep background tabs running at full speed). The same options suit
// playwright-core and puppeteer-core.
function launchOptions() {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium refuses its sandbox to root.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return {
    executablePath: process.env.DOTRA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args,
    ignoreDefaultArgs: [
      "--mute-audio",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
    ],
  };
}

function launch() {
  return chromium.launch(launchOptions());
}

// A server and a browser for one test file; close() ends them.
async function setUp() {
  const server = await serve();
  const browser = await launch();
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "dotra-web-"));
  return {
    server,
    browser,
    downloads,
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
}

// A fresh browser profile (its own storage) with the program's page open,
// the program started.
async function openProgram(env, program, context = null) {
  const ctx = context || (await env.browser.newContext({ acceptDownloads: true }));
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(env.server.url + "?" + program);
  await page.waitForFunction(() => window.dotraRun && window.dotraScreen.length > 0);
  await page.locator(".xterm-helper-textarea").focus();
  return { context: ctx, page, errors };
}

// Waits for the text on the terminal; a timeout tells what is there.
async function waitScreen(page, text, timeout = 20000) {
  try {
    await page.waitForFunction((t) => window.dotraScreen.includes(t), text, { timeout });
  } catch (error) {
    const shown = await page.evaluate(() => window.dotraScreen).catch(() => "(no page)");
    throw new Error(`${error.message}\nwaited for ${JSON.stringify(text)}\nthe terminal has ${JSON.stringify(shown)}`);
  }
}

// Reloads the tab (which ends its run as window-CLOSE) and waits for the
// page to be ready again.
async function reload(page) {
  await page.reload();
  await page.waitForFunction(() => window.dotraPageReady === true);
}

function waitEnded(page, timeout = 20000) {
  return page.waitForFunction(() => window.dotraRun.ended, null, { timeout });
}

function screen(page) {
  return page.evaluate(() => window.dotraScreen);
}

// Types at the keyboard. A character beyond ASCII is sent as the key of a
// keyboard layout that has it sends it (Chromium's own key events), not as
// an inserted text.
async function type(page, text) {
  let session = null;
  for (const c of text) {
    if (c.codePointAt(0) < 0x80) {
      await page.keyboard.type(c);
      continue;
    }
    session = session || (await page.context().newCDPSession(page));
    await session.send("Input.dispatchKeyEvent", { type: "keyDown", key: c, text: c, unmodifiedText: c });
    await session.send("Input.dispatchKeyEvent", { type: "keyUp", key: c });
  }
  if (session) await session.detach();
}

// Types a line and presses Enter.
async function typeLine(page, text) {
  await type(page, text);
  await page.keyboard.press("Enter");
}

// Pastes a block of text into the terminal, as the browser's paste does.
function paste(page, text) {
  return page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData("text/plain", t);
    const target = document.querySelector(".xterm-helper-textarea");
    target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// The bytes of a file as its download link in the panel gives them.
async function download(env, page, name) {
  const link = page.locator(`#files a[download="${name}"]`);
  await link.waitFor();
  const [file] = await Promise.all([page.waitForEvent("download"), link.click()]);
  assertEqual(file.suggestedFilename(), name);
  const target = path.join(env.downloads, `${Date.now()}-${Math.random()}-${name}`);
  await file.saveAs(target);
  // Back to the terminal, as a person clicks into it to type on.
  await page.locator(".xterm-helper-textarea").focus();
  return fs.readFileSync(target);
}

function assertEqual(actual, expected) {
  if (actual !== expected) throw new Error(`expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// CP866 bytes of a text typed in the test as UTF-8 (Russian letters, Ё, ё and
// ASCII), the table typed out here apart from the page's.
const russian = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп";
const russianLate = "рстуфхцчшщъыьэюя";
function cp866(text) {
  const out = [];
  for (const c of text) {
    const code = c.codePointAt(0);
    if (code < 0x80) out.push(code);
    else if (russian.includes(c)) out.push(0x80 + russian.indexOf(c));
    else if (russianLate.includes(c)) out.push(0xe0 + russianLate.indexOf(c));
    else if (c === "Ё") out.push(0xf0);
    else if (c === "ё") out.push(0xf1);
    else throw new Error(`no CP866 byte typed out for ${c}`);
  }
  return Buffer.from(out);
}

module.exports = { siteDir, serve, launchOptions, launch, setUp, openProgram, waitScreen, waitEnded, reload, screen, type, typeLine, paste, download, cp866 };
