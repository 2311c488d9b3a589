/*
 * Walks JSON text in place with one cursor, i_, over the n_ bytes at s_, and decodes strings and
 * numbers or skips whole values as the caller asks. A container is read in document order:
 * next_element or next_key tells whether another item follows, colon stands between key and value,
 * and end_seq, end_map or the close_ pair take the bracket. A failing method stores its error in
 * err_ and returns false, which callers pass on. Line and column are worked out from the cursor
 * only then, so where i_ stands at a failure decides what is reported. Decoded strings share
 * scratch_, and ignore_value keeps its open containers in frames_.
 */
#include "json/text_reader.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/messages.hpp"

namespace qv::json {
namespace {

// Takes an int so that the -1 standing for the end of the text can be tested directly and is
// simply not a digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: controls, quote, backslash.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Multiplying by a byte value repeats it in all eight bytes: ones * 0x30 is 0x3030303030303030.
constexpr std::uint64_t ones = 0x0101010101010101ull;

// Copies the bytes because p need not be aligned; the caller must have eight readable bytes at p.
std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The first of a word's eight bytes, in text order, with a bit set in `marks` (not zero).
inline std::size_t first_marked(std::uint64_t marks) {
  // Counting zeros from the low end finds the earliest text byte only where the first byte in
  // memory is the lowest one. A lowest set bit 20, for example, means byte 2.
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// Bit k is the top bit of byte k. A comparison result thus becomes a mask of matches, and raw text
// becomes a mask of its bytes above 0x7f.
std::uint32_t marks(__m128i bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); }

// Steps over a string's plain bytes to the first control, quote or backslash (or the end),
// sixteen at a time while sixteen remain; `ascii` is cleared at the first byte above 0x7f,
// which also ends a block while the string is ASCII so far.
[[gnu::always_inline]] inline const char* skip_plain(const char* p, const char* e, bool& ascii) {
  // The control test needs 0x1f because the minimum of a byte and 0x1f equals the byte exactly
  // when it is at most 0x1f, compared as unsigned.
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
  for (;;) {
    for (; e - p >= 16; p += 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, slash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));
      // Bytes above 0x7f count as stops only while `ascii` holds. After the first one has cleared
      // the flag, text in other scripts runs through in full blocks.
      if (const std::uint32_t stops = marks(ends) | (ascii ? marks(w) : 0)) {
        p += std::countr_zero(stops);
        break;
      }
    }
    // Reached on the byte that stopped a block, or with fewer than sixteen bytes left. A byte that
    // is merely non-ASCII clears the flag and the loop goes back to blocks.
    if (p == e || needs_escape(static_cast<unsigned char>(*p))) return p;
    if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
    ++p;
  }
}

constexpr std::uint64_t pow10_u64[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many of the eight bytes, from the first, are digits (0 to 8), with their number in `v`.
// Carries and borrows between bytes only ever run from a non-digit to later bytes.
inline int leading_digits(std::uint64_t w, std::uint64_t& v) {
  const std::uint64_t nibbles = ones * 0xf0, threes = ones * 0x30;
  // A digit has high nibble 3 and keeps it when 6 is added: '9' is 0x39 and gives 0x3f, while ':'
  // is 0x3a and gives 0x40. Bits left after both tests mark non-digits.
  const std::uint64_t others = ((w & nibbles) ^ threes) | (((w + ones * 0x06) & nibbles) ^ threes);
  const int n = others ? static_cast<int>(first_marked(others)) : 8;
  // Must return before the shift below, which would otherwise be by 64 bits, undefined for a
  // 64-bit word.
  if (n == 0) {
    v = 0;
    return 0;
  }
  // The digits moved to the word's end, behind zeros: the same number, eight digits long.
  std::uint64_t d = (w - threes) << (8 * (8 - n));
  // Neighbours are joined in three steps: "12345678" becomes 12, 34, 56, 78, then 1234 and 5678,
  // then 12345678. Each mask drops the lanes already merged into the one before them.
  d = (d * 10 + (d >> 8)) & 0x00ff00ff00ff00ffull;
  d = (d * 100 + (d >> 16)) & 0x0000ffff0000ffffull;
  v = (d * 10000 + (d >> 32)) & 0xffffffffull;
  return n;
}

int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point must not be a surrogate or exceed U+10FFFF; parse_escape sorts those out first.
// U+00E9, for example, becomes the bytes 0xc3 0xa9.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    // Only the second byte has a range that depends on the first. The narrowed limits shut out
    // overlong forms after 0xe0 and 0xf0, surrogates after 0xed, and values above U+10FFFF after
    // 0xf4.
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    // Checked before the following bytes are looked at, so a sequence cut off by the end of the
    // text is refused without reading past it.
    if (e - p < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k < len; ++k)
      if (p[k] < 0x80 || p[k] > 0xbf) return false;
    p += len;
  }
  return true;
}

}  // namespace

