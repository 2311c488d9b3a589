#include "json/number_format.hpp"

#include <fmt/format.h>

#include <algorithm>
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
  // Laid out in a buffer first, for one append; the longest form has 24 characters.
  char buf[48];
  char* p = buf;
  if (std::signbit(f)) *p++ = '-';
  if (f == 0) {
    out.append(buf, p).append("0.0");
    return;
  }
  const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(f));
  char digits[24];
  const int length = int(std::to_chars(digits, digits + sizeof digits, dec.significand).ptr - digits);
  const int k = dec.exponent;  // v = digits * 10^k
  const int kk = k + length;   // 10^(kk-1) <= v < 10^kk
  auto put = [&p](const char* from, int n) { p = std::copy(from, from + n, p); };
  if (0 <= k && kk <= max_kk) {
    put(digits, length);
    p = std::fill_n(p, k, '0');
    put(".0", 2);
  } else if (0 < kk && kk <= max_kk) {
    put(digits, kk);
    *p++ = '.';
    put(digits + kk, length - kk);
  } else if (min_kk < kk && kk <= 0) {
    put("0.", 2);
    p = std::fill_n(p, -kk, '0');
    put(digits, length);
  } else {
    *p++ = digits[0];
    if (length > 1) {
      *p++ = '.';
      put(digits + 1, length - 1);
    }
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, kk - 1).ptr;
  }
  out.append(buf, p);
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
