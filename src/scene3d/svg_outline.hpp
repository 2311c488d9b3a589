// The filled outlines of an SVG document as flat contours for extrusion: every visible shape, in
// document order, its fill flattened with its absolute transform (y grows upward) under the fill
// rule it is filled by, then its stroke's outline (filled non-zero). Properties come from
// attributes, inline styles and the document's style sheets; `use` draws what it references; an
// .svgz document is read inflated. Only geometry counts: paint, opacity, clips, masks and filters
// are ignored, and so are images and text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scene3d/extrusion.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

struct SvgFilledPath {
  std::vector<Contour2> contours;
  bool even_odd = false;
};

// `width` and `height` are the document's size in user units (its viewBox is fitted into them,
// centred); `tolerance` bounds how far a flattened curve strays from the true one. Fails with
// "SVG mesh outline: <reason>" for bytes that do not read as XML or outlines past the limits,
// "SVG stroke dash could not be expanded" for a dash pattern too fine for its path.
Result<std::vector<SvgFilledPath>> read_svg_filled_paths(std::span<const std::uint8_t> bytes, float width, float height,
                                                         float tolerance);

// One cubic from the contour's last point through c1 and c2 to p, split until flat within the
// tolerance (at most 16 halvings); points within 0.001 of the last one are not added.
void flatten_cubic(Contour2& contour, Vec2 c1, Vec2 c2, Vec2 p, float tolerance);

}  // namespace qv::scene3d
