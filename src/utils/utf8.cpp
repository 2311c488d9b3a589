/*
 * Checks, repairs and walks UTF-8 text, and trims Unicode white space from it. The repairing and
 * the checking function apply the same strict rules, one replacing what fails and the other
 * describing the first fault. Counting and trimming step through the text with a lenient decoder
 * that reports no errors, taking its returned length as the distance to the next code point.
 */
#include "utils/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qv {

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a lone continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid && len > 1) {
      // The shift leaves just the lead byte's payload bits. For E2 82 AC the mask is 0x0F: 2, then
      // 0x82, then 0x20AC.
      unsigned cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
      static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // C0 80, for example, decodes to 0, below the 0x80 that two bytes must reach.
      valid = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a valid character right after a bad byte is kept; a text
      // ending in a cut-off E2 82 yields two replacement characters.
      ++i;
    }
  }
  return out;
}

bool valid_utf8(std::string_view text, std::string& why) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Manifests are mostly ASCII: 32 bytes, then eight, at a time while no high bit is set.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // The size test must come before memcpy, which would otherwise read past the end; memcpy also
    // allows any alignment. A block with a high bit falls through to the smaller steps, and the
    // next round tries 32 bytes again.
    if (std::uint64_t w[4]; i + 32 <= size && (std::memcpy(w, b + i, 32), ((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0)) {
      i += 32;
      continue;
    }
    if (std::uint64_t word; i + 8 <= size && (std::memcpy(&word, b + i, 8), (word & kHigh) == 0)) {
      i += 8;
      continue;
    }
    std::uint8_t c = b[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > size) {
      why = "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
      return false;
    }
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) {
        // k counts the bytes that fitted before the bad one: E2 82 41 at index 0 reports 2 bytes.
        why = "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
        return false;
      }
      cp = cp << 6 | (b[i + k] & 0x3f);
    }
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      why = "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(i);
      return false;
    }
    i += n;
  }
  return true;
}

// The index must lie inside the text. The length is at least 1 and never reaches past the end, so
// loops that add it always advance and stop at the size.
std::pair<char32_t, std::size_t> utf8_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {b, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_code_point(text, i).second) ++n;
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  auto [c, n] = utf8_code_point(s, i);
  return is_unicode_space(c) ? n : 0;
}

std::string_view trim_unicode_space_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (std::size_t n = unicode_space_at(s, i))
      i += n;
    else
      break;
  return s.substr(i);
}

std::string_view trim_unicode_space(std::string_view s) {
  s = trim_unicode_space_start(s);
  // Walk forward, remembering where the last non-space ended.
  std::size_t i = 0, end = 0;
  // Forward, because a sequence's length is read from its first byte. For "a b  " the end moves to
  // 1, then 3, and the last two spaces leave it there.
  while (i < s.size()) {
    auto [c, n] = utf8_code_point(s, i);
    i += n;
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(0, end);
}

}  // namespace qv
