/*
 * Converts UTF-8 text to ICU's UTF-16 form, maps its case there and converts it back. Title case
 * walks the text word by word, while the other modes map the whole string in one call.
 */
#include "text/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qv::text {

namespace {

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string apply_letter_case(std::string_view text, std::string_view letter_case) {
  const bool upper = letter_case == "upper", lower = letter_case == "lower", title = letter_case == "title";
  if (!upper && !lower && !title) return std::string(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
  // The root locale keeps the result independent of the machine's language settings, such as
  // Turkish rules for i.
  const icu::Locale& root = icu::Locale::getRoot();
  if (upper) return to_utf8(s.toUpper(root));
  if (lower) return to_utf8(s.toLower(root));
  // Title: a word's first character upper-cased alone, the rest of the word lower-cased as one
  // run, so that a final sigma keeps its context.
  icu::UnicodeString out;
  std::int32_t i = 0;
  const std::int32_t n = s.length();
  while (i < n) {
    const UChar32 c = s.char32At(i);
    // Steps by code point, so a surrogate pair is never split.
    const std::int32_t next = s.moveIndex32(i, 1);
    if (u_isUWhiteSpace(c)) {
      out.append(c);
      i = next;
      continue;
    }
    icu::UnicodeString first(s, i, next - i);
    out.append(first.toUpper(root));
    std::int32_t end = next;
    while (end < n && !u_isUWhiteSpace(s.char32At(end))) end = s.moveIndex32(end, 1);
    // Only white space ends a word, so "well-KNOWN" becomes "Well-known", with no capital after
    // the hyphen.
    icu::UnicodeString rest(s, next, end - next);
    out.append(rest.toLower(root));
    i = end;
  }
  return to_utf8(out);
}

}  // namespace qv::text
