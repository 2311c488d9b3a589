/*
 * Works out how one SVG element is filled and stroked by laying what the element says over the
 * style it inherits. svg_shape_style fetches each property as text through the cascade in
 * property, then converts lengths, dash lists and font sizes with the helpers here. The inherited
 * style arrives by value and is overwritten field by field, so a property that is not stated keeps
 * its inherited value. The font size has to be settled before the stroke lengths, since em and ex
 * are multiples of it. No state is kept between calls.
 */
#include "scene3d/svg_style.hpp"

#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

namespace qv::scene3d {

namespace {

// The comma counts as space so that dash lists split at commas too; style_trimmed therefore also
// strips commas from both ends of a value.
bool style_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

std::string style_trimmed(std::string_view s) {
  while (!s.empty() && style_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && (style_space(s.back()) || s.back() == ';')) s.remove_suffix(1);
  return std::string(s);
}

// A property by the cascade: an important style-sheet declaration, the inline style, the
// style sheet, then the presentation attribute; empty when none says.
std::string property(xmlNode* node, const std::string& style, std::string_view name, const SvgStyleSheet& sheet) {
  const std::optional<SheetValue> sheet_value = sheet.value(node, name);
  if (sheet_value && sheet_value->important) return sheet_value->value;
  for (std::size_t i = 0; i < style.size();) {
    std::size_t end = style.find(';', i);
    if (end == std::string::npos) end = style.size();
    // In "fill:none; stroke : red" the second piece is " stroke : red", whose name trims to
    // "stroke" and whose value trims to "red".
    const std::string_view decl = std::string_view(style).substr(i, end - i);
    if (const std::size_t colon = decl.find(':');
        colon != std::string_view::npos && style_trimmed(decl.substr(0, colon)) == name)
      return style_trimmed(decl.substr(colon + 1));
    i = end + 1;
  }
  if (sheet_value) return sheet_value->value;
  return style_trimmed(svg_attribute(node, std::string(name).c_str()));
}

// A dash array: "none", or lengths none negative and not all zero, an odd count repeated.
std::vector<float> dash_array(std::string_view text, double percent_of, double font_size) {
  std::vector<float> out;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && style_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !style_space(text[end])) ++end;
    // Separators at the end of the text leave nothing to read, so they add no entry.
    if (end == i) break;
    const std::optional<double> v = svg_length(text.substr(i, end - i), percent_of, font_size);
    // One unusable entry drops the whole list, which means a solid stroke. "none" ends here as
    // well, because it does not start with a number.
    if (!v || *v < 0) return {};
    out.push_back(float(*v));
    i = end;
  }
  double sum = 0;
  for (float d : out) sum += d;
  if (!(sum > 0)) return {};
  if (out.size() % 2) out.insert(out.end(), out.begin(), out.end());
  return out;
}

// A font size over the inherited one: a length (em, ex and percentages of the inherited size), an
// absolute keyword, or a step larger or smaller; the inherited size for anything else, zero and
// negative sizes included.
double font_size_of(std::string_view text, double inherited) {
  static constexpr std::pair<std::string_view, double> kKeywords[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13}, {"medium", 16}, {"large", 18}, {"x-large", 24}, {"xx-large", 32}};
  for (const auto& [name, size] : kKeywords)
    if (text == name) return size;
  if (text == "larger") return inherited * 1.2;
  if (text == "smaller") return inherited / 1.2;
  // Passing the inherited size twice makes percentages and em agree: over 16, both "150%" and
  // "1.5em" give 24.
  const std::optional<double> size = svg_length(text, inherited, inherited);
  return size && *size > 0 ? *size : inherited;
}

}  // namespace

