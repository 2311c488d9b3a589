// The input as an SVG document read for extrusion: a read either refuses it with a text or gives
// filled paths whose contours each hold three or more finite points, within the point limit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scene3d/svg_outline.hpp"

using namespace qv::scene3d;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = read_svg_filled_paths(std::span<const std::uint8_t>(data, size), 512, 512, 0.05f);
  if (!r.ok()) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  std::size_t points = 0;
  for (const SvgFilledPath& path : *r)
    for (const Contour2& c : path.contours) {
      if (c.size() < 3) std::abort();
      for (const Vec2& p : c)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) std::abort();
      points += c.size();
    }
  if (points > 4'000'000) std::abort();
  return 0;
}
