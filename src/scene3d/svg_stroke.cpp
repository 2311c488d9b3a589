/*
 * Turns polylines into filled contours that cover their stroke, and can first cut polylines into
 * dash pieces. A subpath loses its repeated points, is offset by half the width on both sides and
 * joined at its vertices, then becomes one capped contour if open or two loops if closed. Dashing
 * yields ordinary polylines that can go straight into stroking, with a tangent recorded so that a
 * zero-length dash can still orient its square dot. The point counter belongs to the caller and
 * carries on from its incoming value, and outlining stops once it passes the maximum.
 */
#include "scene3d/svg_stroke.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::scene3d {

namespace {

constexpr double kMaxDashPieces = 1'000'000;
constexpr double kStrokePi = 3.14159265358979323846;
constexpr double kParallel = 1e-9;  // |u1 x u2| under which two directions count as one line

using D2 = std::array<double, 2>;

D2 operator+(D2 a, D2 b) { return {a[0] + b[0], a[1] + b[1]}; }
D2 operator-(D2 a, D2 b) { return {a[0] - b[0], a[1] - b[1]}; }
D2 operator*(double k, D2 a) { return {k * a[0], k * a[1]}; }
double dot(D2 a, D2 b) { return a[0] * b[0] + a[1] * b[1]; }
double cross(D2 a, D2 b) { return a[0] * b[1] - a[1] * b[0]; }
// A quarter turn counter-clockwise, which is the left of travel when y grows upward; negating u
// therefore swaps the two sides.
D2 left_normal(D2 u) { return {-u[1], u[0]}; }
D2 rotated(D2 v, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1]};
}
D2 wide(Vec2 p) { return {p[0], p[1]}; }
// Coincident points, or a zero tangent measured from the origin, give +x so that callers still get
// a unit vector.
D2 direction(D2 a, D2 b) {
  const D2 d = b - a;
  const double l = std::hypot(d[0], d[1]);
  return l > 0 ? (1 / l) * d : D2{1, 0};
}

// Appends points of one subpath's outline, up to the shared budget.
class OutlineWriter {
 public:
  // The style and the counter are held by reference, so both must outlive the writer.
  OutlineWriter(const StrokeStyle& style, float tolerance, std::size_t& points, std::size_t max_points)
      : style_(style), h_(style.width / 2.0), tolerance_(tolerance), points_(points), max_(max_points) {}

  // The counter may reach one past the maximum and then stays there, which lets the caller tell an
  // exhausted budget from one that was exactly used up.
  void add(std::vector<D2>& out, D2 p) {
    if (points_ > max_) return;
    out.push_back(p);
    ++points_;
  }
  // Around `center` from center + v, turning by `sweep`, ending exactly at `end`.
  void arc(std::vector<D2>& out, D2 center, D2 v, double sweep, D2 end) {
    const double r = std::hypot(v[0], v[1]);
    if (!std::isfinite(sweep) || !std::isfinite(r)) return add(out, end);
    // A chord spanning angle t strays r(1 - cos(t/2)) from its circle, and solving that for the
    // tolerance gives the step. With r = 1 and tolerance 0.01 the step is about 0.283, so a half
    // turn takes 12 chords.
    const double step = r > tolerance_ ? 2 * std::acos(1 - tolerance_ / r) : kStrokePi / 2;
    const int n = int(std::clamp(std::ceil(std::abs(sweep) / std::max(step, 1e-4)), 1.0, 1024.0));
    for (int k = 1; k < n; ++k) add(out, center + rotated(v, sweep * k / n));
    add(out, end);
  }

  // The points of one side at the vertex p between directions u1 and u2 (s = +1 left, -1 right).
  void join(std::vector<D2>& out, D2 p, D2 u1, D2 u2, double s) {
    const D2 n1 = left_normal(u1), n2 = left_normal(u2);
    const D2 a = p + (s * h_) * n1, b = p + (s * h_) * n2;
    const double x = cross(u1, u2), c = dot(u1, u2);
    // On an exact reversal neither side is the inner one, so both sides build a full join around
    // the tip.
    const bool turn_back = std::abs(x) < kParallel && c < 0;
    if (std::abs(x) < kParallel && c > 0) return add(out, a);
    if (!turn_back && s * x > 0) {  // the inner side: through the vertex, so the fill covers the corner
      add(out, a), add(out, p), add(out, b);
      return;
    }
    add(out, a);
    switch (style_.join) {
      case StrokeJoin::bevel:
        break;
      case StrokeJoin::round:
        arc(out, p, (s * h_) * n1, turn_back ? -s * kStrokePi : std::atan2(x, c), b);
        return;
      case StrokeJoin::miter:
      case StrokeJoin::miter_clip: {
        // The miter length over the stroke width is 1/cos(half the turn): a right angle has c = 0
        // and a ratio of about 1.414. A reversal has no finite tip, so infinity sends it past the
        // limit.
        const double ratio = turn_back ? INFINITY : 1 / std::sqrt(std::max((1 + c) / 2, 0.0));
        const D2 tip = p + (s * h_ / (1 + c)) * (n1 + n2);
        if (ratio <= style_.miter_limit && std::isfinite(tip[0]) && std::isfinite(tip[1])) {
          add(out, tip);
        } else if (style_.join == StrokeJoin::miter_clip) {
          // Cut square to the bisector at the limit's distance from the vertex.
          const D2 sum = n1 + n2;
          const double sl = std::hypot(sum[0], sum[1]);
          const D2 w = turn_back || sl <= 0 ? u1 : (s / sl) * sum;
          // Distance to travel from a along u1 until the cut line is met; by symmetry b goes back
          // along u2 by the same amount. For a right-angle turn with limit 1, t is about 0.414 h.
          // A reversal uses u1 itself as the axis, giving t = limit · h.
          const double along = dot(u1, w), t = along > 0 ? (style_.miter_limit * h_ - dot(a - p, w)) / along : 0;
          add(out, a + t * u1), add(out, b - t * u2);
        }
        break;
      }
    }
    add(out, b);
  }

