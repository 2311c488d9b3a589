#include "scene3d/svg_outline.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scene3d/svg_stroke.hpp"
#include "scene3d/svg_style.hpp"
#include "text/svgz.hpp"
#include "utils/utf8.hpp"

namespace qv::scene3d {

namespace {

constexpr std::size_t kMaxNesting = 100;  // below libxml2's own 256, so the walk's recursion stays shallow
constexpr std::size_t kMaxPoints = 4'000'000;
constexpr float kSamePoint = 0.000001f;  // squared distance under which two points are one
constexpr double kPi = 3.14159265358979323846;

using Affine = std::array<double, 6>;  // a b c d e f: x' = a x + c y + e, y' = b x + d y + f
constexpr Affine kIdentity = {1, 0, 0, 1, 0, 0};

// m after n: n applies first.
Affine compose(const Affine& m, const Affine& n) {
  return {m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3],
          m[1] * n[2] + m[3] * n[3], m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]};
}

float distance2(Vec2 a, Vec2 b) { return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Numbers and flags of attribute text, separated by white space or commas.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;
  void skip() {
    while (i < s.size() && is_space(s[i])) ++i;
  }
  bool done() {
    skip();
    return i >= s.size();
  }
  bool number(double& out) {
    skip();
    std::size_t at = i;
    if (at < s.size() && s[at] == '+') ++at;
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    i = std::size_t(end - s.data());
    return true;
  }
  bool flag(bool& out) {
    skip();
    if (i >= s.size() || (s[i] != '0' && s[i] != '1')) return false;
    out = s[i++] == '1';
    return true;
  }
};

// A quadratic from the contour's last point, raised to a cubic on the points as given.
void flatten_quad(Contour2& contour, Vec2 q, Vec2 p, float tolerance) {
  const Vec2 p0 = contour.back();
  const Vec2 c1 = {p0[0] + 2.0f / 3 * (q[0] - p0[0]), p0[1] + 2.0f / 3 * (q[1] - p0[1])};
  const Vec2 c2 = {p[0] + 2.0f / 3 * (q[0] - p[0]), p[1] + 2.0f / 3 * (q[1] - p[1])};
  flatten_cubic(contour, c1, c2, p, tolerance);
}

// Builds the contours of one shape under its absolute transform, as the extrusion takes them.
class Outline {
 public:
  Outline(const Affine& m, float tolerance, std::size_t& points) : m_(m), tolerance_(tolerance), points_(points) {}

  void move(double x, double y) {
    finish();
    contour_.push_back(map(x, y));
  }
  void line(double x, double y) { add(map(x, y)); }
  void cubic(double x1, double y1, double x2, double y2, double x, double y) {
    start();
    flatten_cubic(contour_, map(x1, y1), map(x2, y2), map(x, y), tolerance_);
  }
  // Raised to a cubic on the transformed points.
  void quad(double qx, double qy, double x, double y) {
    start();
    flatten_quad(contour_, map(qx, qy), map(x, y), tolerance_);
  }
  void close() { finish(); }
  void pen(double x, double y) { pen_ = {x, y}; }

  std::vector<Contour2> take() {
    finish();
    return std::move(done_);
  }
  bool over_budget() const { return points_ + contour_.size() > kMaxPoints; }

 private:
  Vec2 map(double x, double y) const {
    return {float(m_[0] * x + m_[2] * y + m_[4]), float(-(m_[1] * x + m_[3] * y + m_[5]))};
  }
  // A segment after a close starts from the pen, the close's point.
  void start() {
    if (contour_.empty()) contour_.push_back(map(pen_[0], pen_[1]));
  }
  void add(Vec2 p) {
    start();
    if (distance2(contour_.back(), p) > kSamePoint) contour_.push_back(p);
  }
  void finish() {
    if (contour_.size() >= 2 && distance2(contour_.back(), contour_.front()) <= kSamePoint) contour_.pop_back();
    // A point mapped past the float range has no place in a face: the contour is dropped.
    const bool finite = std::all_of(contour_.begin(), contour_.end(),
                                    [](const Vec2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); });
    if (contour_.size() > 2 && finite) {
      points_ += contour_.size();
      done_.push_back(std::move(contour_));
    }
    contour_.clear();
  }

  Affine m_;
  float tolerance_;
  std::size_t& points_;
  std::array<double, 2> pen_{0, 0};
  Contour2 contour_;
  std::vector<Contour2> done_;
};

