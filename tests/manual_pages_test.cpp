// The English and the Russian manual page of each program hold the same
// facts: the same sections in the same order, the same numbers in each
// section (statuses, codes, limits, durations), the same examples and
// quoted texts (every .EX block byte for byte) and the same tables.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The name is the heading without its quotes; the lines run up to the next .SH request, with the
// other requests still among them.
struct Section {
  std::string name;
  std::vector<std::string> lines;
};

// A file that does not open fails the test here but does not stop it: the caller gets an empty
// list. Lines before the first .SH, such as the title request, belong to no section and are
// dropped.
std::vector<Section> sections_of(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<Section> sections;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) {
      std::string name = line.substr(4);
      // A heading of two words may be quoted in the page; without the quotes it matches the keys
      // of kSectionNames either way.
      std::erase(name, '"');
      sections.push_back({name, {}});
    } else if (!sections.empty()) {
      sections.back().lines.push_back(line);
    }
  }
  return sections;
}

// The numbers of a section's text, sorted: "0xC0000000", "24", "2049", ...
// Those that are part of a name (CP866, UTF-8, KOI8-R) are none.
std::vector<std::string> numbers_of(const Section& section) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  std::vector<std::string> numbers;
  for (const std::string& line : section.lines) {
    for (std::size_t i = 0; i < line.size();) {
      if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) {
        ++i;
        continue;
      }
      std::size_t end = i;
      // An x is taken only as the second character, so "0xC0000000" stays one number instead of
      // splitting into "0" and what follows the x.
      while (end < line.size() && (std::isxdigit(static_cast<unsigned char>(line[end])) != 0 ||
                                   (end == i + 1 && line[end] == 'x'))) {
        ++end;
      }
      std::size_t before = i;
      // Steps back over a hyphen, and over the backslash of an escaped one, to see what the number
      // hangs on. In "UTF\-8" that is the F, so the 8 is dropped; in " \-5" it is a blank, so "5"
      // is kept, without its sign.
      if (before > 0 && line[before - 1] == '-') --before;
      if (before > 0 && line[before - 1] == '\\') --before;
      if (before == 0 || !letter(line[before - 1])) numbers.push_back(line.substr(i, end - i));
      // Goes past the whole number even when it was dropped: starting again inside "CP866" would
      // find "66" after a digit and count it.
      i = end;
    }
  }
  // Word order differs between the languages, so only the sorted lists can be compared. Repeats
  // stay in, so a number given twice in one page must be given twice in the other.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The lines between each opening and closing request, block by block.
std::vector<std::string> blocks_of(const std::vector<Section>& sections, const std::string& open,
                                   const std::string& close) {
  std::vector<std::string> blocks;
  for (const Section& section : sections) {
    // Starts anew for each section, so a block left open ends with its section.
    bool inside = false;
    for (const std::string& line : section.lines) {
      if (line == open) {
        inside = true;
        blocks.emplace_back();
      } else if (line == close) {
        inside = false;
      } else if (inside) {
        blocks.back() += line + "\n";
      }
    }
  }
  return blocks;
}

// The words of the tables that the languages spell each their own way.
std::string in_russian(std::string table) {
  for (const auto& [english, russian] :
       std::vector<std::pair<std::string, std::string>>{{"Code", "Код"}, {"blank", "пробел"}}) {
    for (auto at = table.find(english); at != std::string::npos; at = table.find(english, at)) {
      table.replace(at, english.size(), russian);
      // Searching on from behind the replacement keeps the inserted text from being searched
      // again.
      at += russian.size();
    }
  }
  return table;
}

struct Pages {
  const char* program;
};

void PrintTo(const Pages& p, std::ostream* os) { *os << p.program; }

class ManualPages : public ::testing::TestWithParam<Pages> {
 protected:
  std::vector<Section> english() const {
    return sections_of(std::string(DOTRA_SOURCE_DIR "/man/") + GetParam().program + ".1");
  }
  std::vector<Section> russian() const {
    return sections_of(std::string(DOTRA_SOURCE_DIR "/man/ru/") + GetParam().program + ".1");
  }
};

// The keys are the headings as sections_of gives them. A section added to the English pages needs
// its pair here.
const std::map<std::string, std::string> kSectionNames = {
    {"NAME", "ИМЯ"},
    {"SYNOPSIS", "ОБЗОР"},
    {"DESCRIPTION", "ОПИСАНИЕ"},
    {"OPTIONS", "ПАРАМЕТРЫ"},
    {"DIALOGUE", "ДИАЛОГ"},
    {"INPUT", "ВВОД"},
    {"ALPHABET", "АЛФАВИТ"},
    {"CODES", "КОДЫ"},
    {"SOUND", "ЗВУК"},
    {"FILES", "ФАЙЛЫ"},
    {"CHARACTER SET", "КОДИРОВКА"},
    {"EXIT STATUS", "КОД ЗАВЕРШЕНИЯ"},
    {"CONSOLE EVENTS", "СОБЫТИЯ КОНСОЛИ"},
    {"DIAGNOSTICS", "ДИАГНОСТИКА"},
    {"ENVIRONMENT", "ОКРУЖЕНИЕ"},
    {"EXAMPLES", "ПРИМЕРЫ"},
    {"SEE ALSO", "СМОТРИТЕ ТАКЖЕ"},
};

TEST_P(ManualPages, HaveTheSameSectionsInTheSameOrder) {
  std::vector<std::string> expected;
  for (const Section& section : english()) {
    const auto name = kSectionNames.find(section.name);
    // Stops the test before name->second would read through the end iterator.
    ASSERT_NE(name, kSectionNames.end())
        << "an English section without a Russian name: " << section.name;
    expected.push_back(name->second);
  }
  std::vector<std::string> names;
  for (const Section& section : russian()) names.push_back(section.name);
  EXPECT_EQ(names, expected);
}

TEST_P(ManualPages, GiveTheSameNumbersInEachSection) {
  const std::vector<Section> en = english();
  const std::vector<Section> ru = russian();
  // The loop indexes both lists by the English count, so unequal lengths must end the test here.
  ASSERT_EQ(en.size(), ru.size());
  for (std::size_t i = 0; i < en.size(); ++i) {
    EXPECT_EQ(numbers_of(ru[i]), numbers_of(en[i])) << en[i].name << " / " << ru[i].name;
  }
}

TEST_P(ManualPages, QuoteTheSameExamplesAndTexts) {
  EXPECT_EQ(blocks_of(russian(), ".EX", ".EE"), blocks_of(english(), ".EX", ".EE"));
  std::vector<std::string> tables = blocks_of(english(), ".TS", ".TE");
  // Only the English side is translated; the Russian tables are compared as they stand.
  std::transform(tables.begin(), tables.end(), tables.begin(), in_russian);
  EXPECT_EQ(blocks_of(russian(), ".TS", ".TE"), tables);
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPages,
                         ::testing::Values(Pages{"dotra_out"}, Pages{"dotra_in"}),
                         [](const auto& p) { return std::string(p.param.program); });

}  // namespace
