/*
 * Reads a colour table from text into rows of three floats, or into a typed error that
 * format_cube_lut_error turns into a message. load_cube_lut_file takes an open descriptor, holds
 * the file to a size limit and to valid UTF-8, and passes the whole text to parse_cube_lut. The
 * parser goes line by line: keywords set the title, size and domain, and other lines become rows.
 * The kind is settled only after the last line, when the row count also has to match the size
 * exactly.
 */
#include "effects/colour/lut/cube_parser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/utf8.hpp"

namespace qv::effects {

namespace {

// White-space separated tokens, one at a time.
struct Tokens {
  std::string_view rest;
  // The token is a view into the original text, and rest is left just behind it, so a caller can
  // take the remainder whole, as the title does.
  std::optional<std::string_view> next() {
    rest = trim_unicode_space_start(rest);
    if (rest.empty()) return std::nullopt;
    // Steps by whole code points, so that a multi-byte space can end a token and no character is
    // split.
    std::size_t i = 0;
    while (i < rest.size() && unicode_space_at(rest, i) == 0) i += utf8_code_point(rest, i).second;
    const std::string_view token = rest.substr(0, i);
    rest = rest.substr(i);
    return token;
  }
};

bool digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// b must be given in lower case: setting bit 0x20 folds the letters of a only.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// A decimal number: optional sign, digits with an optional fraction (or a fraction alone) and an
// optional exponent; or the words for infinity and NaN. Overflow reads as infinity.
std::optional<float> read_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) negative = body[0] == '-', body.remove_prefix(1);
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) return negative ? -INFINITY : INFINITY;
  if (equals_ascii_nocase(body, "nan")) return NAN;
  std::size_t i = 0;
  const bool whole = digits(body, i);
  bool fraction = false;
  if (i < body.size() && body[i] == '.') {
    ++i;
    fraction = digits(body, i);
  }
  if (!whole && !fraction) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!digits(body, i)) return std::nullopt;
  }
  // The whole token has to be consumed, which turns away 1.5x and also 0x10, a form that strtof
  // itself would accept.
  if (i != body.size()) return std::nullopt;
  // strtof needs a terminated string, which a view does not promise.
  const std::string text(s);
  return std::strtof(text.c_str(), nullptr);
}

Result<std::uint32_t, std::string> read_u32(std::string_view s) {
  if (s.empty()) return Err{std::string("cannot parse integer from empty string")};
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return Err{std::string("invalid digit found in string")};
  std::uint64_t v = 0;
  bool too_large = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Err{std::string("invalid digit found in string")};
    v = v * 10 + std::uint64_t(c - '0');
    // Pinning v just above the limit keeps it from wrapping on long input while the scan goes on,
    // so 99999999999x is reported as an invalid digit rather than as too large.
    if (v > 0xFFFFFFFFull) too_large = true, v = 0xFFFFFFFFull + 1;
  }
  if (too_large) return Err{std::string("number too large to fit in target type")};
  return std::uint32_t(v);
}

Result<std::uint32_t, CubeLutError> parse_cube_size_value(std::string_view line, std::string_view token,
                                                          std::size_t number) {
  // token must be a view into line, as the offset comes from their pointers. All that follows is
  // read as one integer, so two numbers after the keyword fail.
  const std::string_view after =
      trim_unicode_space(line.substr(std::size_t(token.data() + token.size() - line.data())));
  auto v = read_u32(after);
  if (!v.ok())
    return Err{CubeLutError{cube_error::MalformedHeader{
        number, std::string(line), "expected an integer after `" + std::string(token) + "`: " + v.error()}}};
  return *v;
}

Result<CubeRow, CubeLutError> parse_cube_triplet(std::string_view line, std::size_t number) {
  CubeRow row{};
  std::size_t found = 0;
  Tokens tokens{line};
  while (found < 3) {
    auto token = tokens.next();
    if (!token) break;
    auto v = read_float(*token);
    // Tokens that are not numbers are skipped without counting, which is how the keyword of a
    // DOMAIN_MIN line is passed over. The words nan and inf do parse and fail the line, as does
    // 1e39, which overflows a float. Nothing after the third number is looked at.
    if (!v) continue;
    if (!std::isfinite(*v))
      return Err{CubeLutError{
          cube_error::MalformedRow{number, std::string(line), "non-finite value `" + std::string(*token) + "`"}}};
    row[found++] = *v;
  }
  if (found < 3)
    return Err{CubeLutError{
        cube_error::MalformedRow{number, std::string(line), "expected three floats, found " + std::to_string(found)}}};
  return row;
}

std::string upper_ascii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return o;
}

}  // namespace

