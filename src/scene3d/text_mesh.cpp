/*
 * Builds the mesh of a 3D text node in two stages. The first lays the whole text out, turning
 * characters into glyph placements with a pen that applies kerning, advances and tracking, and
 * recording each line's width for alignment. The second takes the part of those placements that is
 * revealed, scrolls them, flattens each outline through GlyphContourBuilder and extrudes it into
 * one shared mesh, then adds the decoration bars. Outlines stay in font units until the builder
 * scales and places them; everything else is in pixels of the clamped font size.
 */
#include "scene3d/text_mesh.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "scene3d/primitives.hpp"
#include "text/font_cache.hpp"
#include "text/font_face.hpp"
#include "logging/logging.hpp"
#include "text/text_case.hpp"
#include "utils/utf8.hpp"

namespace qv::scene3d {

namespace {

// Compared with a squared distance, so points within 0.001 of each other count as the same.
constexpr float kSamePoint = 0.000001f;

float distance_sq(const Vec2& a, const Vec2& b) {
  float dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// Title case for 3D text: every character that is not a letter or digit starts a word, so
// "hello-world" reads "Hello-World" and "don't" reads "Don'T" (unlike the text layer's, which
// splits at white space only).
std::string title_case_words(std::string_view s) {
  std::string out;
  bool word_start = true;
  for (std::size_t i = 0; i < s.size();) {
    auto [c, len] = utf8_code_point(s, i);
    // A length of zero would keep the loop on the same byte forever.
    len = std::max<std::size_t>(len, 1);
    std::string_view piece = s.substr(i, len);
    i += len;
    // Beyond ASCII, ICU decides: alphabetic characters and those with a numeric type, such as "½",
    // continue a word.
    bool alnum = c < 0x80 ? std::isalnum(int(c)) != 0
                          : u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
                                u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (!alnum) {
      out += piece;
      word_start = true;
      continue;
    }
    // Letters after the first are lowered too, so "heLLO" becomes "Hello".
    out += text::apply_letter_case(piece, word_start ? "upper" : "lower");
    word_start = false;
  }
  return out;
}

// One glyph as laid out: pen_x is measured from its line's start before alignment, baseline_y
// already includes the baseline shift, and line indexes the widths and offsets of build_text_mesh.
// The outline is still in font units.
struct GlyphPlacement {
  std::uint64_t line = 0;
  float pen_x = 0;
  float baseline_y = 0;
  std::uint32_t glyph = 0;
  text::GlyphOutline outline;
};

// Tries the requested family, then Arial, then the first family the system lists, with the same
// slant and weight each time. Even the last lookup can come back empty, so callers must check.
std::optional<text::CachedFont> find_text_font(const std::string& family, bool italic, std::uint32_t weight) {
  text::ensure_font_cache();
  if (auto f = text::find_cached_font(family, italic, weight)) return f;
  if (auto f = text::find_cached_font("Arial", italic, weight)) return f;
  std::vector<std::string> families = text::list_system_font_families();  // ASCII case ignored in the order
  if (families.empty()) return std::nullopt;
  return text::find_cached_font(families.front(), italic, weight);
}

// Replays the font's outline into the builder. A Move ends the contour before it, and the final
// close stores the last one, which no Move follows.
void trace_outline(const text::GlyphOutline& outline, GlyphContourBuilder& b) {
  for (const text::OutlineOp& op : outline.ops) switch (op.kind) {
      case text::OutlineOp::Kind::Move:
        b.move_to(op.x[0], op.y[0]);
        break;
      case text::OutlineOp::Kind::Line:
        b.line_to(op.x[0], op.y[0]);
        break;
      case text::OutlineOp::Kind::Quad:
        b.quad_to(op.x[0], op.y[0], op.x[1], op.y[1]);
        break;
      case text::OutlineOp::Kind::Cubic:
        b.curve_to(op.x[0], op.y[0], op.x[1], op.y[1], op.x[2], op.y[2]);
        break;
    }
  b.close();
}

// One bar per line under (or through) the glyphs, as wide as the line.
void append_text_bars(SceneMesh& mesh, const std::vector<float>& widths, const std::vector<float>& offsets, float y,
                      float thickness, float line_height, float depth) {
  for (std::size_t l = 0; l < widths.size(); ++l) {
    if (widths[l] <= 0) continue;
    float cy = y - float(l) * line_height;
    append_box_mesh(mesh, {offsets[l] + widths[l] * 0.5f, cy, 0}, {widths[l], thickness, depth});
  }
}

}  // namespace

// Drops a point that coincides with the one before it, so flattened curves and repeated line ends
// leave no zero-length edges between neighbours.
void GlyphContourBuilder::append(const Vec2& p) {
  if (!current_.empty() && distance_sq(current_.back(), p) <= kSamePoint) return;
  current_.push_back(p);
}

void GlyphContourBuilder::move_to(float x, float y) {
  close();
  current_.push_back(place(x, y));
}

void GlyphContourBuilder::line_to(float x, float y) { append(place(x, y)); }

void GlyphContourBuilder::quad_to(float cx, float cy, float x, float y) {
  Vec2 p0 = current_.empty() ? Vec2{0, 0} : current_.back();
  Vec2 q = place(cx, cy), p = place(x, y);
  float len = std::sqrt(distance_sq(p0, q)) + std::sqrt(distance_sq(q, p));
  // One segment per four units of control polygon length, held to 10..64: a length of 100 gives 25
  // segments, anything up to 40 gives 10 and anything above 252 gives 64.
  int n = std::clamp(int(std::ceil(0.25f * len)), 10, 64);
  // Starts at 1 because the curve's first point is already the last one in current_.
  for (int k = 1; k <= n; ++k) {
    float t = float(k) / float(n), u = 1 - t;
    append({u * u * p0[0] + 2 * u * t * q[0] + t * t * p[0], u * u * p0[1] + 2 * u * t * q[1] + t * t * p[1]});
  }
}

void GlyphContourBuilder::curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  Vec2 p0 = current_.empty() ? Vec2{0, 0} : current_.back();
  Vec2 c1 = place(c1x, c1y), c2 = place(c2x, c2y), p = place(x, y);
  float len = std::sqrt(distance_sq(p0, c1)) + std::sqrt(distance_sq(c1, c2)) + std::sqrt(distance_sq(c2, p));
  // The same segment rule as in quad_to, over the three sides of the control polygon.
  int n = std::clamp(int(std::ceil(0.25f * len)), 10, 64);
  for (int k = 1; k <= n; ++k) {
    float t = float(k) / float(n), u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    append({a * p0[0] + b * c1[0] + c * c2[0] + d * p[0], a * p0[1] + b * c1[1] + c * c2[1] + d * p[1]});
  }
}

// Stores the running contour and empties it for the next one. A contour of fewer than two points
// is dropped, so calling this again, or before any point, adds nothing.
void GlyphContourBuilder::close() {
  if (current_.size() >= 2) done_.push_back(std::move(current_));
  current_.clear();
}

// Hands over the contours, including one still open. The stored list is moved out, so take the
// result once per glyph.
std::vector<Contour2> GlyphContourBuilder::finish() {
  close();
  return std::move(done_);
}

std::string apply_text_mesh_case(std::string_view text, std::string_view letter_case) {
  return letter_case == "title" ? title_case_words(text) : text::apply_letter_case(text, letter_case);
}

float text_font_size_px(const json::Value& parameters, std::uint32_t render_width, std::uint32_t render_height) {
  float f = read_json_path_f32(parameters, "fontSizePx", 64);
  // With "%", a size of 10 on a 1920 by 1080 render gives 0.01 * 1080 * 10 = 108 pixels. The side
  // is taken as at least 1.
  if (read_json_path_string(parameters, "fontSizeUnit", "px") == "%")
    f *= 0.01f * float(std::max(std::min(render_width, render_height), 1u));
  return f;
}

Result<SceneMesh> build_text_mesh(const document::Scene3DNode& node, std::uint32_t render_width,
                                  std::uint32_t render_height) {
  const json::Value& p = node.parameters;
  std::string content = apply_text_mesh_case(read_json_path_string(p, "text", "quorvane"),
                                             read_json_path_string(p, "letterCase", "none"));
  if (trim_unicode_space(content).empty()) return SceneMesh{};

  float F = std::clamp(text_font_size_px(p, render_width, render_height), 1.0f, 4096.0f);
  float tracking = std::clamp(read_json_path_f32(p, "tracking", 0), -500.0f, 1000.0f);
  float L = std::clamp(read_json_path_f32(p, "lineHeight", 1.2f), 0.2f, 8.0f) * F;
  float shift = std::clamp(read_json_path_f32(p, "baselineShift", 0), -4096.0f, 4096.0f);
  float D = std::max(F * std::clamp(read_json_path_f32(p, "depth", 0.18f), 0.005f, 4.0f), 0.1f);
  float B = F * std::clamp(read_json_path_f32(p, "bevelSize", 0), 0.0f, 0.5f);
  std::uint32_t S = std::min(read_json_path_u32(p, "bevelSegments", 0), 12u);
  float typewriter = std::clamp(read_json_path_f32(p, "typewriter", 1), 0.0f, 1.0f);
  const json::Value* italic_value = find_json_path(p, "italic");
  bool italic = italic_value && italic_value->as_bool().value_or(false);
  std::uint32_t weight = read_json_path_u32(p, "weight", 400);
  std::string family = read_json_path_string(p, "fontFamily", "Arial");

  std::optional<text::CachedFont> font = find_text_font(family, italic, weight);
  if (!font) return Err{"no system fonts available for 3D text"};
  auto face = text::FontFace::open(font->data, font->face_index);
  if (!face) return Err{"3D text font parse: " + face.error()};
  // Pixels per font unit: a size of 64 with 1000 units per em gives 0.064. The floor of 1 prevents
  // a division by zero.
  float k = F / std::max(face->metrics().units_per_em, 1.0f);
  float half = 0.5f * F;

  // Layout: one pass, pens in pixels of the font size, baselines going down line by line.
  std::vector<GlyphPlacement> placements;
  std::vector<float> widths;
  float x = 0;
  std::uint32_t previous = 0;  // the glyph before, for kerning; 0 (no glyph drawn) at a line's start
  for (std::size_t i = 0; i < content.size();) {
    auto [c, len] = utf8_code_point(content, i);
    i += std::max<std::size_t>(len, 1);
    if (c == U'\n') {
      widths.push_back(x);
      x = 0;
      previous = 0;
      continue;
    }
    std::uint32_t glyph = face->glyph_for(c);
    // A character the font lacks leaves a gap of half the font size, without tracking, and breaks
    // the kerning pair.
    if (glyph == 0) {
      x += half;
      previous = 0;
      continue;
    }
    if (previous != 0) x += k * face->kern(previous, glyph);
    float advance = k * face->advance(glyph);
    // widths gains an entry only when a line ends, so its size is the index of the current line. A
    // glyph without an outline gets no placement but still moves the pen.
    if (auto outline = face->outline(glyph))
      placements.push_back({widths.size(), x, shift - float(widths.size()) * L, glyph, std::move(*outline)});
    x += advance + tracking;
    previous = glyph;
  }
  // The last line has no newline to record it. This also guarantees that widths is not empty for
  // max_element below.
  widths.push_back(x);
  float W = std::max(*std::max_element(widths.begin(), widths.end()), F);

  std::string align = read_json_path_string(p, "textAlign", "left");
  std::vector<float> offsets;
  for (float w : widths) offsets.push_back(align == "right" ? W - w : align == "center" ? (W - w) * 0.5f : 0.0f);

  SceneMesh mesh;
  for (const GlyphPlacement& g : placements) {
    // Layout bounds cover every placement, before typewriter and scroll are applied and with the
    // baseline shift taken out, so they hold still while those values animate.
    float x0 = offsets[g.line] + g.pen_x, y0 = g.baseline_y - shift;
    MeshBounds box{{x0 + k * g.outline.x_min, y0 + k * g.outline.y_min, -D / 2},
                   {x0 + k * g.outline.x_max, y0 + k * g.outline.y_max, D / 2}};
    if (!mesh.layout_bounds) {
      mesh.layout_bounds = box;
    } else {
      for (int a = 0; a < 3; ++a) {
        mesh.layout_bounds->min[a] = std::min(mesh.layout_bounds->min[a], box.min[a]);
        mesh.layout_bounds->max[a] = std::max(mesh.layout_bounds->max[a], box.max[a]);
      }
    }
  }

  // Counts placements, not characters: 0.5 of 5 glyphs reveals the first 2 in text order.
  std::size_t built = std::size_t(std::floor(typewriter * float(placements.size())));
  float phase = read_json_path_f32(p, "scrollPhase", 0);
  // Keeps the fractional part and wraps negatives upward: 2.25 becomes 0.25 and -0.25 becomes
  // 0.75.
  phase -= std::trunc(phase);
  if (phase < 0) phase += 1;
  float H = std::max(L * float(std::max<std::size_t>(widths.size(), 1)), F);
  std::string scroll = read_json_path_string(p, "scrollAxis", "none");
  for (std::size_t i = 0; i < built; ++i) {
    const GlyphPlacement& g = placements[i];
    float gx = offsets[g.line] + g.pen_x, gy = g.baseline_y;
    if (scroll == "vertical" && H > 0.001f) {
      // fmod keeps the sign of its first operand, hence the correction into 0..H. With H 100,
      // phase 0.25 and a baseline at -80, v is 105 mod 100 = 5 and the glyph wraps to -5.
      float v = std::fmod(phase * H - gy, H);
      gy = -(v < 0 ? v + H : v);
    } else if (scroll == "horizontal" && W > 0.001f) {
      // Moves left as the phase grows: with W 200 and phase 0.5, a glyph at 30 goes to -70 and
      // wraps to 130.
      float v = std::fmod(gx - phase * W, W);
      gx = v < 0 ? v + W : v;
    }
    GlyphContourBuilder contours(gx, gy, k);
    trace_outline(g.outline, contours);
    std::vector<Contour2> outline = contours.finish();
    if (outline.empty()) {
      log::debug("quorvane::effects::scene3d", "3D text glyph has no outline",
                 {{"family", family}, {"glyph", std::uint64_t(g.glyph)}});
      continue;
    }
    // One glyph that fails to extrude fails the whole text.
    if (auto s = extrude_contours_to_mesh(mesh, outline, S, true, D, B); !s) return Err{std::move(s).error()};
  }

  // The font's own decoration lines where it states them, else the usual proportions.
  bool any_built = built > 0;
  auto bool_param = [&](std::string_view key) {
    const json::Value* v = find_json_path(p, key);
    return v && v->as_bool() == std::optional<bool>(true);
  };
  // Bars wait for the first revealed glyph, then span the full width of each line however few
  // glyphs are shown.
  if (any_built && bool_param("underline")) {
    auto m = face->underline();
    // The font's values are in font units and scaled by k, with a thickness of at least one unit.
    // Without them, size 64 puts the bar at -7.68 with a thickness of 3.84.
    float y = m ? k * m->position : -0.12f * F, t = m ? k * std::max(m->thickness, 1.0f) : 0.06f * F;
    append_text_bars(mesh, widths, offsets, y + shift, t, L, D);
  }
  if (any_built && bool_param("strikethrough")) {
    auto m = face->strikeout();
    float y = m ? k * m->position : 0.33f * F, t = m ? k * std::max(m->thickness, 1.0f) : 0.055f * F;
    append_text_bars(mesh, widths, offsets, y + shift, t, L, D);
  }

  // An empty mesh is an error only at full reveal; partway through the typewriter it can simply
  // mean that no glyph is due yet.
  if (typewriter == 1.0f && mesh.triangles.empty()) return Err{"3D text has no supported font outlines"};
  return mesh;
}

}  // namespace qv::scene3d
