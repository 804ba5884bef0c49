/*
 * Looks the code up once and writes that single result to both units, so they show the same
 * character.
 */
#include "decoder/simbol.hpp"

#include "decoder/code_table.hpp"
#include "record_io/record_io.hpp"

namespace dotra::decoder {

void SIMBOL(std::string_view code, std::string_view layout) {
  namespace rio = record_io;
  const Result result = BIT(code, layout);
  // Leaves out the seven blanks behind the character.
  const std::string_view character(result.data(), 1);
  rio::WRITE_FORMATTED(rio::kErrorUnit, rio::formats::open_text, {character});
  rio::WRITE_FORMATTED(rio::kFileUnit, rio::formats::open_text, {character});
}

}  // namespace dotra::decoder
