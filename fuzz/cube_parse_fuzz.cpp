// The input as the text of a .cube file: a parse either gives a table with exactly the rows its
// size header asks for, in range, or an error with its text; it never reads past the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "effects/colour/lut/cube_parser.hpp"

using namespace qv::effects;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto lut = parse_cube_lut(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!lut.ok()) {
    if (format_cube_lut_error(lut.error()).empty()) std::abort();
    return 0;
  }
  const std::uint64_t n = lut->size;
  if (n < 2 || (lut->kind == CubeLutKind::Cube3d ? n > 65 : n > 65536)) std::abort();
  if (lut->rows.size() != (lut->kind == CubeLutKind::Cube3d ? n * n * n : n)) std::abort();
  return 0;
}