// The subpaths of one shape in its own units, curves flattened, for stroking: open ones kept
// apart from closed ones, and a lone point kept where a drawing command made it (a dot under
// round or square caps).
class PolylineSink {
 public:
  PolylineSink(float tolerance, std::size_t& points) : tolerance_(tolerance), points_(points) {}

  void move(double x, double y) {
    finish();
    current_.points.push_back(at(x, y));
  }
  void line(double x, double y) {
    start();
    add(at(x, y));
  }
  void cubic(double x1, double y1, double x2, double y2, double x, double y) {
    start();
    flatten_cubic(current_.points, at(x1, y1), at(x2, y2), at(x, y), tolerance_);
    drawn_ = true;
  }
  void quad(double qx, double qy, double x, double y) {
    start();
    flatten_quad(current_.points, at(qx, qy), at(x, y), tolerance_);
    drawn_ = true;
  }
  void close() {
    start();
    current_.closed = drawn_ = true;
    finish();
  }
  void pen(double x, double y) { pen_ = {x, y}; }
  bool over_budget() const { return points_ + current_.points.size() > kMaxPoints; }

  std::vector<StrokePolyline> take() {
    finish();
    return std::move(done_);
  }

 private:
  static Vec2 at(double x, double y) { return {float(x), float(y)}; }
  void start() {
    if (current_.points.empty()) current_.points.push_back(at(pen_[0], pen_[1]));
  }
  void add(Vec2 p) {
    drawn_ = true;
    if (distance2(current_.points.back(), p) > kSamePoint) current_.points.push_back(p);
  }
  void finish() {
    if (drawn_ && !current_.points.empty()) {
      const std::size_t n = current_.points.size();
      if (n >= 2) {
        const Vec2 a = current_.points[n - 2], b = current_.points[n - 1];
        const float l = std::sqrt(distance2(a, b));
        if (l > 0) current_.tangent = {(b[0] - a[0]) / l, (b[1] - a[1]) / l};
      }
      points_ += n;
      done_.push_back(std::move(current_));
    }
    current_ = {};
    drawn_ = false;
  }

  float tolerance_;
  std::size_t& points_;
  std::array<double, 2> pen_{0, 0};
  StrokePolyline current_;
  bool drawn_ = false;
  std::vector<StrokePolyline> done_;
};

double vector_angle(double ux, double uy, double vx, double vy) { return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy); }

