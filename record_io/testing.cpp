// The test hooks of the record library.
#include "record_io/testing.hpp"

#include "input_records.hpp"
#include "process/testing.hpp"
#include "units.hpp"

namespace dotra::record_io {

void reset_for_testing() {
  process::reset_for_testing();
  detail::Units& all = detail::units();
  // Must come before the units are overwritten, since the assignment would lose the open handle.
  detail::close_unit(all.file);
  all = detail::Units{};
  // Drops buffered bytes and the end-of-input mark.
  detail::input() = detail::InputRecords{};
}

void set_call_stack_for_testing(bool listed) { detail::g_list_call_stack.store(listed); }

}  // namespace dotra::record_io