std::optional<double> svg_length(std::string_view text, double percent_of, double font_size) {
  // from_chars does not accept a leading plus sign, which SVG numbers may have.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan", so a successful parse can still be unusable.
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  // The unit is whatever follows the number, compared exactly. In "2em" the "e" has no exponent
  // digits after it, so the number ends at 2 and "em" is left; "10 px" fails because of its space.
  const std::string_view unit = text.substr(std::size_t(end - text.data()));
  if (unit == "%") {
    if (!(percent_of > 0)) return std::nullopt;
    return v / 100 * percent_of;
  }
  if (unit == "em" || unit == "ex") {
    if (!(font_size > 0)) return std::nullopt;
    return v * font_size * (unit == "ex" ? 0.5 : 1);
  }
  // 96 units to the inch: "12pt" is 12 * 96 / 72 = 16.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"", 1}, {"px", 1}, {"in", 96}, {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"pt", 96.0 / 72}, {"pc", 16}};
  for (const auto& [name, scale] : kUnits)
    if (unit == name) return v * scale;
  return std::nullopt;
}

std::string svg_attribute(xmlNode* node, const char* name) {
  // xmlGetProp returns a copy that the caller must release with xmlFree, or null when the
  // attribute is absent.
  std::unique_ptr<xmlChar, decltype([](xmlChar* p) { xmlFree(p); })> v(xmlGetProp(node, BAD_CAST name));
  return v ? std::string(reinterpret_cast<const char*>(v.get())) : std::string();
}

std::optional<SvgShapeStyle> svg_shape_style(xmlNode* node, SvgShapeStyle s, const SvgStyleSheet& sheet) {
  const std::string style = svg_attribute(node, "style");
  // "inherit" is turned into empty text, so it takes the same path as a property nobody set.
  auto said = [&](std::string_view name) {
    std::string v = property(node, style, name, sheet);
    return v == "inherit" ? std::string() : v;
  };
  // Stroke lengths' percentages are of the viewport's diagonal over the square root of two.
  const double diagonal = std::sqrt((s.viewport_w * s.viewport_w + s.viewport_h * s.viewport_h) / 2);
  if (said("display") == "none") return std::nullopt;
  // Must stay ahead of every call to length below, which reads s.font_size at the time of the
  // call.
  if (const std::string size = said("font-size"); !size.empty()) s.font_size = font_size_of(size, s.font_size);
  // Unset text fails to parse and gives nothing, so the inherited length stays. A percentage does
  // the same when the viewport size is unknown and the diagonal is zero.
  auto length = [&](std::string_view name) { return svg_length(said(name), diagonal, s.font_size); };
  if (const std::string fill = said("fill"); !fill.empty()) s.fill = fill != "none";
  if (const std::string rule = said("fill-rule"); !rule.empty()) s.even_odd = rule == "evenodd";
  // An invisible element still yields a style, unlike one with display "none", so an element
  // inheriting it can become visible again.
  if (const std::string seen = said("visibility"); !seen.empty()) s.visible = seen == "visible";
  if (const std::string stroke = said("stroke"); !stroke.empty()) s.stroke = stroke != "none";
  if (const auto width = length("stroke-width"); width && *width >= 0) s.pen.width = float(*width);
  if (const std::string cap = said("stroke-linecap"); cap == "butt" || cap == "round" || cap == "square")
    s.pen.cap = cap == "butt" ? StrokeCap::butt : cap == "round" ? StrokeCap::round : StrokeCap::square;
  if (const std::string join = said("stroke-linejoin"); !join.empty()) {
    if (join == "miter" || join == "arcs") s.pen.join = StrokeJoin::miter;  // arcs falls back to miter
    else if (join == "miter-clip") s.pen.join = StrokeJoin::miter_clip;
    else if (join == "round") s.pen.join = StrokeJoin::round;
    else if (join == "bevel") s.pen.join = StrokeJoin::bevel;
  }
  if (const auto limit = svg_length(said("stroke-miterlimit"), 0); limit && *limit >= 1) s.pen.miter_limit = float(*limit);
  // Unlike the other properties, a list that cannot be used replaces inherited dashes with a solid
  // stroke.
  if (const std::string dashes = said("stroke-dasharray"); !dashes.empty()) s.dashes = dash_array(dashes, diagonal, s.font_size);
  if (const auto offset = length("stroke-dashoffset")) s.dash_offset = float(*offset);
  // Assigned even when unset, because this property must not carry over from the inherited style.
  s.non_scaling = said("vector-effect") == "non-scaling-stroke";
  return s;
}

}  // namespace qv::scene3d