// Returns the next non-blank byte as 0 to 255 and leaves the cursor on it, not past it. At the end
// of the text it returns -1 with i_ equal to n_.
int TextReader::skip_blanks() {
  const char* p = s_ + i_;
  const char* const e = s_ + n_;
  for (;;) {
    // Indented text: a line break, then runs of spaces sixteen at a time, up to the first other
    // byte.
    if (p < e && *p == '\n') ++p;
    for (const __m128i space = _mm_set1_epi8(' '); e - p >= 16; p += 16)
      if (const std::uint32_t others =
              ~marks(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space)) & 0xffff) {
        // The lowest set bit is the offset of the first byte that is not a space. The mask to
        // sixteen bits matters because the inversion also sets the upper half of the word.
        p += std::countr_zero(others);
        break;
      }
    while (p < e && *p == ' ') ++p;
    if (p == e) break;
    const char c = *p;
    if (c != '\n' && c != '\t' && c != '\r') {
      i_ = static_cast<std::size_t>(p - s_);
      return static_cast<unsigned char>(c);
    }
    ++p;
  }
  i_ = n_;
  return -1;
}

TextReader::Position TextReader::position_of(std::size_t index) const {
  Position pos{1, 0};
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// For errors noticed after the offending byte was consumed: the column then already counts that
// byte.
bool TextReader::fail(std::string_view message) {
  const Position p = position_of(i_);
  err_ = JsonError{std::string(message), p.line, p.column};
  return false;
}

// For errors noticed by looking ahead: the offending byte is still unread, so one is added to
// count it, held to n_ at the end of the text.
bool TextReader::fail_peek(std::string_view message) {
  const Position p = position_of(std::min(n_, i_ + 1));
  err_ = JsonError{std::string(message), p.line, p.column};
  return false;
}

bool TextReader::fail_with(JsonError e) {
  err_ = std::move(e);
  return false;
}

void TextReader::fix_position(JsonError& e) const {
  if (e.line != 0) return;
  const Position p = position_of(i_);
  e.line = p.line;
  e.column = p.column;
}

// The caller has already consumed the first letter and passes the remaining ones. A mismatching
// byte is consumed too, so the error's column includes it.
bool TextReader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    const int c = next();
    if (c < 0) return fail("EOF while parsing a value");
    if (c != static_cast<unsigned char>(*rest)) return fail("expected ident");
  }
  return true;
}

// The cursor must be on the first digit, with a minus sign already consumed when `positive` is
// false; out.start then steps back to include the sign.
bool TextReader::parse_number(bool positive, TextNumber& out) {
  const std::size_t start = positive ? i_ : i_ - 1;
  const char* p = s_ + i_;
  const char* const e = s_ + n_;
  if (p == e) return fail("EOF while parsing a value");
  std::uint64_t sig = 0;
  bool overflowed = false;
  if (*p == '0') {
    ++p;
    // A leading zero must be the whole integer part, so "01" is refused while "0", "0.5" and "0e1"
    // go on.
    if (p < e && is_digit(*p)) return fail_peek_at(p, "invalid number");
  } else if (is_digit(*p)) {
    // Nineteen digits always fit; past them each one is checked. (Integer parts are mostly too
    // short to gain from words.)
    const char* const sure = p + std::min<std::ptrdiff_t>(19, e - p);
    while (p < sure && is_digit(*p)) sig = sig * 10 + static_cast<std::uint64_t>(*p++ - '0');
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; p < e && is_digit(*p); ++p) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      // The limit is 18446744073709551615: after 1844674407370955161 a further 5 still fits and a
      // 6 does not. Once over, `sig` stays as it is and the remaining digits are only stepped
      // over.
      if (!overflowed && (sig > max / 10 || (sig == max / 10 && d > max % 10))) overflowed = true;
      if (!overflowed) sig = sig * 10 + d;
    }
  } else {
    return fail_at(p + 1, "invalid number");
  }
  // parse_float resumes from i_, so the cursor has to stand at the end of the integer part before
  // either call.
  i_ = static_cast<std::size_t>(p - s_);
  if (p < e && (*p == '.' || *p == 'e' || *p == 'E')) return parse_float(positive, start, sig, overflowed, out);
  if (overflowed) return parse_float(positive, start, sig, overflowed, out);
  out.start = start;
  out.end = i_;
  if (positive) {
    out.kind = TextNumber::Kind::U64;
    out.u = sig;
    return true;
  }
  // A negative integer that fits i64 stays signed; "-0" and anything below i64 become floats.
  if (sig == 0 || sig > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    out.kind = TextNumber::Kind::F64;
    // Negating after the conversion turns "-0" into negative zero, a sign that an integer could
    // not hold.
    out.f = -static_cast<double>(sig);
    return true;
  }
  out.kind = TextNumber::Kind::I64;
  // Negated as unsigned, so that 2^63 becomes the lowest i64 without a signed overflow on the way.
  out.i = static_cast<std::int64_t>(0 - sig);
  return true;
}

