// EXPECT_BYTES: a GoogleTest check that two byte strings are equal, whose
// failure shows where they first differ, readable (support/text.hpp),
// instead of both strings in escapes.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "support/text.hpp"

namespace dotra::testing {

inline ::testing::AssertionResult same_bytes(const char* actual_expression,
                                             const char* expected_expression,
                                             std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expression << " is not " << expected_expression << "\n"
         << difference(actual, expected);
}

}  // namespace dotra::testing

#define EXPECT_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::dotra::testing::same_bytes, actual, expected)
#define ASSERT_BYTES(actual, expected) \
  ASSERT_PRED_FORMAT2(::dotra::testing::same_bytes, actual, expected)
