// One face of a font file, read through FreeType: its names and style, metrics, character map,
// advances, our reading of its 'kern' table and its outlines. FreeType stays inside the .cpp.
// A face is used by one thread at a time; it shares the file's bytes and never copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv::text {

// A font file's bytes, read once and shared read-only by every face of the file and every
// lookup; `owner` keeps them alive (none for the fonts compiled into the program).
struct FontBytes {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;
};

// Vertical metrics in font units: hhea's unless OS/2 asks for its typographic ones.
struct FontMetrics {
  float units_per_em = 0;
  float ascender = 0;
  float descender = 0;  // negative below the baseline
  float line_gap = 0;
};

// A glyph's outline in font units, y up: contours of on-curve points and Bézier controls.
struct OutlineOp {
  enum class Kind : std::uint8_t { Move, Line, Quad, Cubic } kind;
  float x[3];
  float y[3];
};
struct GlyphOutline {
  std::vector<OutlineOp> ops;
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // control box
};

// A decoration line in font units, y up: the offset of its centre from the baseline, its width.
struct DecorationMetrics {
  float position = 0;
  float thickness = 0;
};

struct FontFaceStyle {
  std::string family;         // typographic family (name ID 16), else the family (name ID 1)
  std::uint16_t weight = 400;  // usWeightClass as stored
  bool italic = false;
};

class FontFace {
 public:
  // Reads face `index` of the file; fails with FreeType's reason.
  static Result<FontFace> open(FontBytes bytes, std::uint32_t index);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  // None when the name table gives no usable family.
  std::optional<FontFaceStyle> style() const;
  FontMetrics metrics() const;
  std::uint32_t glyph_for(char32_t c) const;  // 0 when the face has none
  float advance(std::uint32_t glyph) const;   // font units
  float kern(std::uint32_t left, std::uint32_t right) const;  // font units, 0 when none
  std::optional<GlyphOutline> outline(std::uint32_t glyph) const;  // none for an empty glyph
  std::optional<DecorationMetrics> underline() const;  // 'post'; none without the table
  std::optional<DecorationMetrics> strikeout() const;  // 'OS/2'; none without the table

 private:
  struct State;
  explicit FontFace(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// The pairs of a 'kern' table (the Microsoft and the Apple header), horizontal format 0 only,
// sorted by (left << 16 | right). Separate from the face so that it reads any bytes safely.
struct KernPair {
  std::uint32_t key;
  std::int32_t value;
};
std::vector<KernPair> read_kern_table(const std::uint8_t* data, std::size_t size);

}  // namespace qv::text