// An elliptical arc from (x1, y1) to (x2, y2) as cubics of at most a quarter turn each.
template <class Sink>
void arc(Sink& out, double x1, double y1, double rx, double ry, double phi_deg, bool large, bool sweep, double x2,
         double y2) {
  if (x1 == x2 && y1 == y2) return;
  rx = std::abs(rx), ry = std::abs(ry);
  if (rx == 0 || ry == 0) return out.line(x2, y2);
  const double phi = phi_deg * kPi / 180, c = std::cos(phi), s = std::sin(phi);
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double xp = c * dx + s * dy, yp = -s * dx + c * dy;
  const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  const double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  const double den = rx * rx * yp * yp + ry * ry * xp * xp;
  const double coef = (large == sweep ? -1 : 1) * std::sqrt(std::max(0.0, den > 0 ? num / den : 0));
  const double cxp = coef * rx * yp / ry, cyp = -coef * ry * xp / rx;
  const double cx = c * cxp - s * cyp + (x1 + x2) / 2, cy = s * cxp + c * cyp + (y1 + y2) / 2;
  const double theta = vector_angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry);
  double delta = vector_angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry);
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  const int n = std::max(1, int(std::ceil(std::abs(delta) / (kPi / 2) - 1e-9)));
  const double step = delta / n, k = 4.0 / 3 * std::tan(step / 4);
  auto at = [&](double t) { return std::array<double, 2>{cx + rx * std::cos(t) * c - ry * std::sin(t) * s, cy + rx * std::cos(t) * s + ry * std::sin(t) * c}; };
  auto slope = [&](double t) { return std::array<double, 2>{-rx * std::sin(t) * c - ry * std::cos(t) * s, -rx * std::sin(t) * s + ry * std::cos(t) * c}; };
  for (int i = 0; i < n; ++i) {
    const double t1 = theta + i * step, t2 = t1 + step;
    const auto p1 = at(t1), p2 = i + 1 == n ? std::array<double, 2>{x2, y2} : at(t2), d1 = slope(t1), d2 = slope(t2);
    out.cubic(p1[0] + k * d1[0], p1[1] + k * d1[1], p2[0] - k * d2[0], p2[1] - k * d2[1], p2[0], p2[1]);
  }
}

// Path data as the SVG grammar gives it; a fault ends the path where it stands, as SVG renders
// a path up to its first error.
template <class Sink>
void read_path_data(std::string_view d, Sink& out) {
  Scanner sc{d};
  char cmd = 0;
  double x = 0, y = 0, sx = 0, sy = 0, lx = 0, ly = 0;  // pen, subpath start, last control point
  char last = 0;
  while (!sc.done() && !out.over_budget()) {
    if (is_letter(sc.s[sc.i])) cmd = sc.s[sc.i++];
    else if (cmd == 0) return;
    const bool rel = cmd >= 'a';
    const double ox = rel ? x : 0, oy = rel ? y : 0;
    double a[7];
    auto read = [&](int n) {
      for (int k = 0; k < n; ++k)
        if (!sc.number(a[k])) return false;
      return true;
    };
    switch (cmd | 0x20) {
      case 'm':
        if (!read(2)) return;
        x = sx = ox + a[0], y = sy = oy + a[1];
        out.move(x, y);
        cmd = rel ? 'l' : 'L';  // later pairs are lines
        break;
      case 'l':
        if (!read(2)) return;
        x = ox + a[0], y = oy + a[1];
        out.line(x, y);
        break;
      case 'h':
        if (!read(1)) return;
        x = ox + a[0];
        out.line(x, y);
        break;
      case 'v':
        if (!read(1)) return;
        y = oy + a[0];
        out.line(x, y);
        break;
      case 'c':
        if (!read(6)) return;
        lx = ox + a[2], ly = oy + a[3];
        out.cubic(ox + a[0], oy + a[1], lx, ly, ox + a[4], oy + a[5]);
        x = ox + a[4], y = oy + a[5];
        break;
      case 's': {
        if (!read(4)) return;
        const bool smooth = (last | 0x20) == 'c' || (last | 0x20) == 's';
        const double c1x = smooth ? 2 * x - lx : x, c1y = smooth ? 2 * y - ly : y;
        lx = ox + a[0], ly = oy + a[1];
        out.cubic(c1x, c1y, lx, ly, ox + a[2], oy + a[3]);
        x = ox + a[2], y = oy + a[3];
        break;
      }
      case 'q':
        if (!read(4)) return;
        lx = ox + a[0], ly = oy + a[1];
        out.quad(lx, ly, ox + a[2], oy + a[3]);
        x = ox + a[2], y = oy + a[3];
        break;
      case 't': {
        if (!read(2)) return;
        const bool smooth = (last | 0x20) == 'q' || (last | 0x20) == 't';
        lx = smooth ? 2 * x - lx : x, ly = smooth ? 2 * y - ly : y;
        out.quad(lx, ly, ox + a[0], oy + a[1]);
        x = ox + a[0], y = oy + a[1];
        break;
      }
      case 'a': {
        bool large = false, sweep = false;
        if (!read(3) || !sc.flag(large) || !sc.flag(sweep) || !sc.number(a[3]) || !sc.number(a[4])) return;
        arc(out, x, y, a[0], a[1], a[2], large, sweep, ox + a[3], oy + a[4]);
        x = ox + a[3], y = oy + a[4];
        break;
      }
      case 'z':
        out.close();
        x = sx, y = sy;
        cmd = 0;  // it takes no numbers: what follows must be a command
        break;
      default:
        return;
    }
    out.pen(x, y);
    last = cmd;
  }
}

