// The per-pass character list: an array of single characters with lower
// index 1, created after each read and released at the end of each pass.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace dotra::record_io {

class CharacterList {
 public:
  // Creates the list with n elements (none for n = 0). Creating a list that
  // still exists is failure 151.
  void allocate(std::int32_t n);
  // Releases the list. Releasing a list that does not exist is failure 153.
  void release();

  [[nodiscard]] bool allocated() const { return allocated_; }
  // Element i, 1 <= i <= n.
  char& operator()(std::int32_t i) { return elements_[static_cast<std::size_t>(i - 1)]; }
  [[nodiscard]] std::span<const char> elements() const {
    return {elements_.get(), static_cast<std::size_t>(size_)};
  }

 private:
  std::unique_ptr<char[]> elements_;
  std::int32_t size_ = 0;
  bool allocated_ = false;
};

}  // namespace dotra::record_io
