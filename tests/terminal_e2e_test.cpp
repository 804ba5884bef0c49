// The programs at a UTF-8 terminal: Russian texts shown and typed in UTF-8,
// while dotra_out.txt and dotra_in.txt keep their CP866 bytes; a typed
// character that CP866 lacks reaches them as "■" (0xFE), a foreign one.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"

using dotra::testing::cp866;
using dotra::testing::TempDir;
using dotra::testing::TerminalSession;

namespace {

constexpr char kUtf8Locale[] = "LANG=C.UTF-8";
constexpr char kEndOfInput[] = "\x04";  // Ctrl-D at the start of a line
const std::string kEndOfInputReport =
    "iolib: severe (24): end-of-file during read, unit -4, file CONIN$\r\n";

// The screen up to the report that Ctrl-D brings, without the call stack.
std::string screen_until_report(const std::string& screen) {
  const auto report = screen.find(kEndOfInputReport);
  EXPECT_NE(report, std::string::npos) << screen;
  return screen.substr(0, report);
}

// The dialogue as a UTF-8 terminal shows it.
namespace utf8 = dotra::testing::dialogue::utf8;
const std::string kEncoderStart =
    std::string(27, ' ') + std::string(utf8::kEncoderCredit) + "\r\n \r\n";
const std::string kDotTimePrompt(utf8::kDotTimePrompt);
const std::string kTextPrompt = std::string(utf8::kTextPrompt) + "\r\n";
const std::string kPassEnd = std::string(utf8::kFileMessage) + "\r\n\r\n \r\n";
const std::string kTotals(utf8::kTotalsCaption);
const std::string kDecoderStart =
    std::string(27, ' ') + std::string(utf8::kDecoderCredit) + "\r\n \r\n";
const std::string kLayoutQuestion(utf8::kLayoutQuestion);
const std::string kCodePrompt = std::string(utf8::kCodePrompt) + "\r\n";
const std::string kSaved = std::string(utf8::kSavedMessage) + "\r\n";

// The Encoder's dialogue for the dot time 0 and the texts "Привет" and a
// single character (the typed "€" or "?"), in UTF-8, with the terminal's
// echo of the typed lines or without it.
std::string encoder_dialogue(bool echo, const std::string& typed_character) {
  return kEncoderStart + kDotTimePrompt + (echo ? "0\n" : "") + kTextPrompt +
         (echo ? "Привет\n" : "") + "###### \r\n" + kTotals + "    6\r\n" + kPassEnd + kTextPrompt +
         (echo ? typed_character + "\n" : "") + "# \r\n" + kTotals + "    1\r\n" + kPassEnd +
         kTextPrompt;
}

const std::string kPrivet = cp866(
    " Привет\r\n"
    ".--. .-. .. .-- . -  \r\n"
    " \r\n");

TEST(TerminalEncoder, ShowsAndTakesUtf8) {
  TempDir dir;
  TerminalSession terminal(dotra::testing::encoder_path(), {dir.path(), {kUtf8Locale}});
  ASSERT_TRUE(terminal.converse({
      {kDotTimePrompt, "0\n"},
      // Ctrl-D inside a line hands what was typed so far to the program:
      // the "в" of "Привет" comes cut in two reads.
      {kTextPrompt, "При\xD0\x04\xB2ет\n"},
      // CP866 has no euro sign: it is taken as a character no alphabet
      // lists, keyed as the unlisted signal, not as "?".
      {kTextPrompt, "€\n"},
      {kTextPrompt, kEndOfInput},
  })) << terminal.screen();
  EXPECT_EQ(terminal.wait_exit(), 24);

  EXPECT_BYTES(screen_until_report(terminal.screen()), encoder_dialogue(true, "€"));
  EXPECT_BYTES(dir.read("dotra_out.txt"), kPrivet +
                                              " \xFE\r\n"
                                              "*  \r\n"
                                              " \r\n");
}

// Pipes carry CP866 both ways, whatever the locale.
TEST(TerminalEncoder, PipesStayCp866) {
  TempDir dir;
  dotra::testing::RunOptions options;
  options.directory = dir.path();
  options.environment = {kUtf8Locale};
  options.input = cp866("0\nПривет\n?\n");
  const auto r = dotra::testing::run_program(dotra::testing::encoder_path(), options);
  EXPECT_BYTES(r.out, cp866(encoder_dialogue(false, "")));
  EXPECT_BYTES(dotra::testing::first_line(r.err), dotra::testing::first_line(kEndOfInputReport));
  EXPECT_EQ(r.exit_status, 24);
  EXPECT_BYTES(dir.read("dotra_out.txt"), kPrivet +
                                              " ?\r\n"
                                              "..--..  \r\n"
                                              " \r\n");
}

// Without a locale that names its charset, or with one that is not
// installed (a plain Debian has only C, C.UTF-8 and POSIX), a terminal is
// taken as UTF-8, as nearly every terminal is.
TEST(TerminalEncoder, UnsetCAndUninstalledLocalesAreUtf8) {
  const std::vector<std::vector<std::string>> environments = {
      {"LANG=ru_RU.UTF-8"},
      {"LANG=C"},
      {},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "no LANG" : environment.front());
    TempDir dir;
    TerminalSession terminal(dotra::testing::encoder_path(), {dir.path(), environment});
    ASSERT_TRUE(terminal.converse({
        {kDotTimePrompt, "0\n"},
        {kTextPrompt, "Ж€\n"},
        {kTextPrompt, kEndOfInput},
    })) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 24);