// The `transform` attribute: a list of matrix, translate, scale, rotate, skewX and skewY.
Affine read_transform(std::string_view t) {
  Affine m = kIdentity;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (is_space(t[i]))) ++i;
    std::size_t name = i;
    while (i < t.size() && is_letter(t[i])) ++i;
    const std::string_view op = t.substr(name, i - name);
    const std::size_t open = t.find('(', i), close = t.find(')', i);
    if (op.empty() || open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    Scanner sc{t.substr(open + 1, close - open - 1)};
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    while (n < 6 && sc.number(v[n])) ++n;
    const double r = v[0] * kPi / 180;
    Affine step = kIdentity;
    if (op == "matrix" && n == 6) step = {v[0], v[1], v[2], v[3], v[4], v[5]};
    else if (op == "translate" && n >= 1) step = {1, 0, 0, 1, v[0], n > 1 ? v[1] : 0};
    else if (op == "scale" && n >= 1) step = {v[0], 0, 0, n > 1 ? v[1] : v[0], 0, 0};
    else if (op == "rotate" && n >= 1) {
      step = {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
      if (n >= 3) step = compose(compose({1, 0, 0, 1, v[1], v[2]}, step), {1, 0, 0, 1, -v[1], -v[2]});
    } else if (op == "skewX" && n >= 1) step = {1, 0, std::tan(r), 1, 0, 0};
    else if (op == "skewY" && n >= 1) step = {1, std::tan(r), 0, 1, 0, 0};
    else break;  // an unreadable list is no transform past that point
    m = compose(m, step);
    i = close + 1;
  }
  return m;
}

// A shape's length in user units (units, a percentage of `percent_of`, em and ex of the shape's
// font size); zero when absent or unreadable.
double length_attribute(xmlNode* node, const char* name, double percent_of, double font_size) {
  return svg_length(trim_unicode_space(svg_attribute(node, name)), percent_of, font_size).value_or(0.0);
}

std::string fmt_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The basic shapes as the path data they stand for.
std::string shape_path(xmlNode* node, std::string_view tag, const SvgShapeStyle& s) {
  // Percentages along x are of the viewport's width, along y of its height, a radius of its
  // normalised diagonal.
  const double diagonal = std::hypot(s.viewport_w, s.viewport_h) / std::sqrt(2.0);
  auto n = [&](const char* name) {
    const char axis = name[std::string_view(name).size() - 1];
    const double of = name[0] == 'w' || axis == 'x' ? s.viewport_w : name[0] == 'h' || axis == 'y' ? s.viewport_h : diagonal;
    return length_attribute(node, name, of, s.font_size);
  };
  auto f = fmt_number;
  if (tag == "path") return svg_attribute(node, "d");
  if (tag == "rect") {
    const double x = n("x"), y = n("y"), w = n("width"), h = n("height");
    if (w <= 0 || h <= 0) return {};
    double rx = n("rx"), ry = n("ry");
    if (rx <= 0) rx = ry;
    if (ry <= 0) ry = rx;
    rx = std::min(std::max(rx, 0.0), w / 2), ry = std::min(std::max(ry, 0.0), h / 2);
    if (rx <= 0) return "M" + f(x) + " " + f(y) + "H" + f(x + w) + "V" + f(y + h) + "H" + f(x) + "Z";
    const std::string a = "A" + f(rx) + " " + f(ry) + " 0 0 1 ";
    return "M" + f(x + rx) + " " + f(y) + "H" + f(x + w - rx) + a + f(x + w) + " " + f(y + ry) + "V" + f(y + h - ry) + a +
           f(x + w - rx) + " " + f(y + h) + "H" + f(x + rx) + a + f(x) + " " + f(y + h - ry) + "V" + f(y + ry) + a +
           f(x + rx) + " " + f(y) + "Z";
  }
  if (tag == "circle" || tag == "ellipse") {
    const double cx = n("cx"), cy = n("cy"), rx = tag == "circle" ? n("r") : n("rx"), ry = tag == "circle" ? n("r") : n("ry");
    if (rx <= 0 || ry <= 0) return {};
    const std::string a = "A" + f(rx) + " " + f(ry) + " 0 1 1 ";
    return "M" + f(cx + rx) + " " + f(cy) + a + f(cx - rx) + " " + f(cy) + a + f(cx + rx) + " " + f(cy) + "Z";
  }
  if (tag == "polygon" || tag == "polyline") {
    const std::string points = svg_attribute(node, "points");
    return points.empty() ? std::string() : "M" + points + (tag == "polygon" ? "Z" : "");
  }
  return {};
}

