/*
 * Builds a glyph atlas: cell and gap lengths become a tile edge and an offset, the charset becomes
 * a ramp of code points, FreeType draws each one into its own tile, and a weight pass thickens or
 * fades the result. One font face is opened on first use and shared by the whole process; its
 * mutex must be held while drawing, because loading a glyph overwrites the face's glyph slot.
 */
#include "effects/texture_print/ascii_atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "effects/length_units.hpp"

namespace qv::effects {

namespace {

// Installed by fonts-dejavu-core (scripts/setup.sh).
constexpr const char* kMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The lead byte gives the sequence length, and each following byte adds six bits: E2 96 91 has
// length 3 and becomes U+2591. A byte that is no valid lead is taken as one character of its own
// value.
std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += std::size_t(n);
  }
  return out;
}

// A non-empty error means the face is unusable, so callers check it before drawing.
struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string error;
  std::mutex lock;  // a face serves one rasterisation at a time
  Font() {
    if (FT_Init_FreeType(&library) != 0) {
      error = "ASCII: the font library did not start";
      return;
    }
    if (FT_New_Face(library, kMonoFont, 0, &face) != 0) error = std::string("ASCII: cannot read the font ") + kMonoFont;
  }
};

// The local static is constructed once, even with concurrent first calls, and a failed opening is
// not retried.
Font& mono_font() {
  static Font font;
  return font;
}

// Needs the font lock held and a zeroed tile; spaces leave it blank.
void rasterise(Font& font, char32_t ch, std::uint32_t tile, std::uint8_t* out) {
  if (ch == U' ' || ch == U'\u3000') return;
  FT_Face face = font.face;
  // Ascender to descender is fitted into 95% of the tile. At 72 dpi a point is a pixel, and
  // FreeType takes 1/64 points: with ascender 800, descender -200 and 1000 units per em, tile 20
  // gives 19 pixels, passed as 1216.
  const float px = std::max(0.95f * float(tile), 2.0f);
  const float scale = px / float(face->ascender - face->descender);
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(scale * float(face->units_per_EM) * 64.0f)), 72, 72);
  // A load error leaves the tile blank; a character the font lacks normally draws the font's
  // missing-glyph shape instead.
  if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) return;
  const FT_GlyphSlot g = face->glyph;
  const float advance = float(g->metrics.horiAdvance) / 64.0f;
  // Centres the advance width in the tile; a glyph wider than the tile starts from the left edge
  // and is cropped by the bounds check below.
  const int left = int(std::floor(std::max((float(tile) - advance) * 0.5f, 0.0f))) + g->bitmap_left;
  // The baseline lies one scaled ascender below the tile's top, and bitmap_top counts upwards from
  // it.
  const int top = int(std::lround(float(face->ascender) * scale)) - g->bitmap_top;
  for (unsigned row = 0; row < g->bitmap.rows; ++row)
    for (unsigned col = 0; col < g->bitmap.width; ++col) {
      const int x = left + int(col), y = top + int(row);
      if (x < 0 || y < 0 || x >= int(tile) || y >= int(tile)) continue;
      std::uint8_t& dst = out[std::size_t(y) * tile + std::size_t(x)];
      dst = std::max(dst, g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]);
    }
}

// Emboldens by growing towards the 3 x 3 maximum, or thins by scaling the coverage down.
void apply_weight(GlyphAtlas& a, float weight) {
  // Weight 400 is neutral, 900 gives 1 and 100 gives -0.6. Weight 200 gives -0.4, so coverage is
  // scaled by 0.6 and 255 becomes 153.
  const float s = std::clamp((std::clamp(weight, 100.0f, 900.0f) - 400.0f) / 500.0f, -0.6f, 1.0f);
  if (std::fabs(s) < 0.01f) return;
  if (s < 0) {
    const float k = std::min(1.0f, std::max(1 + s, 0.25f));
    for (auto& v : a.coverage) v = std::uint8_t(std::min(std::round(float(v) * k), 255.0f));
    return;
  }
  // Strong weights spread over two passes, each able to grow a stroke by one pixel: 800 gives 0.8,
  // so two passes at 0.4.
  const int passes = s > 0.65f ? 2 : 1;
  const float c = std::min(s / float(passes), 1.0f);
  const std::size_t t = a.tile, area = t * t;
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass reads a copy; reading pixels already thickened would smear strokes along the scan
    // direction.
    const std::vector<std::uint8_t> prev = a.coverage;
    for (std::size_t k = 0; k < a.num_chars; ++k)
      for (std::size_t y = 0; y < t; ++y)
        for (std::size_t x = 0; x < t; ++x) {
          std::uint8_t m = 0;
          // The window is cut at the tile's own edges, so no character bleeds into the next tile.
          for (std::size_t j = y ? y - 1 : 0; j <= std::min(y + 1, t - 1); ++j)
            for (std::size_t i = x ? x - 1 : 0; i <= std::min(x + 1, t - 1); ++i)
              m = std::max(m, prev[k * area + j * t + i]);
          const float v = prev[k * area + y * t + x];
          a.coverage[k * area + y * t + x] = std::uint8_t(std::clamp(std::round(v + c * (float(m) - v)), 0.0f, 255.0f));
        }
  }
}

}  // namespace

