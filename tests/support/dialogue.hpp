// The programs' dialogue typed out for the tests, independent of the texts
// the programs are built from: a wrong prompt in a program shows as a
// difference here. Each text is given as the source types it (UTF-8, for the
// terminal tests) and as the programs' CP866 bytes.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace dotra::testing::dialogue {

namespace utf8 {
// The Encoder.
inline constexpr std::string_view kEncoderCredit = "dotra project - Morse code for study";
inline constexpr std::string_view kDotTimePrompt =
    "Введите время точки в мс, оно будет постоянно для всех последующих вводов: ";
inline constexpr std::string_view kTextPrompt =
    "Введите текст, кроме символов \",\" и \" \" и \"/\", вместо \" \" используйте \"_\": ";
inline constexpr std::string_view kTotalsCaption = "Всего символов: ";
inline constexpr std::string_view kFileMessage = "Файл \"dotra_out.txt\" успешно создан.";
inline constexpr std::string_view kErrorText = "*ошибка*";

// The Decoder.
inline constexpr std::string_view kDecoderCredit = "dotra project - Morse code receiving";
inline constexpr std::string_view kLayoutQuestion = "Русская или английская раскладка (r / e)?: ";
inline constexpr std::string_view kLayoutError = "ОШИБКА";
inline constexpr std::string_view kCodePrompt =
    "Введите код Морзе используя символы \"-\" и \".\", а в качестве разделителя - \"|\":";
inline constexpr std::string_view kSavedMessage = "Данные сохранены в файл \"dotra_in.txt\"";
}  // namespace utf8

// The same texts in CP866, as the programs write them.
inline std::string in_cp866(std::string_view text) { return cp866(std::string(text)); }
inline std::string encoder_credit() { return in_cp866(utf8::kEncoderCredit); }
inline std::string dot_time_prompt() { return in_cp866(utf8::kDotTimePrompt); }
inline std::string text_prompt() { return in_cp866(utf8::kTextPrompt); }
inline std::string totals_caption() { return in_cp866(utf8::kTotalsCaption); }
inline std::string file_message() { return in_cp866(utf8::kFileMessage); }
inline std::string error_text() { return in_cp866(utf8::kErrorText); }
inline std::string decoder_credit() { return in_cp866(utf8::kDecoderCredit); }
inline std::string layout_question() { return in_cp866(utf8::kLayoutQuestion); }
inline std::string layout_error() { return in_cp866(utf8::kLayoutError); }
inline std::string code_prompt() { return in_cp866(utf8::kCodePrompt); }
inline std::string saved_message() { return in_cp866(utf8::kSavedMessage); }

// The free-form records of one text, as an echo writes them: a blank and at
// most 79 characters each, ended by CR LF; an empty text gives one record of
// a blank.
inline std::string free_records(std::string_view text) {
  std::string records;
  do {
    records += ' ';
    records += text.substr(0, 79);
    records += "\r\n";
    text.remove_prefix(std::min<std::size_t>(79, text.size()));
  } while (!text.empty());
  return records;
}

}  // namespace dotra::testing::dialogue