// Referenced elements expand at most this many times in one document, so a chain of `use`
// elements that multiplies at every step is refused rather than walked.
constexpr std::size_t kMaxUseExpansions = 100'000;

struct Walk {
  float tolerance = 0;
  SvgStyleSheet sheet;
  std::unordered_map<std::string, xmlNode*> ids;
  std::vector<xmlNode*> expanding;  // the elements `use` is drawing now, to break cycles
  std::vector<xmlNode*> users;      // the `use` drawing each of them, whose size a viewport takes
  std::size_t expansions = 0;
  std::size_t points = 0;
  Affine host = kIdentity;  // the outermost viewport's units into the outline's
  std::vector<SvgFilledPath> out;
};

// Every element with an id, the first of each; iterative, as the document may nest deeply.
std::unordered_map<std::string, xmlNode*> element_ids(xmlNode* root) {
  std::unordered_map<std::string, xmlNode*> ids;
  for (xmlNode* e = root; e;) {
    if (e->type == XML_ELEMENT_NODE) {
      if (std::string id = svg_attribute(e, "id"); !id.empty()) ids.try_emplace(std::move(id), e);
      if (e->children) {
        e = e->children;
        continue;
      }
    }
    while (e != root && !e->next) e = e->parent;
    if (e == root) break;
    e = e->next;
  }
  return ids;
}

constexpr std::string_view kTooManyPoints = "SVG mesh outline: more than 4000000 outline points";

// The largest stretch a transform gives, at least 1.
double stretch(const Affine& m) { return std::max({std::hypot(m[0], m[2]), std::hypot(m[1], m[3]), 1.0}); }

// A polyline mapped by a transform; a degenerate one's direction too.
void map_polyline(StrokePolyline& line, const Affine& m) {
  for (Vec2& p : line.points)
    p = {float(m[0] * p[0] + m[2] * p[1] + m[4]), float(m[1] * p[0] + m[3] * p[1] + m[5])};
  const double tx = m[0] * line.tangent[0] + m[2] * line.tangent[1], ty = m[1] * line.tangent[0] + m[3] * line.tangent[1];
  if (const double l = std::hypot(tx, ty); l > 0) line.tangent = {float(tx / l), float(ty / l)};
}

