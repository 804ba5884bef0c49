/*
 * Cuts program output into lines and words, converts between UTF-8 and CP866 in both directions,
 * and explains a mismatch of two byte strings as a small report. The two directions rest on
 * separate code: cp866 computes bytes from letter ranges, while cp866_character looks them up in
 * kUpperHalf. The report is built in difference, which finds the first unequal byte, locates its
 * record with place_of, cuts the records out with record_at and prints them through readable. No
 * state is kept between calls. Text that cannot be converted to CP866 throws std::runtime_error.
 */
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace dotra::testing {

// Without a CR LF, find gives npos and substr then returns the whole text.
std::string first_line(const std::string& text) {
  const auto end = text.find("\r\n");
  return text.substr(0, end);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A lone line feed does not cut, and empty lines are kept: "a\r\n\r\nb" gives "a", "" and "b".
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // A text that ends with CR LF gets no extra empty line, and an empty text gives no lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string cp866(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // Only two-byte sequences pass, which is enough for the Russian letters. A three-byte
    // character such as "€" throws here, as does a lead byte at the very end.
    if ((b0 & 0xE0) != 0xC0 || i + 1 >= utf8.size()) throw std::runtime_error("not a letter");
    // Five bits come from the lead byte and six from the follower: "р" is D1 80, so (0x11 << 6) |
    // 0 = 0x440, which becomes 0xE0 below. The small letters need two ranges because CP866 puts
    // 0xB0 to 0xDF between "п" and "р".
    const char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    i += 2;
    unsigned byte = 0;
    if (c >= U'А' && c <= U'Я')
      byte = 0x80 + (c - U'А');
    else if (c >= U'а' && c <= U'п')
      byte = 0xA0 + (c - U'а');
    else if (c >= U'р' && c <= U'я')
      byte = 0xE0 + (c - U'р');
    else if (c == U'Ё')
      byte = 0xF0;
    else if (c == U'ё')
      byte = 0xF1;
    else
      throw std::runtime_error("not in CP866");
    out += static_cast<char>(byte);
  }
  return out;
}

namespace {

// The characters of CP866 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0x80 А-З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0x88 И-П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0x90 Р-Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0x98 Ш-Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xA0 а-з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xA8 и-п
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0 shades, boxes
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8 boxes, blocks
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xE0 р-ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xE8 ш-я
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // 0xF0 Ё ё Є є Ї ї Ў ў
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // 0xF8 ° ∙ · √ № ¤ ■ nbsp
};

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The length of the UTF-8 sequence that starts with lead, 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII; in the four-byte case, leads above
  // 0xF4 would pass U+10FFFF.
  if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(bytes[i]));
    // The length is checked before the followers are read, so a sequence cut off at the end is
    // refused without reading past it.
    if (n == 0 || i + n > bytes.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The record that holds byte offset (ended by its line feed, if any) and
// the one before it.
struct Place {
  std::size_t record = 1;  // counted from 1
  std::size_t start = 0;   // of the record
  // Stays npos while the place is in the first record, which has none before it.
  std::size_t previous_start = std::string_view::npos;
};

// Only line feeds before offset count, so a difference at a line feed belongs to the record it
// ends. In "ab\ncd\nef", offset 7 gives record 3, start 6 and previous_start 3.
Place place_of(std::string_view bytes, std::size_t offset) {
  Place place;
  for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++place.record;
      place.previous_start = place.start;
      place.start = i + 1;
    }
  }
  return place;
}

std::string_view record_at(std::string_view bytes, std::size_t start) {
  // One side may end just where the other begins a new record; its record is then shown as empty.
  if (start >= bytes.size()) return {};
  const std::size_t end = bytes.find('\n', start);
  return bytes.substr(start, end == std::string_view::npos ? end : end - start + 1);
}

}  // namespace

char cp866_letter(std::string_view utf8) {
  const std::string bytes = cp866(std::string(utf8));
  if (bytes.size() != 1) throw std::runtime_error("not one character");
  return bytes[0];
}

char32_t cp866_character(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : kUpperHalf[byte - 0x80];
}

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes carry 4, 6 and 6 bits: U+2500 becomes E2 94 80.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string readable(std::string_view bytes, bool as_utf8) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // With as_utf8 each byte is copied as it stands, so a sequence comes out whole after its
      // last byte.
      out += as_utf8 ? std::string(1, c) : utf8_of(cp866_character(byte));
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // Doubled, so that a backslash followed by "n" in the data cannot be taken for a line feed.
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x" + hex_byte(byte).substr(2);
    } else {
      out += c;
    }
  }
  return out;
}

std::string difference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return {};
  // Both sides must qualify, so that the two records are always shown in the same charset.
  const bool as_utf8 = valid_utf8(actual) && valid_utf8(expected);
  // The form with both ends stops at the shorter side: for "ab" against "abc" the offset is 2, and
  // byte_at reports the end for actual.
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto offset = static_cast<std::size_t>(mismatch.first - actual.begin());
  // The bytes before offset are alike on both sides.
  const Place place = place_of(actual, offset);
  const auto byte_at = [&](std::string_view bytes) {
    if (offset >= bytes.size()) return std::string("(the end)");
    const auto byte = static_cast<unsigned char>(bytes[offset]);
    // A single byte is shown as CP866 even for UTF-8 texts, because one byte of a longer sequence
    // is not readable alone.
    return hex_byte(byte) + " \"" + readable(bytes.substr(offset, 1), false) + "\"";
  };
  const auto quoted = [&](std::string_view record) {
    return "\"" + readable(record, as_utf8) + "\"";
  };

  // The caret stands under the first differing character of the records.
  std::size_t caret = 0;
  for (const char c : readable(actual.substr(place.start, offset - place.start), as_utf8)) {
    // Follower bytes take no column of their own, while an escape such as "\r" counts as the two
    // characters it is shown with.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++caret;
  }
  const auto label = [&](std::size_t record, const char* side) {
    std::string text = "  record " + std::to_string(record) + ", " + side + ":";
    // Pads to 24 columns so the quoted records line up, with at least one blank after a longer
    // label. The caret line takes its indent from the "expected" label, plus one for the opening
    // quote.
    text.resize(std::max<std::size_t>(text.size() + 1, 24), ' ');
    return text;
  };
  std::ostringstream out;
  // The column counts bytes from 1, unlike the caret: for UTF-8 "ПрA" against "ПрB" it is 5, while
  // the caret skips two characters.
  out << "first difference at byte " << offset << " (record " << place.record << ", column "
      << offset - place.start + 1 << "): actual " << byte_at(actual) << ", expected "
      << byte_at(expected) << "\n";
  // One copy is enough here, since everything before the offset is equal; for the same reason
  // place.start also fits expected below.
  if (place.previous_start != std::string_view::npos) {
    out << label(place.record - 1, "alike") << quoted(record_at(actual, place.previous_start))
        << "\n";
  }
  out << label(place.record, "actual") << quoted(record_at(actual, place.start)) << "\n"
      << label(place.record, "expected") << quoted(record_at(expected, place.start)) << "\n"
      << std::string(label(place.record, "expected").size() + 1 + caret, ' ') << "^\n"
      << "  lengths: actual " << actual.size() << " bytes, expected " << expected.size()
      << " bytes\n";
  return out.str();
}

}  // namespace dotra::testing