namespace {

// Powers of ten that doubles hold exactly.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Up to nineteen digits times an exact power of ten, rounded once in the 64-bit significand of
// x87's long double and then to double: correct unless the wide result lies within one of its
// units of halfway between two doubles, where the caller falls back to the exact conversion.
bool wide_quotient(std::uint64_t sig, long exp10, double& out) {
  if constexpr (std::numeric_limits<long double>::digits != 64 || std::endian::native != std::endian::little) {
    return false;
  } else {
    // The exponent must lie within -22 to 22, which the caller checks before calling; outside it
    // the index would leave the table.
    const long double p = exact_pow10[exp10 < 0 ? -exp10 : exp10];
    const long double wide = exp10 < 0 ? static_cast<long double>(sig) / p : static_cast<long double>(sig) * p;
    std::uint64_t bits;  // the significand, stored first with its leading bit
    std::memcpy(&bits, &wide, sizeof bits);
    const std::uint64_t below = bits & 0x7ff;  // the 11 bits a double drops
    // Of the 2048 values the dropped bits can take, 0x400 is exactly halfway. The wide result
    // carries a rounding error of its own, so at 0x3ff and 0x401 the true value's side is also
    // unknown.
    if (below >= 0x3ff && below <= 0x401) return false;
    out = static_cast<double>(wide);
    return true;
  }
}

}  // namespace

