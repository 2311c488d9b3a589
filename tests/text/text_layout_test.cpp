/*
 * Compares text layout and letter-case changes with independent tools. Pens and line widths are
 * set against fontTools and upper and lower case against Python, both through the shared oracle
 * script, while hb-shape checks glyph numbers and advances. Alignment offsets, broken UTF-8 and
 * title case are checked against values written out here. The oracle gets all strings in one
 * request and answers in the same order, so results are paired by index.
 */
#include "text/text_layout.hpp"

#include <gtest/gtest.h>

#include "text/font_builtin.hpp"
#include "text/text_case.hpp"
#include "text_fixtures.hpp"

namespace qv::text {
namespace {

using testing::run_oracle;

// The list mixes kerning pairs such as "AV", ligature candidates such as "ffi", tabs, a blank line
// in the middle, accents, other scripts and characters a font may lack. Both sides must agree on
// line and character counts as well as on positions.
const std::vector<std::string> kStrings = {
    "AVATAR",       "Quorvane 123", "Tête-à-tête café",  "Wave Ty.",        "ÅÄÖ åäö ñ ç",
    "tab\there",    "two\nlines",   "a\n\nthird",        "missing ☃ 字",    "LTAVYWo",
    "fi fl ffi",    "To Va Ya",     "“quotes” — dash",   "12,345.67 %",     "(x) [y] {z}",
    "Ωμέγα",        "Привет",       "  spaced  ",        "AV AV\tAV\nAV",   "ÿ",
};

// Every string's per-line (glyph, pen) of each character and line width, laid out by us and by
// fontTools from the same file's cmap, hmtx and 'kern'.
void expect_pens_match(const FontFace& face, const std::string& oracle_font, float font_px, float tracking) {
  json::Value::Array strings;
  for (const std::string& s : kStrings) strings.emplace_back(s);
  const json::Value answer = run_oracle(json::Value::Object{
      {"pens", json::Value::Object{{"font", oracle_font}, {"font_px", double(font_px)}, {"tracking", double(tracking)},
                                   {"strings", json::Value(std::move(strings))}}}});
  // A missing Python, script or module shows up here as a value that is no array, before anything
  // is read from it.
  ASSERT_TRUE(answer.is_array()) << "the oracle answered nothing";
  ASSERT_EQ(answer.as_array()->size(), kStrings.size());
  for (std::size_t i = 0; i < kStrings.size(); ++i) {
    const TextLayout ours = layout_text(face, kStrings[i], {.font_px = font_px, .tracking_px = tracking});
    const auto& lines = *(*answer.as_array())[i].as_array();
    ASSERT_EQ(ours.lines.size(), lines.size()) << kStrings[i];
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const auto& chars = *lines[l].find("chars")->as_array();
      ASSERT_EQ(ours.lines[l].chars.size(), chars.size()) << kStrings[i];
      for (std::size_t c = 0; c < chars.size(); ++c) {
        const auto& pair = *chars[c].as_array();
        EXPECT_EQ(ours.lines[l].chars[c].glyph, *pair[0].as_u64()) << kStrings[i] << " char " << c;
        // Pens may differ by a 64th of a pixel to allow for float arithmetic against the oracle's
        // doubles, but glyph numbers must match exactly.
        EXPECT_NEAR(ours.lines[l].chars[c].pen, *pair[1].as_f64(), 1.0 / 64) << kStrings[i] << " char " << c;
      }
      EXPECT_NEAR(ours.lines[l].width, *lines[l].find("width")->as_f64(), 0.01) << kStrings[i];
    }
  }
}

TEST(TextLayout, PensEqualFontToolsForDejaVuLiberationAndABuiltIn) {
  const FontBytes dejavu = testing::read_font(testing::kDejaVuSans);
  const FontBytes liberation = testing::read_font(testing::kLiberationSans);
  expect_pens_match(*FontFace::open(dejavu, 0), testing::kDejaVuSans, 48, 0);
  // A fractional size together with tracking catches rounding that the whole-number 48 px run
  // would hide.
  expect_pens_match(*FontFace::open(liberation, 0), testing::kLiberationSans, 37.5f, 1.25f);
  // The compiled-in Bebas Neue against the Debian file it was made from.
  const BuiltinFont& bebas = builtin_fonts()[1];
  // The font is picked by position, so this guards against a reordered list, which would compare
  // two different fonts.
  ASSERT_EQ(bebas.family, "Bebas Neue");
  // The owner is null because the compiled-in bytes need nobody to keep them alive.
  expect_pens_match(*FontFace::open(FontBytes{nullptr, bebas.bytes}, 0), testing::kBebasNeue, 64, 0);
}

// hb-shape with kerning and ligatures off gives the nominal glyphs and advances.
TEST(TextLayout, GlyphsAndAdvancesEqualHarfBuzzUnshaped) {
  const FontBytes bytes = testing::read_font(testing::kDejaVuSans);
  auto opened = FontFace::open(bytes, 0);
  const FontFace& face = *opened;
  for (const std::string s : {"AVATAR", "Tête-à-tête", "fi fl ffi", "LTAVYWo 123"}) {
    const std::string out = testing::run_with_input(
        std::string("hb-shape --features=-kern,-liga,-clig --no-glyph-names --no-clusters --font-size=upem ") +
            testing::kDejaVuSans + " --text-file=-",
        s);
    std::string expected;
    // Only the glyph numbers are taken from the layout, so its size does not matter. Advances come
    // from the face in font units, which matches hb-shape running at a font size of one em.
    const TextLayout layout = layout_text(face, s, {.font_px = 1});
    for (const LaidChar& c : layout.lines[0].chars)
      expected += (expected.empty() ? "[" : "|") + std::to_string(c.glyph) + "+" +
                  std::to_string(int(face.advance(c.glyph)));
    // hb-shape prints a line in the form "[glyph+advance|glyph+advance]", which the loop above
    // rebuilds. Cutting at the first newline drops the line end.
    EXPECT_EQ(out.substr(0, out.find('\n')), expected + "]") << s;
  }
}

TEST(TextLayout, LinesAlignByTheWidthTheyLack) {
  const FontBytes bytes = testing::read_font(testing::kDejaVuSans);
  const TextLayout layout = layout_text(*FontFace::open(bytes, 0), "A\nBB", {.font_px = 40, .line_height = 0});
  // "BB" is the wider line and sets the block width, so this is the room the "A" line has left.
  // Right alignment shifts it by all of that, centre by half, and justify leaves both lines at 0.
  const float diff = layout.lines[1].width - layout.lines[0].width;
  EXPECT_EQ(line_alignment_offsets(layout.lines, "right", layout.lines[1].width), (std::vector<float>{diff, 0}));
  EXPECT_EQ(line_alignment_offsets(layout.lines, "center", layout.lines[1].width), (std::vector<float>{diff / 2, 0}));
  EXPECT_EQ(line_alignment_offsets(layout.lines, "justify", layout.lines[1].width), (std::vector<float>{0, 0}));
  // A line height of 0 is taken as 0.1.
  EXPECT_NEAR(layout.lines[1].baseline - layout.lines[0].baseline, layout.line_advance, 1e-4);
  // 40 px times 0.1 is 4, so the bounds bracket the clamped advance without fixing the exact
  // factor. An unclamped 0 would put both lines on one baseline.
  EXPECT_GT(layout.line_advance, 3.9f);
  EXPECT_LT(layout.line_advance, 5.0f);
}

TEST(TextLayout, BrokenUtf8ReadsAsReplacementCharacters) {
  // The last two bytes begin a three-byte sequence that never ends, and each gives a replacement
  // character of its own.
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x98"), (std::u32string{U'a', U'é', U'\uFFFD', U'\uFFFD'}));
  // Five bytes give five replacements, one per byte and not one per bad sequence.
  EXPECT_EQ(decode_utf8("\xC0\xAF\xED\xA0\x80"), std::u32string(5, U'\uFFFD'));  // overlong, surrogate
}

TEST(TextCase, UpperAndLowerEqualPython) {
  // These need more than a one-to-one letter table: "ß" becomes "SS" in upper case, and a capital
  // sigma at the end of a word lowers to a different letter than one inside it.
  const std::vector<std::string> strings = {"straße", "İstanbul ı", "ΟΔΟΣ ΣΟΦΟΣ", "ﬁne ﬂow", "Ǆemal", "RETRO"};
  json::Value::Array request;
  for (const std::string& s : strings) request.emplace_back(s);
  const json::Value answer = run_oracle(json::Value::Object{{"case", json::Value(std::move(request))}});
  ASSERT_TRUE(answer.is_array());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const auto& pair = *(*answer.as_array())[i].as_array();
    EXPECT_EQ(apply_letter_case(strings[i], "upper"), *pair[0].as_string()) << strings[i];
    EXPECT_EQ(apply_letter_case(strings[i], "lower"), *pair[1].as_string()) << strings[i];
  }
}

TEST(TextCase, TitleAndUnknownCases) {
  struct Case {
    std::string text, letter_case, expected;
  };
  // Title case keeps tabs and double spaces as they are and lowers the rest of each word. Case
  // names are matched exactly, so "Upper" is unknown and leaves the text unchanged, just like
  // "none".
  for (const Case& c : std::vector<Case>{{"hello world", "title", "Hello World"},
                                         {"RETRO", "lower", "retro"},
                                         {"mIxEd\tcASE  here", "title", "Mixed\tCase  Here"},
                                         {"ßig ΟΔΟΣ", "title", "SSig Οδος"},
                                         {"keep Me", "none", "keep Me"},
                                         {"keep Me", "Upper", "keep Me"}})
    EXPECT_EQ(apply_letter_case(c.text, c.letter_case), c.expected) << c.text << " " << c.letter_case;
}

}  // namespace
}  // namespace qv::text
