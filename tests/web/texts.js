// The programs' dialogue typed out for the browser tests, as a UTF-8
// terminal shows it.
"use strict";

const credit = (what) => " ".repeat(27) + "dotra project - Morse code " + what + "\r\n \r\n";

module.exports = {
  encoderStart: credit("for study"),
  decoderStart: credit("receiving"),
  dotTimePrompt: "Введите время точки в мс, оно будет постоянно для всех последующих вводов: ",
  textPrompt: 'Введите текст, кроме символов "," и " " и "/", вместо " " используйте "_": \r\n',
  // The console's lines after a text's progress marks.
  passEnd: (count) =>
    " \r\nВсего символов: " + String(count).padStart(5) + '\r\nФайл "dotra_out.txt" успешно создан.\r\n\r\n \r\n',
  question: "Русская или английская раскладка (r / e)?: ",
  codePrompt: 'Введите код Морзе используя символы "-" и ".", а в качестве разделителя - "|":\r\n',
  saved: 'Данные сохранены в файл "dotra_in.txt"\r\n',
  endOfInput: "iolib: severe (24): end-of-file during read, unit -4, file CONIN$\r\n",
  event: (name) => `iolib: error (200): program aborting due to ${name} event\r\n`,
};
