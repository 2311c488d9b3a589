/*
 * Compares the exact text of log lines built from fixed times, so the results do not depend on the
 * clock. format_line is tested as a whole for layout, raw bytes and colour, while rfc3339_micros
 * and the Field constructors, which supply the time and value text, are tested alone at their edge
 * cases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <regex>
#include <string>

#include "logging/logging_format.hpp"

namespace qv::log {
namespace {

using namespace std::chrono;

system_clock::time_point at_micros(std::int64_t us) { return system_clock::time_point(microseconds(us)); }

// 2025-03-07T14:05:09.123456Z
const auto kSample = at_micros(1741356309123456);

// Level names are right-aligned to five characters, hence the extra space before WARN and INFO. A
// value with a space, such as /a b, is printed without quotes.
TEST(LogLine, FormatsTimeLevelTargetMessageAndFields) {
  struct Case {
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {Level::Error, "2025-03-07T14:05:09.123456Z ERROR quorvane::startup: logging initialised log_dir=/a b count=3\n"},
      {Level::Warn, "2025-03-07T14:05:09.123456Z  WARN quorvane::startup: logging initialised log_dir=/a b count=3\n"},
      {Level::Info, "2025-03-07T14:05:09.123456Z  INFO quorvane::startup: logging initialised log_dir=/a b count=3\n"},
      {Level::Debug, "2025-03-07T14:05:09.123456Z DEBUG quorvane::startup: logging initialised log_dir=/a b count=3\n"},
      {Level::Trace, "2025-03-07T14:05:09.123456Z TRACE quorvane::startup: logging initialised log_dir=/a b count=3\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line(kSample, c.level, "quorvane::startup", "logging initialised",
                          {{"log_dir", "/a b"}, {"count", 3}}, false),
              c.expected);
}

// Times before 1970 must round down to the second: -1 microsecond is 23:59:59 of the day before
// plus 999999, not a negative fraction. Small fractions keep their zeros, so 7 becomes 000007.
TEST(LogLine, TimesInUtcWithSixFractionalDigits) {
  struct Case {
    std::int64_t micros;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1741356309000007, "2025-03-07T14:05:09.000007Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {951782400000000, "2000-02-29T00:00:00.000000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_micros(at_micros(c.micros)), c.text);
}

// The bytes include NUL and newline. The string_view carries the length, so NUL does not cut the
// value short, and a newline inside a message stays as it is.
TEST(LogLine, KeepsEveryByteOfMessagesAndValues) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  auto line = format_line(kSample, Level::Info, "t", bytes, {{"raw", std::string_view(bytes)}}, false);
  EXPECT_EQ(line, "2025-03-07T14:05:09.123456Z  INFO t: " + bytes + " raw=" + bytes + "\n");
}

// Removing the colour sequences must give back the plain line byte for byte, so colour may not
// alter spacing or text.
TEST(LogLine, ColourOnlyAddsEscapes) {
  auto plain = format_line(kSample, Level::Warn, "quorvane::x", "m", {{"k", "v"}}, false);
  auto coloured = format_line(kSample, Level::Warn, "quorvane::x", "m", {{"k", "v"}}, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  ASSERT_NE(coloured.find("\x1b["), std::string::npos);
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
}

// Whole doubles lose their fraction, an empty optional prints None, and the unsigned value is too
// large for 32 bits, which would show a narrowing conversion.
TEST(LogField, ValuesPrintAsGiven) {
  struct Case {
    Field field;
    const char* value;
  };
  const Case cases[] = {
      {{"f", 1.5}, "1.5"},
      {{"f", 1.0}, "1"},
      {{"f", 0.1}, "0.1"},
      {{"f", std::nan("")}, "NaN"},
      {{"b", true}, "true"},
      {{"n", -7}, "-7"},
      {{"u", 1095233437695ull}, "1095233437695"},
      {{"o", std::optional<int>()}, "None"},
      {{"o", std::optional<std::string>("x")}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field.value, c.value);
}

}  // namespace
}  // namespace qv::log
