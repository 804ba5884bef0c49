// The Encoder's texts, in CP866.
#pragma once

#include "charset/cp866.hpp"

namespace dotra::encoder::texts {

using cp866::lit;

// The author credit: three fields of 14, 1 and 21 characters after 27 blanks.
inline constexpr std::string_view credit_1 = lit<"dotra project ">;
inline constexpr std::string_view credit_2 = lit<"-">;
inline constexpr std::string_view credit_3 = lit<" Morse code for study">;
static_assert(credit_1.size() == 14 && credit_2.size() == 1 && credit_3.size() == 21);

inline constexpr std::string_view dot_time_prompt =
    lit<"Введите время точки в мс, оно будет постоянно для всех последующих вводов: ">;
static_assert(dot_time_prompt.size() == 75);

inline constexpr std::string_view text_prompt =
    lit<"Введите текст, кроме символов \",\" и \" \" и \"/\", вместо \" \" используйте \"_\": ">;
static_assert(text_prompt.size() == 75);

inline constexpr std::string_view progress_mark = "#";

inline constexpr std::string_view totals_caption = lit<"Всего символов: ">;
static_assert(totals_caption.size() == 16);

inline constexpr std::string_view file_message = lit<"Файл \"dotra_out.txt\" успешно создан.">;
static_assert(file_message.size() == 36);

inline constexpr std::string_view error_text = lit<"*ошибка*">;
static_assert(error_text == "\x2A\xAE\xE8\xA8\xA1\xAA\xA0\x2A");

inline constexpr std::string_view file_name = "dotra_out.txt";

// What the command line gets: the name, and what --help tells of this
// program alone: what it does, and where its manual page is; the parts
// between, alike for both programs, are in process/help.hpp.
inline constexpr std::string_view program_name = "dotra_out";
inline constexpr std::string_view help_about =
    lit<"Использование: dotra_out [--help | --version]\r\n"
        "\r\n"
        "dotra_out - учебный передатчик кода Морзе. Программа один раз спрашивает\r\n"
        "время точки в миллисекундах, а затем раз за разом - строку текста. Каждый\r\n"
        "символ строки передаётся кодом Морзе (тон 1000 Гц; точка длится время\r\n"
        "точки, тире - втрое дольше), а на экране отмечается знаком \"#\". Текст с его\r\n"
        "точками и тире записывается в файл dotra_out.txt в текущем каталоге; первый\r\n"
        "текст каждого запуска начинает этот файл заново.\r\n"
        "\r\n">;
#ifdef _WIN32
inline constexpr std::string_view help_page =
    lit<"Подробнее: страница руководства manual\\dotra_out.ru.txt в папке программы.\r\n">;
#else
inline constexpr std::string_view help_page = lit<"Подробнее: man dotra_out\r\n">;
#endif

}  // namespace dotra::encoder::texts
