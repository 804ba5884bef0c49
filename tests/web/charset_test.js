// The page's charset: CP866 shown and typed as a UTF-8 terminal on Linux has
// it (the C library's iconv), and a typed character that CP866 lacks
// reaching the program as 0xFE.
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

// What iconv -f CP866 -t UTF-8 gives on Linux for the bytes 0x80 to 0xFF.
const upperHalfUtf8 = [
  "d090d091d092d093d094d095d096d097d098d099d09ad09bd09cd09dd09ed09fd0a0d0a1d0a2d0a3d0a4d0a5d0a6d0a7",
  "d0a8d0a9d0aad0abd0acd0add0aed0afd0b0d0b1d0b2d0b3d0b4d0b5d0b6d0b7d0b8d0b9d0bad0bbd0bcd0bdd0bed0bf",
  "e29691e29692e29693e29482e294a4e295a1e295a2e29596e29595e295a3e29591e29597e2959de2959ce2959be29490",
  "e29494e294b4e294ace2949ce29480e294bce2959ee2959fe2959ae29594e295a9e295a6e295a0e29590e295ace295a7",
  "e295a8e295a4e295a5e29599e29598e29592e29593e295abe295aae29498e2948ce29688e29684e2968ce29690e29680",
  "d180d181d182d183d184d185d186d187d188d189d18ad18bd18cd18dd18ed18fd081d191d084d194d087d197d08ed19e",
  "c2b0e28899c2b7e2889ae28496c2a4e296a0c2a0",
].join("");

test("every CP866 byte is shown as iconv shows it, and each shown character types back as its byte", async () => {
  const { page } = await h.openProgram(env, "dotra_in");
  const { shown, typedBack, unheld } = await page.evaluate(() => {
    const all = Uint8Array.from({ length: 256 }, (_, b) => b);
    const text = dotraCp866.toText(all);
    return {
      shown: text,
      typedBack: Array.from(dotraCp866.fromText(text)),
      // The euro sign, a Greek letter, a Latin ligature, a character beyond
      // 16 bits and a private-use one: none is in CP866.
      unheld: Array.from(dotraCp866.fromText("€Ωĳ😀\uE000")),
    };
  });
  const expected = Buffer.concat([Buffer.from(Array.from({ length: 128 }, (_, b) => b)), Buffer.from(upperHalfUtf8, "hex")]);
  assert.equal(Buffer.from(shown, "utf8").toString("hex"), expected.toString("hex"));
  assert.deepEqual(typedBack, Array.from({ length: 256 }, (_, b) => b));
  assert.deepEqual(unheld, [0xfe, 0xfe, 0xfe, 0xfe, 0xfe]);
});

test("a typed answer with characters that CP866 lacks reaches the Decoder as 0xFE", async () => {
  const { page, errors } = await h.openProgram(env, "dotra_in");
  await h.waitScreen(page, t.question);
  // A character beyond 16 bits comes pasted, as from a picker of symbols.
  await h.type(page, "Ж€ё");
  await h.paste(page, "😀");
  await page.keyboard.press("Enter");
  await h.waitScreen(page, "ОШИБКА\r\n \r\n" + t.question);
  await h.typeLine(page, "e");
  await h.waitScreen(page, t.codePrompt);
  // The screen shows what was typed; the transcript has the program's bytes.
  assert.equal(
    await h.screen(page),
    t.decoderStart + t.question + "Ж€ё😀\r\n ОШИБКА\r\n \r\n" + t.question + "e\r\n \r\n \r\n" + t.codePrompt,
  );
  await page.keyboard.press("Control+C");
  await h.waitEnded(page);
  const question = h.cp866(t.question);
  assert.deepEqual(
    await h.download(env, page, "dotra_in.txt"),
    Buffer.concat([
      question,
      Buffer.from([0x20, 0x86, 0xfe, 0xf1, 0xfe]),
      h.cp866("\r\n \r\n \r\n ОШИБКА\r\n \r\n"),
      question,
      h.cp866(" e\r\n \r\n \r\n" + t.codePrompt),
    ]),
  );
  assert.deepEqual(errors, []);
});