// Takes over after the integer part. For "12.5e3" `sig` grows from 12 to 125 with exp10 at -1; the
// exponent makes that 2, and 125 * 100 gives 12500.
bool TextReader::parse_float(bool positive, std::size_t start, std::uint64_t significand, bool overflowed,
                             TextNumber& out) {
  // Digits are gathered into `sig` while they fit, with `exp10` placing the decimal point;
  // short numbers then convert exactly with one multiplication or division, others by the
  // library's correctly rounded conversion of the whole text.
  const char* p = s_ + i_;
  const char* const e = s_ + n_;
  // Leaves out the minus sign: the fallback conversion sees digits only, and the sign is applied
  // once at the end.
  const char* const digits_start = s_ + (positive ? start : start + 1);
  std::uint64_t sig = significand;
  bool exact = !overflowed;
  long exp10 = 0;
  bool zero = significand == 0 && !overflowed;
  // Decimal magnitude of the first significant digit, to tell overflow from underflow; while
  // the integer digits fit, it is also their count (JSON has no leading zeros).
  long magnitude = *digits_start != '0' ? static_cast<long>(p - digits_start) : 0;
  int digits = static_cast<int>(magnitude);
  if (p < e && *p == '.') {
    ++p;
    const char* const first = p;
    if (magnitude == 0) {
      // After a zero integer part, the fraction's leading zeros lower the magnitude.
      while (p < e && *p == '0') ++p;
      // In "0.00012" the three zeros bring both counters to -3. The digits 12 then lower exp10 to
      // -5, and the value is 12 / 100000.
      magnitude -= p - first;
      exp10 -= p - first;
      zero = !(p < e && is_digit(*p));
    }
    // A word at a time while its digits still fit the significand.
    for (std::uint64_t v; exact && e - p >= 8;) {
      const int n = leading_digits(load_word(p), v);
      // Nineteen digits always fit 64 bits. A word that would go beyond is not taken whole; the
      // loop below adds its digits singly up to the limit.
      if (digits + n > 19) break;
      sig = sig * pow10_u64[n] + v;
      digits += n;
      exp10 -= n;
      p += n;
      if (n < 8) break;
    }
    for (; p < e && is_digit(*p); ++p) {
      // Digits that no longer fit are still stepped over, because p must reach the end of the
      // number for the library conversion.
      if (!exact) continue;
      if (digits >= 19) {
        exact = false;
        continue;
      }
      sig = sig * 10 + static_cast<std::uint64_t>(*p - '0');
      ++digits;
      --exp10;
    }
    // At least one digit must follow the point, so "1." fails here.
    if (p == first) return fail_peek_at(p, p == e ? "EOF while parsing a value" : "invalid number");
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool positive_exp = true;
    if (p < e && *p == '+') {
      ++p;
    } else if (p < e && *p == '-') {
      ++p;
      positive_exp = false;
    }
    if (p == e) return fail_at(p, "EOF while parsing a value");
    if (!is_digit(*p)) return fail_at(p + 1, "invalid number");
    long exp = *p++ - '0';
    for (; p < e && is_digit(*p); ++p) {
      // The exponent stops growing once it reaches a billion. With a nonzero number and a positive
      // exponent, a further digit is an error; otherwise the remaining digits are stepped over.
      if (exp < 1000000000L) {
        exp = exp * 10 + (*p - '0');
      } else if (!zero && positive_exp) {
        return fail_at(p + 1, "number out of range");
      }
    }
    magnitude += positive_exp ? exp : -exp;
    exp10 += positive_exp ? exp : -exp;
  }
  i_ = static_cast<std::size_t>(p - s_);
  double value = 0;
  // Zero is settled before any scaling, so "0e999999" reads as 0 and not as out of range.
  if (zero) {
    value = 0.0;
  } else if (exact && sig <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    // Up to 2^53 the significand is exact as a double, and so is the power of ten, so the single
    // operation below rounds only once.
    value = static_cast<double>(sig);
    value = exp10 < 0 ? value / exact_pow10[-exp10] : value * exact_pow10[exp10];
  } else if (exact && exp10 >= -22 && exp10 <= 22 && wide_quotient(sig, exp10, value)) {
  } else {
    const auto res = std::from_chars(digits_start, p, value);
    if (res.ec == std::errc::result_out_of_range) {
      // The library reports too large and too small alike. "1e400" has magnitude 401 and fails,
      // while "1e-400" has -399 and becomes zero.
      if (magnitude > 0) return fail("number out of range");
      value = 0.0;
    } else if (std::isinf(value)) {
      return fail("number out of range");
    }
  }
  out.kind = TextNumber::Kind::F64;
  out.f = positive ? value : -value;
  out.start = start;
  out.end = i_;
  return true;
}