    EXPECT_BYTES(screen_until_report(terminal.screen()),
                 kEncoderStart + kDotTimePrompt + "0\n" + kTextPrompt +
                     "Ж€\n"
                     "## \r\n" +
                     kTotals + "    2\r\n" + kPassEnd + kTextPrompt);
    // "Ж" and "■" in CP866, then the marks of Ж and of an unlisted character.
    EXPECT_BYTES(dir.read("dotra_out.txt"),
                 " \x86\xFE\r\n"
                 "...- *  \r\n"
                 " \r\n");
  }
}

TEST(TerminalDecoder, ShowsLettersInUtf8) {
  const std::string& layout_question = kLayoutQuestion;
  const std::string& code_prompt = kCodePrompt;
  TempDir dir;
  TerminalSession terminal(dotra::testing::decoder_path(), {dir.path(), {kUtf8Locale}});
  ASSERT_TRUE(terminal.converse({
      {layout_question, "r\n"},
      {code_prompt, "...|---|...\n"},
      // Codes holding a character that CP866 lacks are foreign: "*".
      {code_prompt, ".-|-€-|€\n"},
      {code_prompt, kEndOfInput},
  })) << terminal.screen();
  EXPECT_EQ(terminal.wait_exit(), 24);

  EXPECT_BYTES(screen_until_report(terminal.screen()),
               kDecoderStart + layout_question + "r\n" + " \r\n \r\n" + code_prompt +
                   "...|---|...\n" + "СОС\r\n" + kSaved + " \r\n \r\n" + code_prompt +
                   ".-|-€-|€\n" + "А**\r\n" + kSaved + " \r\n \r\n" + code_prompt);
  EXPECT_BYTES(dir.read("dotra_in.txt"), cp866(layout_question + " r\r\n \r\n \r\n" + code_prompt +
                                               " ...|---|...\r\n"
                                               "СОС \r\n"
                                               " \r\n" +
                                               code_prompt) +
                                             " .-|-\xFE-|\xFE\r\n"
                                             "\x80** \r\n"
                                             " \r\n" +
                                             cp866(code_prompt));
}

// The help reads at the terminal as the dialogue does: in its charset.
TEST(TerminalArguments, HelpShowsInTheTerminalsCharset) {
  TempDir dir;
  TerminalSession terminal(dotra::testing::decoder_path(), {dir.path(), {kUtf8Locale}, {"--help"}});
  EXPECT_EQ(terminal.wait_exit(), 0);
  EXPECT_EQ(terminal.screen(),
            "Использование: dotra_in [--help | --version]\r\n"
            "\r\n"
            "dotra_in - учебный приёмник кода Морзе. Программа спрашивает, какими буквами\r\n"
            "выводить расшифровку, русскими (r) или латинскими (e), а затем раз за разом -\r\n"
            "строку кода Морзе из знаков \"-\" и \".\", в которой коды разделены знаком \"|\",\r\n"
            "и выводит символ каждого кода. Весь диалог сеанса записывается в файл\r\n"
            "dotra_in.txt в текущем каталоге; каждый запуск переписывает этот файл.\r\n"
            "\r\n"
            "Аргументов программа не принимает, кроме двух:\r\n"
            "  --help     вывести эту справку и выйти;\r\n"
            "  --version  вывести версию и выйти.\r\n"
            "Всё остальное вводится с клавиатуры.\r\n"
            "\r\n"
            "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\r\n"
            "(код завершения 0) или Ctrl-\\ (код 1) либо закрытием терминала (код 2).\r\n"
            "Сбой ввода или вывода, в том числе конец ввода (Ctrl-D), завершает\r\n"
            "программу: в стандартный поток ошибок выводятся строка сообщения и список\r\n"
            "вызовов, а код завершения равен номеру сбоя (24 в конце ввода).\r\n"
            "\r\n"
            "Подробнее: man dotra_in\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("dotra_in.txt")));
}

}  // namespace
