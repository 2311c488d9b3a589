// Lines of text laid out with a face's own metrics: one glyph per character, advances from
// hmtx, pairs from the 'kern' table, no shaping. Pixels, y down, the first line's top at 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/font_face.hpp"

namespace qv::text {

struct LaidChar {
  std::uint32_t glyph = 0;
  float pen = 0;  // where the character's origin sits on its line
};

// A glyph that draws: its outline and its pixel box (the outline's bounds rounded outward).
struct LaidGlyph {
  GlyphOutline outline;
  float pen = 0;
  float end_pen = 0;  // the pen after its advance and the tracking
  int box_x0 = 0, box_y0 = 0, box_x1 = 0, box_y1 = 0;
};

struct LaidLine {
  std::vector<LaidChar> chars;
  std::vector<LaidGlyph> glyphs;
  float baseline = 0;
  float width = 0;  // the final pen, the tracking after the last character included
};

struct TextLayoutOptions {
  float font_px = 0;
  float line_height = 1.2f;
  float tracking_px = 0;
  float baseline_shift_px = 0;
};

struct TextLayout {
  std::vector<LaidLine> lines;
  float scale = 0;  // font units to pixels: font_px / (ascender - descender)
  float ascent_px = 0;
  float descent_px = 0;  // the descender in pixels, negative
  float line_advance = 0;
};

// The text is split at U+000A only; no line wraps. Characters are read as UTF-8, a broken
// sequence as U+FFFD.
TextLayout layout_text(const FontFace& face, std::string_view text, const TextLayoutOptions& options);

// Each line's x offset in its block: "right" and "center" move it by the width it lacks (all
// of it, half of it); any other alignment leaves it at 0.
std::vector<float> line_alignment_offsets(std::span<const LaidLine> lines, std::string_view text_align, float block_width);

std::u32string decode_utf8(std::string_view text);

}  // namespace qv::text
