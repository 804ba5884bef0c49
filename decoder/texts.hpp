// The Decoder's texts, in CP866.
#pragma once

#include "charset/cp866.hpp"

namespace dotra::decoder::texts {

using cp866::lit;

// The author credit: three fields of 14, 1 and 21 characters after 27 blanks.
inline constexpr std::string_view credit_1 = lit<"dotra project ">;
inline constexpr std::string_view credit_2 = lit<"-">;
inline constexpr std::string_view credit_3 = lit<" Morse code receiving">;
static_assert(credit_1.size() == 14 && credit_2.size() == 1 && credit_3.size() == 21);

inline constexpr std::string_view layout_question =
    lit<"Русская или английская раскладка (r / e)?: ">;
static_assert(layout_question.size() == 43);

inline constexpr std::string_view error_message = lit<"ОШИБКА">;
static_assert(error_message == "\x8E\x98\x88\x81\x8A\x80");

inline constexpr std::string_view code_prompt =
    lit<"Введите код Морзе используя символы \"-\" и \".\", а в качестве разделителя - \"|\":">;
static_assert(code_prompt.size() == 78);

inline constexpr std::string_view saved_message = lit<"Данные сохранены в файл \"dotra_in.txt\"">;
static_assert(saved_message.size() == 38);

inline constexpr std::string_view file_name = "dotra_in.txt";

// What the command line gets: the name, and what --help tells of this
// program alone: what it does, and where its manual page is; the parts
// between, alike for both programs, are in process/help.hpp.
inline constexpr std::string_view program_name = "dotra_in";
inline constexpr std::string_view help_about =
    lit<"Использование: dotra_in [--help | --version]\r\n"
        "\r\n"
        "dotra_in - учебный приёмник кода Морзе. Программа спрашивает, какими буквами\r\n"
        "выводить расшифровку, русскими (r) или латинскими (e), а затем раз за разом -\r\n"
        "строку кода Морзе из знаков \"-\" и \".\", в которой коды разделены знаком \"|\",\r\n"
        "и выводит символ каждого кода. Весь диалог сеанса записывается в файл\r\n"
        "dotra_in.txt в текущем каталоге; каждый запуск переписывает этот файл.\r\n"
        "\r\n">;
#ifdef _WIN32
inline constexpr std::string_view help_page =
    lit<"Подробнее: страница руководства manual\\dotra_in.ru.txt в папке программы.\r\n">;
#else
inline constexpr std::string_view help_page = lit<"Подробнее: man dotra_in\r\n">;
#endif

}  // namespace dotra::decoder::texts
