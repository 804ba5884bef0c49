// The Encoder's heaviest pass in the page, as bench/encoder_first_pass.sh
// times it on Linux: a first read that assigns nothing, so 32767 NUL
// characters are echoed to the file and keyed at dot time 0, each with its
// progress mark on the terminal and its mark in the browser's storage.
// Prints the time from Enter to the totals line and the file's size.
//   node bench/web_first_pass.js [build-web/site] [runs]
"use strict";

const path = require("node:path");

const root = path.resolve(__dirname, "..");
process.env.DOTRA_SITE = path.resolve(process.argv[2] || path.join(root, "build-web/site"));
const runs = Number(process.argv[3] || 5);
const h = require(path.join(root, "tests/web/harness.js"));
const t = require(path.join(root, "tests/web/texts.js"));

(async () => {
  const env = await h.setUp();
  try {
    const times = [];
    let size = 0;
    for (let i = 0; i < runs; ++i) {
      const run = await h.openProgram(env, "dotra_out");
      await h.waitScreen(run.page, t.dotTimePrompt);
      await h.typeLine(run.page, "0");
      await h.waitScreen(run.page, t.textPrompt);
      const start = Date.now();
      await h.typeLine(run.page, "/");
      await h.waitScreen(run.page, "Всего символов: 32767", 300000);
      times.push(Date.now() - start);
      size = await run.page.evaluate(() => dotraFiles.size("/dotra/dotra_out.txt"));
      await run.context.close();
    }
    times.sort((a, b) => a - b);
    console.log(`wall time: ${times[Math.floor(times.length / 2)]} ms (median of ${runs}, ${times[0]}–${times[times.length - 1]}); dotra_out.txt: ${size} bytes`);
  } finally {
    await env.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
