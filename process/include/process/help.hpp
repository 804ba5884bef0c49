// What both programs' --help tells alike, in CP866: the arguments they take
// and how a run ends, the parts that a program's own help puts between what
// the program does and where its manual page is.
#pragma once

#include <string_view>

#include "charset/cp866.hpp"

namespace dotra::process::help {

inline constexpr std::string_view options = cp866::lit<
    "Аргументов программа не принимает, кроме двух:\r\n"
    "  --help     вывести эту справку и выйти;\r\n"
    "  --version  вывести версию и выйти.\r\n"
    "Всё остальное вводится с клавиатуры.\r\n"
    "\r\n">;

#ifdef _WIN32
inline constexpr std::string_view run_ending = cp866::lit<
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\r\n"
    "(код завершения 0) или Ctrl-Break (код 1) либо закрытием окна консоли\r\n"
    "(код 2). Сбой ввода или вывода, в том числе конец ввода (Ctrl-Z, затем\r\n"
    "Enter), завершает программу: в стандартный поток ошибок выводятся строка\r\n"
    "сообщения и список вызовов, а код завершения равен 0xC0000000 плюс номер\r\n"
    "сбоя (0xC0000018 в конце ввода).\r\n"
    "\r\n">;
#else
inline constexpr std::string_view run_ending = cp866::lit<
    "Сама программа не останавливается. Сеанс прерывается клавишами Ctrl-C\r\n"
    "(код завершения 0) или Ctrl-\\ (код 1) либо закрытием терминала (код 2).\r\n"
    "Сбой ввода или вывода, в том числе конец ввода (Ctrl-D), завершает\r\n"
    "программу: в стандартный поток ошибок выводятся строка сообщения и список\r\n"
    "вызовов, а код завершения равен номеру сбоя (24 в конце ввода).\r\n"
    "\r\n">;
#endif

}  // namespace dotra::process::help
