// What the outline walk reads of an element's style: whether it is displayed and visible, its
// fill and fill rule, and its stroke (width, caps, joins, miter limit, dashes), each property by
// the cascade over the inherited value.
#pragma once

#include <optional>
#include <string>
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
};

// The attribute's text, empty when the element has none.
std::string svg_attribute(_xmlNode* element, const char* name);

// The element's style over the inherited one; nothing for an element not displayed. A value this
// reader cannot use leaves the inherited one.
std::optional<SvgShapeStyle> svg_shape_style(_xmlNode* element, SvgShapeStyle inherited, const SvgStyleSheet& sheet);

}  // namespace qv::scene3d
