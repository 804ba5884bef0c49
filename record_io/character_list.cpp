#include "record_io/character_list.hpp"

#include "record_io/failure.hpp"

namespace dotra::record_io {

void CharacterList::allocate(std::int32_t n) {
  if (allocated_) fail(Failure::already_allocated);
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  // Left uninitialised, as make_unique_for_overwrite would (which the C++
  // library of the browser build lacks): every element is set before use.
  elements_ = std::unique_ptr<char[]>(new char[count > 0 ? count : 1]);
  size_ = n > 0 ? n : 0;
  allocated_ = true;
}

void CharacterList::release() {
  if (!allocated_) fail(Failure::not_allocated);
  elements_.reset();
  size_ = 0;
  allocated_ = false;
}

}  // namespace dotra::record_io
