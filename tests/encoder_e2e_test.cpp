// The Encoder end to end: console, dotra_out.txt, report and exit status.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.hpp"

using dotra::testing::RunOptions;
using dotra::testing::TempDir;
using dotra::testing::run_program;

namespace {

TEST(DecoderPlaceholder, RefusesToPretend) {
  const auto r = run_program(dotra::testing::decoder_path(), {});
  EXPECT_NE(r.exit_status, 0);
}

}  // namespace
