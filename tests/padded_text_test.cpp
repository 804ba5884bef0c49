// Blank-padded texts: the length in use.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "charset/padded.hpp"

namespace {

TEST(UsedLength, CountsUpToTheLastCharacterThatIsNotABlank) {
  // Lengths around the blocks in which long paddings are passed over.
  for (const std::size_t size : {0u, 1u, 255u, 256u, 257u, 600u, 32700u}) {
    for (const std::size_t used : {0u, 1u, 2u, 255u, 256u, 257u, 511u, 512u, 32699u, 32700u}) {
      if (used > size) continue;
      std::string text(size, ' ');
      if (used > 0) text[used - 1] = '\0';  // NUL is no blank
      if (used > 1) text[0] = 'a';
      EXPECT_EQ(dotra::padded::used_length(text), static_cast<std::int32_t>(used))
          << size << " " << used;
    }
  }
  EXPECT_EQ(dotra::padded::used_length(std::string(" a b ") + std::string(300, ' ')), 4);
}

}  // namespace