// Order matters, as luminance selects by position. The built-in sets start with a plain or
// ideographic space, both left blank when drawn. An unknown name gets the ten-character default,
// and the result is never empty.
std::u32string ascii_ramp(const std::string& charset, const std::string& ramp) {
  static const std::pair<const char*, const char*> kSets[] = {
      {"hex", " 123456789ABCDEF"},
      {"cp437", " .·░▒▓█"},
      {"dots", " ·∙•●"},
      {"dice", " ⚀⚁⚂⚃⚄⚅"},
      {"stars", " ·✧✦✶✹★"},
      {"cards", " ♧♢♡♤♣♦♥♠"},
      {"music", " ♪♫♩♬♭♮♯"},
      {"blocks", " ░▒▓█"},
      {"binary", " 01"},
      {"digits", " 1234567890"},
      {"circles", " ·∘○◌◍◉●"},
      {"squares", " ▫□▣▤▦▥▩■"},
      {"braille", " ⠁⠃⠇⡇⡏⡟⡿⣿"},
      {"minimal", " .oO@"},
      {"symbols", " ·○◉●◆■█"},
      {"lines_cross", " ┼╬╳✚"},
      {"lines_vertical", " │┃║"},
      {"lines_horizontal", " ─━═"},
      {"blocks_vertical", " ▏▎▍▌▋▊▉█"},
      {"blocks_horizontal", " ▁▂▃▄▅▆▇█"},
      {"hindi", "　।ंकगचतपबमशह"},
      {"korean", "　이가는로방꿈쌍빵쾅"},
      {"arabic", "　.اىرنمهعصضشخ"},
      {"chinese", "　一二三十丁王田回画国書圖龍鬱"},
      {"japanese", "　・ーノ二三十日目田番書語鬱"},
      {"detailed", " .'`^\",:;Il!i><~+_-?][}{1)(|/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$"},
      {"ascii_long", " .'`^\",:;Il!i~+_-?][}{1)(|\\/tfjrxnuvczXYUJCLQ0OZmwqpdbkhao*#MW&8%B@$"},
      {"punctuation", " .,:;!|?$@"},
  };
  if (charset == "custom") return ramp.empty() ? std::u32string(U" ") : decode_utf8(ramp);
  for (const auto& [name, chars] : kSets)
    if (charset == name) return decode_utf8(chars);
  return U" .:-=+*#%@";
}

Result<GlyphAtlas> build_glyph_atlas(const AsciiParameters& p, std::uint32_t width, std::uint32_t height) {
  auto pixels = [&](float v, const std::string& unit) { return percent_length_to_pixels(unit, 0, width, height, v); };
  GlyphAtlas a;
  const float cell = std::round(pixels(p.cellSize, p.cellSizeUnit));
  // NaN is caught first because clamp lets it through and converting it to an integer is
  // undefined.
  a.cell = std::uint32_t(std::isnan(cell) ? 3.0f : std::clamp(cell, 3.0f, 256.0f));
  const float gap = std::round(pixels(p.cellGap, p.cellGapUnit));
  // The limits keep the tile between 1 and twice the cell, within reach of the renderer's 3 x 3
  // search. Cell 10 with gap 3 gives tile 7 and offset 1.
  const std::int32_t g = std::int32_t(std::isnan(gap) ? 0.0f : std::clamp(gap, -float(a.cell), float(a.cell) - 1.0f));
  a.tile = std::uint32_t(std::max<std::int32_t>(std::int32_t(a.cell) - g, 1));
  a.offset = g / 2;
  const std::u32string chars = ascii_ramp(p.charset, p.ramp);
  a.num_chars = std::uint32_t(chars.size());
  a.coverage.assign(std::size_t(a.tile) * a.tile * a.num_chars, 0);
  Font& font = mono_font();
  if (!font.error.empty()) return Err{font.error};
  {
    // Only drawing needs the lock; the weight pass works on this call's own atlas.
    const std::lock_guard guard(font.lock);
    for (std::size_t k = 0; k < chars.size(); ++k)
      rasterise(font, chars[k], a.tile, &a.coverage[k * std::size_t(a.tile) * a.tile]);
  }
  apply_weight(a, p.fontWeight);
  return a;
}

}  // namespace qv::effects
