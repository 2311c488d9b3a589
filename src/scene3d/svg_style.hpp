// What the outline walk reads of an element's style: whether it is displayed and visible, its
// fill and fill rule, and its stroke (width, caps, joins, miter limit, dashes, whether it scales
// with the element), each property by the cascade over the inherited value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene3d/svg_css.hpp"
#include "scene3d/svg_stroke.hpp"

namespace qv::scene3d {

struct SvgShapeStyle {
  bool fill = true;
  bool even_odd = false;
  bool visible = true;
  bool stroke = false;
  StrokeStyle pen;
  std::vector<float> dashes;  // empty for a solid stroke, else an even count with a positive sum
  float dash_offset = 0;
  bool non_scaling = false;  // `vector-effect: non-scaling-stroke`; not inherited
  // The nearest viewport's size in user units, which percentages are of; zero when unknown.
  double viewport_w = 0, viewport_h = 0;
  double font_size = 16;  // in user units, which em and ex in stroke lengths are of
};

// A length in user units: a plain number, px, the absolute units (in, cm, mm, pt, pc), a
// percentage of `percent_of`, or em and ex (half an em) of `font_size`; nothing for anything else
// (a percentage of zero and em or ex without a font size included).
std::optional<double> svg_length(std::string_view text, double percent_of, double font_size = 0);

// The attribute's text, empty when the element has none.
std::string svg_attribute(_xmlNode* element, const char* name);

// The element's style over the inherited one; nothing for an element not displayed. A value this
// reader cannot use leaves the inherited one.
std::optional<SvgShapeStyle> svg_shape_style(_xmlNode* element, SvgShapeStyle inherited, const SvgStyleSheet& sheet);

}  // namespace qv::scene3d
