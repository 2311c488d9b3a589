// 3D text: a "textMesh" node's text laid out with the font's metrics and kerning, each glyph's
// outline extruded into a solid letter, with optional underline and strike-through bars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/scene3d.hpp"
#include "scene3d/extrusion.hpp"
#include "scene3d/mesh.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

// The font size in pixels before it is held to 1..4096: "fontSizePx", as a percentage of the
// shorter render side when "fontSizeUnit" is "%".
float text_font_size_px(const json::Value& parameters, std::uint32_t render_width, std::uint32_t render_height);

// An empty mesh for blank text. "no system fonts available for 3D text" when no font is
// installed, "3D text font parse: <reason>" for a face that does not read, "3D text has no
// supported font outlines" when the whole text is revealed and nothing draws.
Result<SceneMesh> build_text_mesh(const document::Scene3DNode& node, std::uint32_t render_width,
                                  std::uint32_t render_height);

// "upper", "lower" (full Unicode mappings) or "title": a letter or digit after any other
// character starts a word ("3d" stays "3d", "don't" becomes "Don'T").
std::string apply_text_mesh_case(std::string_view text, std::string_view letter_case);

// Collects one glyph's contours, font units placed at offset + point x scale, curves flattened.
class GlyphContourBuilder {
 public:
  GlyphContourBuilder(float offset_x, float offset_y, float scale) : ox_(offset_x), oy_(offset_y), k_(scale) {}
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();
  std::vector<Contour2> finish();

 private:
  Vec2 place(float x, float y) const { return {ox_ + x * k_, oy_ + y * k_}; }
  void append(const Vec2& p);
  float ox_, oy_, k_;
  Contour2 current_;
  std::vector<Contour2> done_;
};

}  // namespace qv::scene3d
