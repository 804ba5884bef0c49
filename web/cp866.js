// The programs' charset, CP866, and the page's text. Bytes below 0x80 are
// ASCII, control characters included; the upper half is the table below, the
// one that the C library's iconv uses on Linux, so the page shows and takes
// the same characters as a UTF-8 terminal there. A typed character that the
// charset lacks becomes 0xFE ("■"), as it does there.
"use strict";

var dotraCp866 = (function () {
  // The characters of the bytes 0x80 to 0xFF, sixteen to a row.
  const upperHalf = [
    "АБВГДЕЖЗИЙКЛМНОП",
    "РСТУФХЦЧШЩЪЫЬЭЮЯ",
    "абвгдежзийклмноп",
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",
    "рстуфхцчшщъыьэюя",
    "ЁёЄєЇїЎў°∙·√№¤■\u00A0",
  ].join("");
  const unheld = 0xfe;

  const characters = [];
  const bytes = new Map();
  for (let b = 0; b < 0x80; ++b) characters.push(String.fromCharCode(b));
  for (const c of upperHalf) characters.push(c);
  characters.forEach((c, b) => bytes.set(c, b));

  return {
    // The text of CP866 bytes.
    toText(data) {
      let text = "";
      for (const b of data) text += characters[b];
      return text;
    },
    // The CP866 bytes of a text: one byte per character (a character beyond
    // the 16-bit range counts as one).
    fromText(text) {
      const out = [];
      for (const c of text) out.push(bytes.has(c) ? bytes.get(c) : unheld);
      return Uint8Array.from(out);
    },
  };
})();