bool TextReader::decode_hex(std::uint16_t& n) {
  if (n_ - i_ < 4) {
    i_ = n_;
    return fail("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_val(static_cast<unsigned char>(s_[i_ + k]));
    if (h < 0) ok = false;
    v = (v << 4) | (h & 0xf);
  }
  i_ += 4;
  if (!ok) return fail("invalid escape");
  n = static_cast<std::uint16_t>(v);
  return true;
}

// Expects the backslash to be consumed already and appends the decoded character to `scratch` as
// UTF-8.
bool TextReader::parse_escape(std::string& scratch) {
  const int c = next();
  if (c < 0) return fail("EOF while parsing a string");
  switch (c) {
    case '"':
      scratch += '"';
      return true;
    case '\\':
      scratch += '\\';
      return true;
    case '/':
      scratch += '/';
      return true;
    case 'b':
      scratch += '\b';
      return true;
    case 'f':
      scratch += '\f';
      return true;
    case 'n':
      scratch += '\n';
      return true;
    case 'r':
      scratch += '\r';
      return true;
    case 't':
      scratch += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint16_t n1;
  if (!decode_hex(n1)) return false;
  // The second half of a surrogate pair cannot come first, so it is refused before any pairing is
  // tried.
  if (n1 >= 0xdc00 && n1 <= 0xdfff) return fail("lone leading surrogate in hex escape");
  if (n1 < 0xd800 || n1 > 0xdbff) {
    push_utf8(scratch, n1);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char want : {'\\', 'u'}) {
    const int p = peek();
    if (p < 0) return fail("EOF while parsing a string");
    // Consumed before the comparison, so that the error's column counts the byte that did not
    // match.
    eat();
    if (p != want) return fail("unexpected end of hex escape");
  }
  std::uint16_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xdc00 || n2 > 0xdfff) return fail("lone leading surrogate in hex escape");
  push_utf8(scratch, ((static_cast<std::uint32_t>(n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  return true;
}

// Starts just after the opening quote. Without escapes `out` points straight into the text; with
// them it points into scratch_, and then lasts only until another string with escapes is read.
// Callers must use or copy it before that.
bool TextReader::parse_str(std::string_view& out) {
  const char* p = s_ + i_;
  const char* const e = s_ + n_;
  const char* start = p;
  bool copied = false;
  bool ascii = true;
  for (;;) {
    p = skip_plain(p, e, ascii);
    if (p == e) return fail_at(p, "EOF while parsing a string");
    if (*p == '"') {
      std::string_view result;
      if (!copied) {
        result = std::string_view(start, static_cast<std::size_t>(p - start));
      } else {
        scratch_.append(start, p);
        result = scratch_;
      }
      i_ = static_cast<std::size_t>(p + 1 - s_);
      // Runs only if a byte above 0x7f was seen, since escapes add nothing but well-formed UTF-8.
      // The cursor is already past the closing quote, and that is where the error is placed.
      if (!ascii && !valid_utf8(result)) return fail("invalid unicode code point");
      out = result;
      return true;
    }
    if (*p == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      // Copies the plain run before each escape; the next run starts right after it. For a\nb the
      // buffer receives "a", the decoded line break, and finally "b" at the closing quote.
      scratch_.append(start, p);
      i_ = static_cast<std::size_t>(p + 1 - s_);
      if (!parse_escape(scratch_)) return false;
      p = start = s_ + i_;
      continue;
    }
    return fail_at(p + 1, "control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool TextReader::ignore_str() {
  bool ascii = true;  // a skipped string's UTF-8 is not judged
  for (;;) {
    i_ = static_cast<std::size_t>(skip_plain(s_ + i_, s_ + n_, ascii) - s_);
    if (i_ == n_) return fail("EOF while parsing a string");
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++i_;
    const int e = next();
    if (e < 0) return fail("EOF while parsing a string");
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t n;
        if (!decode_hex(n)) return false;
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
}

// Checks the grammar only, after any minus sign has been consumed. No value is computed, so
// "1e999" is skipped where parse_number would report it as out of range.
bool TextReader::ignore_number() {
  const int c = i_ < n_ ? next() : 0;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail("invalid number");
  }
  int p = peek();
  if (p == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return fail_peek("invalid number");
    p = peek();
  }
  if (p == 'e' || p == 'E') {
    eat();
    p = peek();
    if (p == '+' || p == '-') eat();
    const int d = i_ < n_ ? next() : 0;
    if (!is_digit(d)) return fail("invalid number");
    while (is_digit(peek())) eat();
  }
  return true;
}

// Each outer round takes one value's start, and the inner loop what follows it. `enclosing` is the
// innermost open container and frames_ holds those around it. For [[1]] the second bracket moves
// the first into frames_; after the 1, the inner loop closes both and returns.
bool TextReader::ignore_value() {
  // Frames of the arrays and objects entered, innermost last; no recursion, no depth count.
  frames_.clear();
  char enclosing = 0;
  int open = 0;  // levels entered, judged only inside a tentative read (buffered content counts them)
  for (;;) {
    const int c = skip_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_number()) return false;
        break;
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        // The level is counted before it is entered: with remaining_ at 3, two nested containers
        // pass and the third fails. Closing one gives its level back.
        if (tentative_ && ++open >= remaining_) return fail_peek(depth_exceeded);
        if (enclosing) frames_ += enclosing;
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_number()) return false;
          break;
        }
        return fail_peek("expected value");
    }
    bool accept_comma;
    if (frame) {
      // A container just opened may close at once but may not start with a comma.
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    } else {
      return true;
    }
    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        --open;
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        // A closed container is itself a finished value of the one around it, so the same choice
        // between comma and bracket is made again there.
        continue;
      }
      if (d < 0) return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      // An object's key and colon are taken here so that the outer loop always begins at a value.
      // After a trailing comma the closing brace lands here and fails as a key that is not a
      // string.
      const int k = skip_ws();
      if (k < 0) return fail_peek("EOF while parsing an object");
      if (k != '"') return fail_peek("key must be a string");
      eat();
      if (!ignore_str()) return false;
      const int colon = skip_ws();
      if (colon < 0) return fail_peek("EOF while parsing an object");
      if (colon != ':') return fail_peek("expected `:`");
      eat();
    }
    enclosing = frame;
  }
}

// `first` must be true for a container just opened and is cleared by its first item; from then on
// a comma is required. The closing bracket is seen but left unread for end_seq or end_map, and on
// success with `has` set `c` is the item's first byte.
bool TextReader::next_item(bool& first, bool& has, char close, std::string_view expected, std::string_view eof,
                           int& c) {
  c = skip_ws();
  if (c == close) {
    has = false;
    return true;
  }
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(expected);
    first = false;
  } else {
    return fail_peek(eof);
  }
  // Only reachable after a comma, because a bracket without one has already returned above.
  if (c == close) return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  has = true;
  return true;
}

