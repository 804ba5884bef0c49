#include "support/text.hpp"

#include <sstream>
#include <stdexcept>

namespace dotra::testing {

std::string first_line(const std::string& text) {
  const auto end = text.find("\r\n");
  return text.substr(0, end);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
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
    if ((b0 & 0xE0) != 0xC0 || i + 1 >= utf8.size()) throw std::runtime_error("not a letter");
    const char32_t c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    i += 2;
    unsigned byte = 0;
    if (c >= U'А' && c <= U'Я') byte = 0x80 + (c - U'А');
    else if (c >= U'а' && c <= U'п') byte = 0xA0 + (c - U'а');
    else if (c >= U'р' && c <= U'я') byte = 0xE0 + (c - U'р');
    else if (c == U'Ё') byte = 0xF0;
    else if (c == U'ё') byte = 0xF1;
    else throw std::runtime_error("not in CP866");
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace dotra::testing