// The stroke of one shape: flattened in its own units at the transform's scale, dashed, widened,
// then mapped like a fill. A non-scaling stroke is dashed and widened in the outermost viewport's
// units instead, whatever transforms lie between.
Status<> stroke_shape(const std::string& data, const Affine& element, const SvgShapeStyle& s, Walk& w) {
  const Affine& m = s.non_scaling ? w.host : element;
  const float tolerance = float(w.tolerance / stretch(m));
  std::size_t points = w.points;
  PolylineSink lines(float(w.tolerance / stretch(element)), points);
  read_path_data(data, lines);
  if (lines.over_budget()) return Err{std::string(kTooManyPoints)};
  std::vector<StrokePolyline> subpaths = lines.take();
  if (s.non_scaling) {
    const Affine& h = w.host;  // a scale and an offset, as a viewBox fits
    const Affine to_host = compose({1 / h[0], 0, 0, 1 / h[3], -h[4] / h[0], -h[5] / h[3]}, element);
    for (StrokePolyline& line : subpaths) map_polyline(line, to_host);
  }
  if (!s.dashes.empty()) {
    auto dashed = dash_polylines(subpaths, s.dashes, s.dash_offset);
    if (!dashed) return Err{std::string("SVG stroke dash could not be expanded")};
    subpaths = std::move(*dashed);
  }
  std::size_t outline_points = w.points;
  const std::vector<Contour2> outline = stroke_polylines(subpaths, s.pen, tolerance, outline_points, kMaxPoints);
  if (outline_points > kMaxPoints) return Err{std::string(kTooManyPoints)};
  Outline mapped(m, w.tolerance, w.points);
  for (const Contour2& c : outline) {
    mapped.move(c[0][0], c[0][1]);
    for (std::size_t i = 1; i < c.size(); ++i) mapped.line(c[i][0], c[i][1]);
    mapped.close();
  }
  auto contours = mapped.take();
  if (!contours.empty()) w.out.push_back({std::move(contours), false});
  return ok_unit;
}

Affine enter_viewport(xmlNode* node, xmlNode* sizer, SvgShapeStyle& s);
Status<> walk(xmlNode* parent, const Affine& m, const SvgShapeStyle& inherited, std::size_t depth, Walk& w);

// One element of the document in order: a group walked, a shape filled and stroked, a `use`
// drawing the element it references as its own child.
Status<> visit(xmlNode* node, const Affine& m, const SvgShapeStyle& inherited, std::size_t depth, Walk& w) {
  const std::string_view tag(reinterpret_cast<const char*>(node->name));
  const bool group = tag == "g" || tag == "a" || tag == "switch" || tag == "svg";
  const bool shape = tag == "path" || tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "polygon" ||
                     tag == "polyline";
  const bool drawn = !w.expanding.empty() && w.expanding.back() == node;  // the element a `use` references
  const bool use = tag == "use", symbol = tag == "symbol" && drawn;
  if (!group && !shape && !use && !symbol) return ok_unit;  // definitions, text, images: no outline of their own
  std::optional<SvgShapeStyle> styled = svg_shape_style(node, inherited, w.sheet);
  if (w.sheet.over_budget()) return Err{"SVG mesh outline: the style sheets cost too much to apply"};
  if (!styled) return ok_unit;
  SvgShapeStyle& s = *styled;
  Affine here = compose(m, read_transform(svg_attribute(node, "transform")));
  if (tag == "svg" || use) {
    auto at = [&](const char* name, double outer) { return svg_length(svg_attribute(node, name), outer).value_or(0.0); };
    here = compose(here, {1, 0, 0, 1, at("x", s.viewport_w), at("y", s.viewport_h)});
  }
  if (tag == "svg" || symbol) here = compose(here, enter_viewport(node, drawn ? w.users.back() : node, s));
  if (group || symbol) return walk(node, here, s, depth + 1, w);
  if (use) {
    std::string href = svg_attribute(node, "href");  // either `href` or `xlink:href`
    if (href.size() < 2 || href[0] != '#') return ok_unit;  // only this document's own elements
    const auto target = w.ids.find(href.substr(1));
    if (target == w.ids.end()) return ok_unit;
    // A reference to itself or to what contains it draws nothing.
    for (xmlNode* up = node; up; up = up->parent)
      if (up == target->second) return ok_unit;
    if (std::find(w.expanding.begin(), w.expanding.end(), target->second) != w.expanding.end()) return ok_unit;
    if (depth + 1 > kMaxNesting) return Err{"SVG mesh outline: elements nested more than 100 deep"};
    if (++w.expansions > kMaxUseExpansions)
      return Err{"SVG mesh outline: references expand to more than 100000 elements"};
    w.expanding.push_back(target->second), w.users.push_back(node);
    auto st = visit(target->second, here, s, depth + 1, w);
    w.expanding.pop_back(), w.users.pop_back();
    return st;
  }
  if (!s.visible) return ok_unit;
  const std::string data = shape_path(node, tag, s);
  if (s.fill) {
    Outline outline(here, w.tolerance, w.points);
    read_path_data(data, outline);
    if (outline.over_budget() || w.points > kMaxPoints) return Err{std::string(kTooManyPoints)};
    auto contours = outline.take();
    if (!contours.empty()) w.out.push_back({std::move(contours), s.even_odd});
  }
  if (s.stroke && s.pen.width > 0) return stroke_shape(data, here, s, w);
  return ok_unit;
}

