// The command line: --help and --version answer on standard output and end
// the process, any other argument is refused; none of them starts a run, so
// neither the standard input nor the files of an earlier run are touched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

using dotra::testing::cp866;
using dotra::testing::TempDir;

namespace {

// What --help prints, as UTF-8 with LF line ends; the programs write CP866
// and CR LF. The Windows programs tell their own keys, statuses and where
// the manual page is.
const char kEncoderHelpLinux[] =
    "Использование: dotra_out [--help | --version]\n"
    "\n"
    "dotra_out - учебный передатчик кода Морзе. Программа один раз спрашивает\n"
    "время точки в миллисекундах, а затем раз за разом - строку текста. Каждый\n"
    "символ строки передаётся кодом Морзе (тон 1000 Гц; точка длится время\n"
    "точки, тире - втрое дольше), а на экране отмечается знаком \"#\". Текст с его\n"
    "точками и тире записывается в файл dotra_out.txt в текущем каталоге; первый\n"
    "текст каждого запуска начинает этот файл заново.\n"
    "\n"
    "Аргументов программа не принимает, кроме двух:\n"
    "  --help     вывести эту справку и выйти;\n"
    "  --version  вывести версию и выйти.\n"
    "Всё остальное вводится с клавиатуры.\n"
    "\n"
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\n"
    "(код завершения 0) или Ctrl-\\ (код 1) либо закрытием терминала (код 2).\n"
    "Сбой ввода или вывода, в том числе конец ввода (Ctrl-D), завершает\n"
    "программу: в стандартный поток ошибок выводятся строка сообщения и список\n"
    "вызовов, а код завершения равен номеру сбоя (24 в конце ввода).\n"
    "\n"
    "Подробнее: man dotra_out\n";
const char kEncoderHelpWindows[] =
    "Использование: dotra_out [--help | --version]\n"
    "\n"
    "dotra_out - учебный передатчик кода Морзе. Программа один раз спрашивает\n"
    "время точки в миллисекундах, а затем раз за разом - строку текста. Каждый\n"
    "символ строки передаётся кодом Морзе (тон 1000 Гц; точка длится время\n"
    "точки, тире - втрое дольше), а на экране отмечается знаком \"#\". Текст с его\n"
    "точками и тире записывается в файл dotra_out.txt в текущем каталоге; первый\n"
    "текст каждого запуска начинает этот файл заново.\n"
    "\n"
    "Аргументов программа не принимает, кроме двух:\n"
    "  --help     вывести эту справку и выйти;\n"
    "  --version  вывести версию и выйти.\n"
    "Всё остальное вводится с клавиатуры.\n"
    "\n"
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\n"
    "(код завершения 0) или Ctrl-Break (код 1) либо закрытием окна консоли\n"
    "(код 2). Сбой ввода или вывода, в том числе конец ввода (Ctrl-Z, затем\n"
    "Enter), завершает программу: в стандартный поток ошибок выводятся строка\n"
    "сообщения и список вызовов, а код завершения равен 0xC0000000 плюс номер\n"
    "сбоя (0xC0000018 в конце ввода).\n"
    "\n"
    "Подробнее: страница руководства manual\\dotra_out.ru.txt в папке программы.\n";
const char kDecoderHelpLinux[] =
    "Использование: dotra_in [--help | --version]\n"
    "\n"
    "dotra_in - учебный приёмник кода Морзе. Программа спрашивает, какими буквами\n"
    "выводить расшифровку, русскими (r) или латинскими (e), а затем раз за разом -\n"
    "строку кода Морзе из знаков \"-\" и \".\", в которой коды разделены знаком \"|\",\n"
    "и выводит символ каждого кода. Весь диалог сеанса записывается в файл\n"
    "dotra_in.txt в текущем каталоге; каждый запуск переписывает этот файл.\n"
    "\n"
    "Аргументов программа не принимает, кроме двух:\n"
    "  --help     вывести эту справку и выйти;\n"
    "  --version  вывести версию и выйти.\n"
    "Всё остальное вводится с клавиатуры.\n"
    "\n"
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\n"
    "(код завершения 0) или Ctrl-\\ (код 1) либо закрытием терминала (код 2).\n"
    "Сбой ввода или вывода, в том числе конец ввода (Ctrl-D), завершает\n"
    "программу: в стандартный поток ошибок выводятся строка сообщения и список\n"
    "вызовов, а код завершения равен номеру сбоя (24 в конце ввода).\n"
    "\n"
    "Подробнее: man dotra_in\n";
const char kDecoderHelpWindows[] =
    "Использование: dotra_in [--help | --version]\n"
    "\n"
    "dotra_in - учебный приёмник кода Морзе. Программа спрашивает, какими буквами\n"
    "выводить расшифровку, русскими (r) или латинскими (e), а затем раз за разом -\n"
    "строку кода Морзе из знаков \"-\" и \".\", в которой коды разделены знаком \"|\",\n"
    "и выводит символ каждого кода. Весь диалог сеанса записывается в файл\n"
    "dotra_in.txt в текущем каталоге; каждый запуск переписывает этот файл.\n"
    "\n"
    "Аргументов программа не принимает, кроме двух:\n"
    "  --help     вывести эту справку и выйти;\n"
    "  --version  вывести версию и выйти.\n"
    "Всё остальное вводится с клавиатуры.\n"
    "\n"
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\n"
    "(код завершения 0) или Ctrl-Break (код 1) либо закрытием окна консоли\n"
    "(код 2). Сбой ввода или вывода, в том числе конец ввода (Ctrl-Z, затем\n"
    "Enter), завершает программу: в стандартный поток ошибок выводятся строка\n"
    "сообщения и список вызовов, а код завершения равен 0xC0000000 плюс номер\n"
    "сбоя (0xC0000018 в конце ввода).\n"
    "\n"
    "Подробнее: страница руководства manual\\dotra_in.ru.txt в папке программы.\n";

// A UTF-8 text with LF line ends as the programs write it.
std::string as_written(const std::string& utf8) {
  std::string crlf;
  for (const char c : utf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return cp866(crlf);
}

struct Program {
  const char* name;
  std::string path;
  std::string help;
};

std::vector<Program> programs() {
  const bool windows = dotra::testing::windows_programs();
  return {
      {"dotra_out", dotra::testing::encoder_path(),
       as_written(windows ? kEncoderHelpWindows : kEncoderHelpLinux)},
      {"dotra_in", dotra::testing::decoder_path(),
       as_written(windows ? kDecoderHelpWindows : kDecoderHelpLinux)},
  };
}

// What a run of the earlier session left; an answer must leave it whole.
const std::string kOldOutput = " SOS\r\n... --- ...  \r\n \r\n";
const std::string kOldTranscript = "old transcript\r\n";
// Standard input is a file, shared with a cat that runs after the program:
// whatever the program read of it is missing from what cat shows.
const std::string kInput = "100\nsos\n";

struct Answer {
  std::string out;  // the program's standard output, then what is left of the input
  std::string err;
  int status;
};

Answer run_with(const Program& program, const std::vector<std::string>& arguments) {
  TempDir dir;
  dir.write("dotra_out.txt", kOldOutput);
  dir.write("dotra_in.txt", kOldTranscript);
  dir.write("input", kInput);
  dotra::testing::RunOptions options;
  options.directory = dir.path();
  options.arguments = {"-c", "{ \"$@\"; status=$?; cat; exit $status; } < input", "sh"};
  const std::string launcher = dotra::testing::program_launcher();
  if (!launcher.empty()) options.arguments.push_back(launcher);
  options.arguments.push_back(program.path);
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  const auto r = dotra::testing::run_program("/bin/sh", options);
  EXPECT_BYTES(dir.read("dotra_out.txt"), kOldOutput);
  EXPECT_BYTES(dir.read("dotra_in.txt"), kOldTranscript);
  return {r.out, r.err, r.exit_status};
}

TEST(Arguments, HelpAndVersionAnswerAndEveryOtherArgumentIsRefused) {
  for (const Program& program : programs()) {
    const std::string name = program.name;
    const std::string refused = name + ": unexpected argument \"";
    const std::string see = "\" (the program takes none; see " + name + " --help)\r\n";
    struct Case {
      std::vector<std::string> arguments;
      Answer answer;
    };
    const Case cases[] = {
        {{"--help"}, {program.help + kInput, "", 0}},
        {{"--version"}, {name + " 0.1.0\r\n" + kInput, "", 0}},
        {{"-h"}, {kInput, refused + "-h" + see, 2}},
        {{"--HELP"}, {kInput, refused + "--HELP" + see, 2}},
        {{""}, {kInput, refused + see, 2}},
        // One answer at a time: what follows it is the argument refused.
        {{"--help", "--version"}, {kInput, refused + "--version" + see, 2}},
        {{"--version", "x"}, {kInput, refused + "x" + see, 2}},
        {{"x", "--help"}, {kInput, refused + "x" + see, 2}},
        // A blank is printable: the argument shows as it was given.
        {{"--help me"}, {kInput, refused + "--help me" + see, 2}},
        // Bytes that are not printable ASCII show as "?", whatever charset
        // they come in: no control sequence reaches a terminal. The "к" is
        // two bytes of UTF-8 here; a Windows program gets it in its ANSI
        // code page, one byte.
        {{"\xD0\xBA\x1B[2J"},
         {kInput, refused + (dotra::testing::windows_programs() ? "??[2J" : "???[2J") + see, 2}},
    };
    for (const Case& c : cases) {
      std::string shown;
      for (const std::string& a : c.arguments) shown += " [" + a + "]";
      SCOPED_TRACE(name + shown);
      const Answer answer = run_with(program, c.arguments);
      EXPECT_BYTES(answer.out, c.answer.out);
      EXPECT_BYTES(answer.err, c.answer.err);
      EXPECT_EQ(answer.status, c.answer.status);
    }
  }
}

// An answer that cannot be written is no success.
TEST(Arguments, AnAnswerThatCannotBeWrittenFails) {
  if (dotra::testing::windows_programs()) GTEST_SKIP() << "the system's message is Linux's";
  for (const Program& program : programs()) {
    for (const char* argument : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + argument);
      TempDir dir;
      dotra::testing::RunOptions options;
      options.directory = dir.path();
      options.arguments = {argument};
      options.close_stdout = true;
      const auto r = dotra::testing::run_program(program.path, options);
      EXPECT_BYTES(r.err, std::string(program.name) +
                              ": cannot write to standard output: Bad file descriptor\r\n");
      EXPECT_EQ(r.exit_status, 38);
    }
  }
}

}  // namespace
