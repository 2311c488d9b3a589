#include "json/number_format.hpp"

#include <charconv>
#include <cmath>

namespace qv::json {
namespace {

// Lays out the shortest digits of a finite, non-zero value. `max_kk` and `min_kk` are the
// width's thresholds for plain notation (value < 10^max_kk, value >= 10^(min_kk)).
template <class F>
void append_shortest(std::string& out, F f, int max_kk, int min_kk) {
  if (std::signbit(f)) out += '-';
  if (f == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  // buf holds d[.ddd]e±xx
  char digits[32];
  int length = 0;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[length++] = *p;
  int exp = 0;
  bool neg_exp = false;
  ++p;  // 'e'
  if (*p == '-' || *p == '+') neg_exp = *p++ == '-';
  for (; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (neg_exp) exp = -exp;
  const int kk = exp + 1;     // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;  // v = digits * 10^k
  if (0 <= k && kk <= max_kk) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(kk - length), '0');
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