  // From p + s·h·N(u) to p - s·h·N(u) around the side u points to.
  void cap(std::vector<D2>& out, D2 p, D2 u, double s) {
    const D2 n = (s * h_) * left_normal(u);
    if (style_.cap == StrokeCap::square) add(out, p + n + h_ * u), add(out, p - n + h_ * u);
    if (style_.cap == StrokeCap::round) return arc(out, p, n, -s * kStrokePi, p - n);
    add(out, p - n);
  }

  // Offsets in path order for both values of s. An open line needs at least two points and joins
  // only its interior vertices; a closed one joins every vertex, the index wrapping so that vertex
  // 0 follows the closing edge.
  void side(std::vector<D2>& out, const std::vector<D2>& pts, const std::vector<D2>& u, bool closed, double s) {
    const std::size_t n = pts.size();
    if (!closed) add(out, pts[0] + (s * h_) * left_normal(u[0]));
    for (std::size_t i = closed ? 0 : 1; i + (closed ? 0 : 1) < n; ++i)
      join(out, pts[i], u[(i + u.size() - 1) % u.size()], u[i], s);
    if (!closed) add(out, pts[n - 1] + (s * h_) * left_normal(u[n - 2]));
  }

  // A subpath without length shows only through its caps: a circle or a square aligned to t. A
  // butt cap leaves the list empty, and emit drops it.
  void dot_of(std::vector<Contour2>& result, D2 p, D2 t) {
    std::vector<D2> out;
    if (style_.cap == StrokeCap::round) arc(out, p, {h_, 0}, 2 * kStrokePi, p + D2{h_, 0});
    if (style_.cap == StrokeCap::square) {
      const D2 n = h_ * left_normal(t), f = h_ * t;
      for (const D2 q : {p - f - n, p + f - n, p + f + n, p - f + n}) add(out, q);
    }
    emit(result, out);
  }

  void stroke(std::vector<Contour2>& result, const StrokePolyline& line) {
    std::vector<D2> pts;
    // Points within 1e-6 of the last kept one are merged, since such short edges have no
    // dependable direction for the joins.
    for (const Vec2& v : line.points)
      if (pts.empty() || dot(wide(v) - pts.back(), wide(v) - pts.back()) > 1e-12) pts.push_back(wide(v));
    if (line.closed && pts.size() > 1 && dot(pts.back() - pts.front(), pts.back() - pts.front()) <= 1e-12) pts.pop_back();
    // A point past the float range (a huge coordinate or transform) has no outline to give.
    for (const D2& p : pts)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return;
    if (pts.empty() || !(h_ > 0) || !std::isfinite(h_)) return;
    if (pts.size() == 1) return dot_of(result, pts[0], direction({0, 0}, wide(line.tangent)));
    std::vector<D2> u;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) u.push_back(direction(pts[i], pts[i + 1]));
    if (line.closed) u.push_back(direction(pts.back(), pts.front()));
    std::vector<D2> left, right;
    side(left, pts, u, line.closed, 1);
    side(right, pts, u, line.closed, -1);
    // Reversing the right side makes a closed line's two loops wind opposite ways, so the non-zero
    // rule leaves the middle open. For an open line it lets the contour run out along the left and
    // back along the right.
    std::reverse(right.begin(), right.end());
    if (line.closed) {
      emit(result, left);
      emit(result, right);
      return;
    }
    cap(left, pts.back(), u.back(), 1);
    left.insert(left.end(), right.begin() + 1, right.end());
    // With the first direction negated, the cap begins where the reversed right side ended and
    // finishes on the left side's first point.
    cap(left, pts.front(), {-u.front()[0], -u.front()[1]}, 1);
    emit(result, left);
  }

 private:
  static void emit(std::vector<Contour2>& result, const std::vector<D2>& out) {
    if (out.size() < 3) return;
    for (const D2& p : out)
      if (!std::isfinite(float(p[0])) || !std::isfinite(float(p[1]))) return;  // widened past the float range
    Contour2& c = result.emplace_back();
    for (const D2& p : out) c.push_back({float(p[0]), float(p[1])});
  }

  const StrokeStyle& style_;
  double h_;
  double tolerance_;
  std::size_t& points_;
  std::size_t max_;
};

