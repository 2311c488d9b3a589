#include "json/number_format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace qv::json {
namespace {

// Lays out the shortest digits of a finite value (Dragonbox gives them as an integer and a
// power of ten, the same digits as std::to_chars' shortest form without printing and reading
// them back). `max_kk` and `min_kk` are the width's thresholds for plain notation
// (value < 10^max_kk, value >= 10^(min_kk)).
template <class F>
void append_shortest(std::string& out, F f, int max_kk, int min_kk) {
  if (std::signbit(f)) out += '-';
  if (f == 0) {
    out += "0.0";
    return;
  }
  const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(f));
  char digits[24];
  const int length = int(std::to_chars(digits, digits + sizeof digits, dec.significand).ptr - digits);
  const int k = dec.exponent;  // v = digits * 10^k
  const int kk = k + length;   // 10^(kk-1) <= v < 10^kk
  if (0 <= k && kk <= max_kk) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_kk) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (min_kk < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

}  // namespace

void append_f64(std::string& out, double d) { append_shortest(out, d, 16, -5); }
void append_f32(std::string& out, float f) { append_shortest(out, f, 13, -6); }

std::string display_f64(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace qv::json
