// SVG strokes as fillable outlines: polylines dashed by a dash pattern, then widened with caps
// and joins into closed contours that cover the stroke under the non-zero rule (an inner join
// passes through its vertex, so a contour may cross itself). Everything is in the path's own
// units; the caller flattens curves and maps the result.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "scene3d/extrusion.hpp"

namespace qv::scene3d {

// One flattened subpath. `tangent` gives a zero-length one (a single point) its direction, for
// square caps.
struct StrokePolyline {
  Contour2 points;
  bool closed = false;
  Vec2 tangent{1, 0};
};

enum class StrokeCap { butt, round, square };
enum class StrokeJoin { miter, miter_clip, round, bevel };

struct StrokeStyle {
  float width = 1;
  StrokeCap cap = StrokeCap::butt;
  StrokeJoin join = StrokeJoin::miter;
  float miter_limit = 4;
};

// The "on" stretches of the pattern, restarting at every subpath; a closed subpath whose pattern
// is on across its start gives one piece there. `dashes` has an even count and a positive sum.
// Nothing when the pattern cannot be laid out: a non-finite length, or more than a million
// pieces.
std::optional<std::vector<StrokePolyline>> dash_polylines(const std::vector<StrokePolyline>& lines,
                                                          const std::vector<float>& dashes, float offset);

// The outline of every subpath: an open one gives one contour (both sides and both caps), a
// closed one two (its sides, in opposite directions). Round caps and joins stay within
// `tolerance` of the true arc. Stops adding once `points` would pass `max_points`.
std::vector<Contour2> stroke_polylines(const std::vector<StrokePolyline>& lines, const StrokeStyle& style,
                                       float tolerance, std::size_t& points, std::size_t max_points);

}  // namespace qv::scene3d