Status<> walk(xmlNode* parent, const Affine& m, const SvgShapeStyle& inherited, std::size_t depth, Walk& w) {
  if (depth > kMaxNesting) return Err{"SVG mesh outline: elements nested more than 100 deep"};
  for (xmlNode* node = parent->children; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE)
      if (auto st = visit(node, m, inherited, depth, w); !st) return st;
  return ok_unit;
}

// An element's viewBox as x, y, width and height; none unless both sizes are positive.
std::optional<std::array<double, 4>> view_box_rect(xmlNode* node) {
  Scanner sc{};
  const std::string box = svg_attribute(node, "viewBox");
  sc.s = box;
  std::array<double, 4> v{};
  for (double& x : v)
    if (!sc.number(x)) return std::nullopt;
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return v;
}

// An element's viewBox fitted into width x height as its preserveAspectRatio says (centred and
// whole by default; "none" stretches it); none without both.
Affine view_box(xmlNode* node, double width, double height) {
  const auto v = view_box_rect(node);
  if (!v || width <= 0 || height <= 0) return kIdentity;
  const std::string ratio_text = svg_attribute(node, "preserveAspectRatio");
  std::string_view ratio = ratio_text;
  if (ratio.starts_with("defer")) ratio.remove_prefix(5);
  while (!ratio.empty() && is_space(ratio.front())) ratio.remove_prefix(1);
  const double sx = width / (*v)[2], sy = height / (*v)[3];
  if (ratio.starts_with("none")) return {sx, 0, 0, sy, -(*v)[0] * sx, -(*v)[1] * sy};
  const double s = ratio.find("slice") != std::string_view::npos ? std::max(sx, sy) : std::min(sx, sy);
  // "xMinYMax" and the like: where the scaled box sits along each side.
  auto place = [&](std::string_view axis, double room) {
    const std::size_t at = ratio.substr(0, 8).find(axis);
    if (at == std::string_view::npos || ratio.size() < at + 4) return room / 2;
    const std::string_view where = ratio.substr(at + 1, 3);
    return where == "Min" ? 0.0 : where == "Max" ? room : room / 2;
  };
  return {s, 0, 0, s, place("x", width - (*v)[2] * s) - (*v)[0] * s, place("Y", height - (*v)[3] * s) - (*v)[1] * s};
}

// An inner viewport (a nested `svg`, or the `svg` or `symbol` a `use` draws): its width and
// height are `sizer`'s (the use's), else the element's own, a percentage of the outer viewport's,
// all of it when absent or "auto". The content's percentages are then of its viewBox, or of the
// viewport without one.
Affine enter_viewport(xmlNode* node, xmlNode* sizer, SvgShapeStyle& s) {
  auto side = [&](const char* name, double outer) {
    std::string text = svg_attribute(sizer, name);
    if ((text.empty() || text == "auto") && sizer != node) text = svg_attribute(node, name);
    if (text.empty() || text == "auto") return outer;
    return svg_length(text, outer).value_or(0.0);
  };
  const double width = side("width", s.viewport_w), height = side("height", s.viewport_h);
  const auto box = view_box_rect(node);
  s.viewport_w = box ? (*box)[2] : width, s.viewport_h = box ? (*box)[3] : height;
  return view_box(node, width, height);
}

}  // namespace