bool TextReader::next_element(bool& first, bool& has) {
  int c;
  return next_item(first, has, ']', "expected `,` or `]`", "EOF while parsing a list", c);
}

// Leaves the cursor on the key's opening quote, which the caller has to consume before parse_str.
bool TextReader::next_key(bool& first, bool& has) {
  int c;
  if (!next_item(first, has, '}', "expected `,` or `}`", "EOF while parsing an object", c)) return false;
  if (has && c != '"') return fail_peek("key must be a string");
  return true;
}

// Yields the name's position in `names`. The decoded text is compared, so a name spelled with
// escapes matches too; `out` is written only on a match.
bool TextReader::parse_variant_name(std::span<const std::string_view> names, int& out) {
  const int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '"') return fail_invalid_type("variant identifier");
  eat();
  std::string_view s;
  if (!parse_str(s)) return false;
  const auto it = std::find(names.begin(), names.end(), s);
  if (it == names.end()) {
    JsonError e = unknown_variant(s, names);
    fix_position(e);
    return fail_with(std::move(e));
  }
  out = static_cast<int>(it - names.begin());
  return true;
}

bool TextReader::colon() {
  const int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Called when no more elements are wanted, so a comma here means either a stray one or surplus
// elements. It is consumed first so that the error points at what follows it.
bool TextReader::end_seq() {
  const int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return skip_ws() == ']' ? fail_peek("trailing comma") : fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool TextReader::end_map() {
  const int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

// `ok` tells whether the contents were read. An error without a position is taken out first, since
// end_seq may overwrite err_, and gets its position after the bracket is consumed if it is there.
// Whatever end_seq itself reports is dropped in favour of the first error.
bool TextReader::close_seq(bool ok) {
  if (ok) return end_seq();
  JsonError e = take_error();
  if (e.line == 0) {
    end_seq();
    fix_position(e);
  }
  return fail_with(std::move(e));
}

// Does for objects what close_seq does for arrays: if reading {"a":1} fails without a position
// just before the brace, the error is placed at column 7, after it.
bool TextReader::close_map(bool ok) {
  if (ok) return end_map();
  JsonError e = take_error();
  if (e.line == 0) {
    end_map();
    fix_position(e);
  }
  return fail_with(std::move(e));
}

// To be called after the outermost value; only blanks may remain.
bool TextReader::end() {
  if (skip_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

// Returns false in every case, with the cursor expected on the value's first byte. A scalar is
// read in full so the message can quote it, and if it is malformed its own syntax error is
// reported instead of the type mismatch.
bool TextReader::fail_invalid_type(std::string_view expected) {
  JsonError e;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      e = invalid_type(found_null, expected);
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      e = invalid_type(found_bool(true), expected);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      e = invalid_type(found_bool(false), expected);
      break;
    case '"': {
      eat();
      std::string_view s;
      if (!parse_str(s)) return false;
      e = invalid_type(found_string(s), expected);
      break;
    }
    case '[':
      // Arrays and objects are named by kind alone and not entered, so the position stays in front
      // of the bracket.
      e = invalid_type(found_seq, expected);
      break;
    case '{':
      e = invalid_type(found_map, expected);
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      TextNumber n;
      if (c == '-') eat();
      if (!parse_number(c != '-', n)) return false;
      switch (n.kind) {
        case TextNumber::Kind::U64:
          e = invalid_type(found_u64(n.u), expected);
          break;
        case TextNumber::Kind::I64:
          e = invalid_type(found_i64(n.i), expected);
          break;
        case TextNumber::Kind::F64:
          e = invalid_type(found_f64(n.f), expected);
          break;
      }
    }
  }
  // After a scalar the cursor stands behind it, so the error is placed at the scalar's end.
  fix_position(e);
  return fail_with(std::move(e));
}

}  // namespace qv::json
