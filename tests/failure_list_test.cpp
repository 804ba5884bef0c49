// The one list of failures, and the events, against what users read of
// them: the README's tables, the Windows release's README.txt, the manual
// pages' exit statuses and the status in the help.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/events.hpp"
#include "process/help.hpp"
#include "record_io/failure.hpp"
#include "support/text.hpp"

namespace rio = dotra::record_io;
using dotra::testing::cp866;

namespace {

// The rows of the README's table of failure numbers, texts and statuses.
std::set<std::string> readme_failure_rows() {
  std::ifstream readme(DOTRA_SOURCE_DIR "/README.md");
  std::set<std::string> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Failure reports and exit statuses";
    if (in_section && line.size() > 2 && line.starts_with("| ") && std::isdigit(line[2])) {
      rows.insert(line);
    }
  }
  return rows;
}

// The rows of the Windows README.txt's table: number, text, status.
std::vector<std::string> windows_readme_failure_rows() {
  std::ifstream readme(DOTRA_SOURCE_DIR "/cmake/windows-README.txt.in");
  std::vector<std::string> rows;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.ends_with("The failures, their texts and statuses:")) {
      in_table = true;
    } else if (in_table && line.empty() && !rows.empty()) {
      break;
    } else if (in_table && !line.empty()) {
      rows.push_back(line);
    }
  }
  return rows;
}

TEST(FailureTable, IsTheWindowsReadmesTable) {
  std::vector<std::string> from_table;
  for (const rio::FailureEntry& entry : rio::kFailures) {
    char row[128];
    std::snprintf(row, sizeof row, "%5d  %-45.*s  0x%08X", static_cast<int>(entry.failure),
                  static_cast<int>(entry.text.size()), entry.text.data(),
                  static_cast<unsigned>(entry.windows_status));
    from_table.emplace_back(row);
  }
  EXPECT_EQ(windows_readme_failure_rows(), from_table);
}

TEST(FailureTable, IsTheReadmesTable) {
  std::set<std::string> from_table;
  for (const rio::FailureEntry& entry : rio::kFailures) {
    const int number = static_cast<int>(entry.failure);
    std::ostringstream row;
    row << "| " << number << " | " << entry.text << " | 0x" << std::uppercase << std::hex
        << entry.windows_status << std::dec << " | " << number << " |";
    from_table.insert(row.str());
  }
  EXPECT_EQ(readme_failure_rows(), from_table);
  // The statuses of the table as Windows hands them on.
  EXPECT_EQ(rio::windows_status(rio::Failure::syntax_error), 0xC000003Bu);
  EXPECT_EQ(rio::windows_status(rio::Failure::not_allocated), 0xC0000099u);
}

// The statuses that a manual page's EXIT STATUS names as failures, each an
// item of the section (".B 24", ".BR 9 \", \" 29 ..."): in the order the
// page gives them.
std::vector<int> manual_failure_statuses(const std::string& page) {
  std::ifstream in(DOTRA_SOURCE_DIR "/man/" + page);
  std::vector<int> statuses;
  bool in_section = false;
  bool item = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) in_section = line == ".SH EXIT STATUS";
    if (!in_section) continue;
    if (item && (line.starts_with(".B ") || line.starts_with(".BR "))) {
      std::istringstream words(line.substr(line.find(' ') + 1));
      for (std::string word; words >> word;) {
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
          statuses.push_back(std::stoi(word));
        }
      }
    }
    item = line == ".TP";
  }
  return statuses;
}

TEST(FailureTable, HoldsEveryFailureThatTheManualPagesName) {
  std::set<int> numbers;
  for (const rio::FailureEntry& entry : rio::kFailures) {
    numbers.insert(static_cast<int>(entry.failure));
  }
  for (const char* page : {"dotra_out.1", "dotra_in.1"}) {
    const std::vector<int> named = manual_failure_statuses(page);
    EXPECT_GE(named.size(), 10u) << page;
    for (const int status : named) EXPECT_TRUE(numbers.contains(status)) << page << ": " << status;
  }
}

// The README's table of the keys that end a run: each row's event name and
// its two statuses, Windows's and Linux's, are the event's number.
TEST(EventTable, IsTheReadmesTable) {
  std::ifstream readme(DOTRA_SOURCE_DIR "/README.md");
  std::vector<std::string> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("#")) in_section = line == "### Ending a run from the keyboard";
    if (in_section && line.starts_with("| ") && !line.starts_with("| key") &&
        !line.starts_with("|---")) {
      rows.push_back(line);
    }
  }
  const std::pair<int, const char*> events[] = {{dotra::platform::kControlC, "control-C"},
                                                {dotra::platform::kControlBreak, "control-BREAK"},
                                                {dotra::platform::kWindowClose, "window-CLOSE"}};
  ASSERT_EQ(rows.size(), std::size(events));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string status = std::to_string(events[i].first);
    EXPECT_NE(rows[i].find(std::string("due to ") + events[i].second + " event`"),
              std::string::npos)
        << rows[i];
    EXPECT_TRUE(rows[i].ends_with(" | " + status + " | " + status + " |")) << rows[i];
  }
}

// The help names the status of the end of input, the failure's number.
TEST(FailureTable, IsTheHelpsStatusOfTheEndOfInput) {
  const rio::FailureEntry& end = rio::entry_of(rio::Failure::end_of_file);
  const std::string status = std::to_string(static_cast<int>(end.failure));
  const std::string help(dotra::process::help::run_ending);
  EXPECT_NE(help.find(cp866("(") + status + cp866(" в конце ввода)")), std::string::npos) << status;
}

}  // namespace