void flatten_cubic(Contour2& contour, Vec2 c1, Vec2 c2, Vec2 p, float tolerance) {
  struct Piece {
    Vec2 p0, p1, p2, p3;
    int depth;
  };
  const Vec2 start = contour.empty() ? Vec2{0, 0} : contour.back();
  if (contour.empty()) contour.push_back(start);
  const float tol2 = tolerance * tolerance;
  auto off_chord = [](Vec2 a, Vec2 b, Vec2 c) {
    const float lx = b[0] - a[0], ly = b[1] - a[1], l2 = lx * lx + ly * ly;
    if (l2 <= 0) return distance2(c, a);
    const float t = std::clamp(((c[0] - a[0]) * lx + (c[1] - a[1]) * ly) / l2, 0.0f, 1.0f);
    return distance2(c, {a[0] + t * lx, a[1] + t * ly});
  };
  auto mid = [](Vec2 a, Vec2 b) { return Vec2{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2}; };
  std::vector<Piece> stack{{start, c1, c2, p, 0}};
  while (!stack.empty()) {
    const Piece q = stack.back();
    stack.pop_back();
    if (q.depth == 16 || (off_chord(q.p0, q.p3, q.p1) <= tol2 && off_chord(q.p0, q.p3, q.p2) <= tol2)) {
      if (distance2(contour.back(), q.p3) > kSamePoint) contour.push_back(q.p3);
      continue;
    }
    const Vec2 a = mid(q.p0, q.p1), b = mid(q.p1, q.p2), c = mid(q.p2, q.p3), ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
    stack.push_back({m, bc, c, q.p3, q.depth + 1});
    stack.push_back({q.p0, a, ab, m, q.depth + 1});
  }
}

Result<std::vector<SvgFilledPath>> read_svg_filled_paths(std::span<const std::uint8_t> bytes, float width, float height,
                                                         float tolerance) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // A compressed document is read as its inflated text, under the same limit as everywhere.
  Bytes inflated;
  if (text::is_gzip(bytes)) {
    auto plain = text::inflate_svgz(bytes);
    if (!plain.ok()) return Err{plain.error()};
    inflated = std::move(*plain);
    bytes = inflated;
  }
  // No network, no entity substitution, no messages on stderr.
  std::unique_ptr<xmlDoc, decltype([](xmlDoc* d) { xmlFreeDoc(d); })> doc(
      xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), int(std::min<std::size_t>(bytes.size(), INT32_MAX)),
                    nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || std::string_view(reinterpret_cast<const char*>(root->name)) != "svg")
    return Err{std::string("SVG mesh outline: the document does not read as SVG markup")};
  Walk w;
  w.tolerance = tolerance, w.sheet = SvgStyleSheet::read(root), w.ids = element_ids(root);
  SvgShapeStyle outer;
  const auto box = view_box_rect(root);
  outer.viewport_w = box ? (*box)[2] : svg_length(svg_attribute(root, "width"), 0).value_or(width);
  outer.viewport_h = box ? (*box)[3] : svg_length(svg_attribute(root, "height"), 0).value_or(height);
  const std::optional<SvgShapeStyle> style = svg_shape_style(root, outer, w.sheet);
  if (!style) return std::move(w.out);
  w.host = view_box(root, width, height);
  const Affine m = compose(w.host, read_transform(svg_attribute(root, "transform")));
  if (auto s = walk(root, m, *style, 0, w); !s) return Err{std::move(s).error()};
  return std::move(w.out);
}

}  // namespace qv::scene3d
