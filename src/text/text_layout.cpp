/*
 * Decodes UTF-8 into code points and places one glyph for each along a moving pen, starting a new
 * line at every newline. Lines are laid out from x 0; alignment offsets are worked out separately,
 * once the caller knows the widest line. Empty text still yields one empty line, and a trailing
 * newline adds another.
 */
#include "text/text_layout.hpp"

#include <algorithm>
#include <cmath>

namespace qv::text {

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Keeps the lead byte's payload bits; C3 A9 starts as 3 and becomes 3 << 6 | 0x29, which is
    // U+00E9.
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool good = len != 0 && i + len <= n;
    for (std::size_t k = 1; good && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) good = false;
      c = c << 6 | (p[i + k] & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past Unicode's end and surrogates; C0 80 decodes to 0, below
    // the least value of 0x80 for two bytes.
    if (good && (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) good = false;
    out.push_back(good ? c : U'\uFFFD');
    // A broken sequence gives up one byte only, so a valid character right after it is still read.
    i += good ? len : 1;
  }
  return out;
}

TextLayout layout_text(const FontFace& face, std::string_view text, const TextLayoutOptions& o) {
  const FontMetrics m = face.metrics();
  TextLayout layout;
  const float span = m.ascender - m.descender;
  // A face with no vertical span gets scale 0 instead of a division by zero.
  layout.scale = span > 0 ? o.font_px / span : 0;
  const float sf = layout.scale;
  layout.ascent_px = sf * m.ascender;
  layout.descent_px = sf * m.descender;
  layout.line_advance = std::max(o.line_height, 0.1f) * (o.font_px + sf * m.line_gap);
  const std::u32string chars = decode_utf8(text);
  LaidLine line;
  auto begin_line = [&](std::size_t index) {
    line = LaidLine{};
    line.baseline = o.baseline_shift_px + layout.ascent_px + float(index) * layout.line_advance;
  };
  begin_line(0);
  float pen = 0;
  std::uint32_t previous = 0;
  for (char32_t c : chars) {
    if (c == U'\n') {
      line.width = pen;
      layout.lines.push_back(std::move(line));
      // The finished line is already pushed, so the list's size is the new line's index.
      begin_line(layout.lines.size());
      pen = 0;
      continue;
    }
    const std::uint32_t g = face.glyph_for(c);
    // The previous glyph survives a newline, and this test keeps it from kerning with the next
    // line's first glyph.
    if (!line.chars.empty()) pen += sf * face.kern(previous, g);
    previous = g;
    line.chars.push_back({g, pen});
    const float end = pen + o.tracking_px + sf * face.advance(g);
    if (auto outline = face.outline(g)) {
      LaidGlyph glyph{std::move(*outline), pen, end};
      glyph.box_x0 = int(std::floor(pen + sf * glyph.outline.x_min));
      glyph.box_x1 = int(std::ceil(pen + sf * glyph.outline.x_max));
      // Font y points up and pixel y down, so the outline's top gives the smaller row.
      glyph.box_y0 = int(std::floor(line.baseline - sf * glyph.outline.y_max));
      glyph.box_y1 = int(std::ceil(line.baseline - sf * glyph.outline.y_min));
      // A glyph with an empty box is not kept for drawing, yet it still advances the pen.
      if (glyph.box_x1 > glyph.box_x0 && glyph.box_y1 > glyph.box_y0) line.glyphs.push_back(std::move(glyph));
    }
    pen = end;
  }
  line.width = pen;
  layout.lines.push_back(std::move(line));
  return layout;
}

std::vector<float> line_alignment_offsets(std::span<const LaidLine> lines, std::string_view text_align, float block_width) {
  std::vector<float> out;
  out.reserve(lines.size());
  for (const LaidLine& l : lines) {
    if (text_align == "right")
      out.push_back(block_width - l.width);
    else if (text_align == "center")
      out.push_back((block_width - l.width) * 0.5f);
    else
      out.push_back(0);
  }
  return out;
}

}  // namespace qv::text