Result<CubeLut, CubeLutError> parse_cube_lut(std::string_view text) {
  CubeLut lut;
  std::optional<std::uint32_t> size_1d, size_3d;
  bool reserved = false;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Blank and comment lines count too, so the numbers in error texts match the file's own lines,
    // from 1.
    ++number;
    const std::string_view line = trim_unicode_space(raw);
    if (line.empty() || line[0] == '#') continue;
    Tokens tokens{line};
    // A trimmed line that is not empty holds at least one token, so the dereference is valid.
    const std::string_view token = *tokens.next();
    const std::string keyword = upper_ascii(token);
    if (keyword == "TITLE") {
      std::string_view title = trim_unicode_space(tokens.rest);
      // Quotes are removed only as a pair; the size check keeps a lone quote from serving as both
      // ends.
      if (title.size() > 1 && title.front() == '"' && title.back() == '"') title = title.substr(1, title.size() - 2);
      lut.title = title.empty() ? std::nullopt : std::optional<std::string>(title);
    } else if (keyword == "LUT_1D_SIZE" || keyword == "LUT_3D_SIZE") {
      auto v = parse_cube_size_value(line, token, number);
      if (!v.ok()) return Err{std::move(v).error()};
      const bool cube = keyword == "LUT_3D_SIZE";
      const std::uint32_t max = cube ? 65 : 65536;
      // At the upper limits a cube has 65 x 65 x 65 = 274625 rows and a 1D table 65536. A repeated
      // header of the same kind replaces the earlier size.
      if (*v < 2 || *v > max) return Err{CubeLutError{cube_error::SizeOutOfRange{*v, 2, max}}};
      (cube ? size_3d : size_1d) = *v;
    } else if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      auto row = parse_cube_triplet(line, number);
      if (!row.ok()) return Err{std::move(row).error()};
      (keyword == "DOMAIN_MIN" ? lut.domain_min : lut.domain_max) = *row;
    } else {
      auto row = parse_cube_triplet(line, number);
      if (!row.ok()) return Err{std::move(row).error()};
      const std::uint64_t count = lut.rows.size();
      // Rows may come before the size header. They have no limit yet, and the count after the loop
      // judges them.
      const std::optional<std::uint64_t> limit =
          size_3d   ? std::optional<std::uint64_t>(std::uint64_t(*size_3d) * *size_3d * *size_3d)
          : size_1d ? std::optional<std::uint64_t>(*size_1d)
                    : std::nullopt;
      if (limit && count == *limit) return Err{CubeLutError{cube_error::TooManyRows{*limit, count + 1}}};
      if (!reserved && limit) lut.rows.reserve(std::size_t(*limit));
      reserved = true;
      lut.rows.push_back(*row);
    }
  }
  // The loop lets both headers through in either order, so the conflict has to be caught here,
  // before the kind is chosen.
  if (size_1d && size_3d) return Err{CubeLutError{cube_error::ConflictingSizes{}}};
  if (!size_1d && !size_3d) return Err{CubeLutError{cube_error::MissingSize{}}};
  lut.kind = size_3d ? CubeLutKind::Cube3d : CubeLutKind::Lut1d;
  lut.size = size_3d ? *size_3d : *size_1d;
  const std::uint64_t expected = size_3d ? std::uint64_t(*size_3d) * *size_3d * *size_3d : std::uint64_t(*size_1d);
  if (lut.rows.size() != expected) return Err{CubeLutError{cube_error::TooFewRows{expected, lut.rows.size()}}};
  return lut;
}

std::string format_cube_lut_error(const CubeLutError& error) {
  using namespace cube_error;
  const auto n = [](auto v) { return std::to_string(v); };
  // The last branch, for too many rows, has no type test, so a new error type needs its own branch
  // ahead of it.
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Io>)
          return "Couldn't read LUT file: " + e.reason;
        else if constexpr (std::is_same_v<E, MissingSize>)
          return "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header.";
        else if constexpr (std::is_same_v<E, ConflictingSizes>)
          return "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE \u2014 only one is allowed.";
        else if constexpr (std::is_same_v<E, SizeOutOfRange>)
          return "LUT size " + n(e.value) + " is out of the supported range (" + n(e.min) + " to " + n(e.max) + ").";
        else if constexpr (std::is_same_v<E, MalformedRow>)
          return "LUT data row at line " + n(e.line) + " is malformed: " + e.reason + " (" + e.text + ")";
        else if constexpr (std::is_same_v<E, MalformedHeader>)
          return "LUT header at line " + n(e.line) + " is malformed: " + e.reason + " (" + e.text + ")";
        else if constexpr (std::is_same_v<E, TooFewRows>)
          return "LUT file ended early \u2014 expected " + n(e.expected) + " data rows, found " + n(e.found) + ".";
        else
          return "LUT file has more data rows than its size header allows \u2014 expected " + n(e.expected) +
                 ", found at least " + n(e.found) + ".";
      },
      error);
}

// The descriptor is read from its current position and is not closed here, which leaves closing to
// the caller. The path only labels the errors.
Result<CubeLut, CubeLutError> load_cube_lut_file(int fd, const std::string& path) {
  const auto io = [&](const std::string& why) { return Err{CubeLutError{cube_error::Io{path + ": " + why}}}; };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return io("not a regular file");
  if (std::uint64_t(st.st_size) > kCubeFileLimit)
    return io("file is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kCubeFileLimit) +
              " a LUT file may have");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal can interrupt the read before data arrives; that is retried, not reported.
      if (errno == EINTR) continue;
      return io(std::strerror(errno));
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (text.size() + std::size_t(got) > kCubeFileLimit)
      return io("file is more than the " + std::to_string(kCubeFileLimit) + " bytes a LUT file may have");
    text.append(buffer, std::size_t(got));
  }
  // Text that the conversion would alter is refused rather than parsed in its altered form.
  if (to_valid_utf8(text) != text) return io("stream did not contain valid UTF-8");
  return parse_cube_lut(text);
}

}  // namespace qv::effects
