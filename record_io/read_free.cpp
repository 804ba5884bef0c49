// READ_FREE: the free-form read of one value from the default input unit.
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"

namespace dotra::record_io {

void READ_FREE(std::int32_t&) { fail(Failure::end_of_file, kDefaultInput, "CONIN$"); }
void READ_FREE(std::span<char>) { fail(Failure::end_of_file, kDefaultInput, "CONIN$"); }

}  // namespace dotra::record_io