double edge_length(Vec2 a, Vec2 b) { return std::hypot(double(b[0]) - a[0], double(b[1]) - a[1]); }

}  // namespace

// Even-indexed lengths are drawn and odd ones are gaps, so the list should have an even count for
// the phase, taken over a single pass, to keep that parity. Every line restarts the pattern at the
// same offset.
std::optional<std::vector<StrokePolyline>> dash_polylines(const std::vector<StrokePolyline>& lines,
                                                          const std::vector<float>& dashes, float offset) {
  double total = 0, length = 0;
  for (float d : dashes) total += d;
  for (const StrokePolyline& l : lines) {
    for (std::size_t i = 0; i + 1 < l.points.size(); ++i) length += edge_length(l.points[i], l.points[i + 1]);
    if (l.closed && l.points.size() > 1) length += edge_length(l.points.back(), l.points.front());
  }
  // Estimates the drawn dashes before any work: length 100 with dashes 5, 5 gives 10. The loop
  // below counts interval ends instead, 19 in that case, against the same cap.
  if (dashes.empty() || !(total > 0) || !std::isfinite(total) || !std::isfinite(offset) || !std::isfinite(length) ||
      length / total * double(dashes.size() / 2) > kMaxDashPieces)
    return std::nullopt;
  // Where the offset falls in the pattern: a zero-length interval at the very phase still counts.
  double phase = std::fmod(double(offset), total);
  // fmod keeps the sign of the offset. With dashes 4, 2 and offset -1 the phase becomes 5, which
  // starts in the gap with 1 left.
  if (phase < 0) phase += total;
  std::size_t first = 0;
  double first_left = dashes[0];
  for (std::size_t i = 0; i < dashes.size(); ++i) {
    if (phase > dashes[i] || (phase == dashes[i] && dashes[i] != 0)) {
      phase -= dashes[i];
      continue;
    }
    first = i, first_left = dashes[i] - phase;
    break;
  }

  std::vector<StrokePolyline> out;
  double pieces = 0;
  for (const StrokePolyline& line : lines) {
    if (line.points.size() < 2) {
      if (first % 2 == 0) out.push_back(line);
      continue;
    }
    Contour2 pts = line.points;
    // Repeating the start point makes the closing edge take part in the dashing.
    if (line.closed) pts.push_back(pts.front());
    std::size_t index = first;
    double left = first_left;
    bool on = index % 2 == 0, cut = false;
    std::vector<StrokePolyline> mine;
    Contour2 current;
    if (on) current.push_back(pts[0]);
    Vec2 u{1, 0};
    for (std::size_t j = 0; j + 1 < pts.size(); ++j) {
      const Vec2 a = pts[j], b = pts[j + 1];
      const double len = edge_length(a, b);
      if (len <= 0) continue;
      u = {float((b[0] - a[0]) / len), float((b[1] - a[1]) / len)};
      double pos = 0;
      // The strict comparison leaves an interval ending exactly on a vertex to be cut at the start
      // of the next edge, so no empty piece appears at the end of the path.
      while (len - pos > left) {
        pos += left;
        const Vec2 q = {float(a[0] + (b[0] - a[0]) * (pos / len)), float(a[1] + (b[1] - a[1]) * (pos / len))};
        if (on) {
          current.push_back(q);
          // A zero-length dash holds the same point twice here; stroking merges the two and uses u
          // to orient the dot.
          mine.push_back({std::move(current), false, u});
        }
        current = {q};
        on = !on, cut = true;
        index = (index + 1) % dashes.size();
        left = dashes[index];
        if (++pieces > kMaxDashPieces) return std::nullopt;
      }
      left -= len - pos;
      if (on) current.push_back(b);
    }
    // Passing on the original line keeps its closed flag, so it gets a join at its start rather
    // than two caps.
    if (!cut) {  // one interval covers the whole subpath
      if (on) out.push_back(line);
      continue;
    }
    if (on) mine.push_back({std::move(current), false, u});
    // A closed subpath that is on where it starts and where it ends is one piece across its start.
    if (line.closed && on && first % 2 == 0 && mine.size() > 1) {
      Contour2& last = mine.back().points;
      // The first point is skipped because the last piece already ends there. On a closed path of
      // length 40 with dashes 12, 4, the pieces 32–40 and 0–12 become one of length 20.
      last.insert(last.end(), mine.front().points.begin() + 1, mine.front().points.end());
      mine.front() = std::move(mine.back());
      mine.pop_back();
    }
    for (StrokePolyline& p : mine) out.push_back(std::move(p));
  }
  return out;
}

// When the budget runs out the result is incomplete, so the caller should compare points with
// max_points before using it.
std::vector<Contour2> stroke_polylines(const std::vector<StrokePolyline>& lines, const StrokeStyle& style,
                                       float tolerance, std::size_t& points, std::size_t max_points) {
  std::vector<Contour2> result;
  OutlineWriter writer(style, tolerance, points, max_points);
  for (const StrokePolyline& line : lines) {
    if (points > max_points) break;
    writer.stroke(result, line);
  }
  return result;
}

}  // namespace qv::scene3d
