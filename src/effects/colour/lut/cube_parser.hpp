// The .cube LUT text format: TITLE, LUT_1D_SIZE, LUT_3D_SIZE, DOMAIN_MIN and DOMAIN_MAX lines,
// whole-line "#" comments and rows of three numbers, red changing fastest. Sizes are checked
// against their ranges before any table of that size is expected, and rows beyond the declared
// count stop the parse at the first one too many.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/result.hpp"

namespace qv::effects {

enum class CubeLutKind : std::uint8_t { Lut1d, Cube3d };

using CubeRow = std::array<float, 3>;

struct CubeLut {
  CubeLutKind kind = CubeLutKind::Cube3d;
  std::uint32_t size = 0;
  CubeRow domain_min{0, 0, 0};
  CubeRow domain_max{1, 1, 1};
  std::optional<std::string> title;
  std::vector<CubeRow> rows;
};

namespace cube_error {
struct Io {
  std::string reason;
};
struct MissingSize {};
struct ConflictingSizes {};
struct SizeOutOfRange {
  std::uint32_t value, min, max;
};
struct MalformedRow {
  std::size_t line;
  std::string text, reason;
};
struct MalformedHeader {
  std::size_t line;
  std::string text, reason;
};
struct TooFewRows {
  std::uint64_t expected, found;
};
struct TooManyRows {
  std::uint64_t expected, found;
};
}  // namespace cube_error

using CubeLutError = std::variant<cube_error::Io, cube_error::MissingSize, cube_error::ConflictingSizes,
                                  cube_error::SizeOutOfRange, cube_error::MalformedRow, cube_error::MalformedHeader,
                                  cube_error::TooFewRows, cube_error::TooManyRows>;

std::string format_cube_lut_error(const CubeLutError& error);

Result<CubeLut, CubeLutError> parse_cube_lut(std::string_view text);

// A larger file is refused before it is read: a 65-point cube written out at full precision
// stays far below this.
inline constexpr std::uint64_t kCubeFileLimit = 64ull << 20;

// Reads the open file whole as UTF-8 text and parses it; a read failure is an Io error whose
// reason is the path, ": " and the system's text. The caller has opened what may be read.
Result<CubeLut, CubeLutError> load_cube_lut_file(int fd, const std::string& path);

}  // namespace qv::effects
