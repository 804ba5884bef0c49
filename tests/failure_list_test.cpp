// The one list of failures against what users read of it: the README's
// table, the Windows release's README.txt and the status in the help.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The help names the status of the end of input: on Linux the failure's
// number, on Windows its 32-bit status.
TEST(FailureTable, IsTheHelpsStatusOfTheEndOfInput) {
  const rio::FailureEntry& end = rio::entry_of(rio::Failure::end_of_file);
#ifdef _WIN32
  char status[16];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(end.windows_status));
#else
  const std::string status = std::to_string(static_cast<int>(end.failure));
#endif
  const std::string help(dotra::process::help::run_ending);
  EXPECT_NE(help.find(cp866("(") + status + cp866(" в конце ввода)")), std::string::npos) << status;
}

}  // namespace
