/*
 * Runs the generator once, lets the first path to reach a pixel claim it through a byte per pixel,
 * then adds the unclaimed pixels, so the result holds width * height points.
 */
#include "effects/pixel_sort/pixel_paths/exclusive_paths.hpp"

#include <vector>

namespace qv::effects::pixel_paths {

PixelPathSet build_exclusive_pixel_paths(const PathGenerator& generator, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = std::size_t(width) * height;
  if (n == 0) return {};
  const GeneratedPaths generated = generator(width, height);
  std::vector<std::uint8_t> claimed(n, 0);
  PixelPathSet result = PixelPathSet::with_room_for(n);
  for (const auto& path : generated) {
    for (const GridPoint q : path) {
      if (q.x < 0 || q.y < 0 || std::uint32_t(q.x) >= width || std::uint32_t(q.y) >= height) continue;
      std::uint8_t& flag = claimed[std::size_t(q.y) * width + std::size_t(q.x)];
      // A skipped point does not cut the path: the points before and after it become neighbours in
      // the span, even when they lie apart in the image.
      if (flag) continue;
      flag = 1;
      result.points.push_back({std::uint32_t(q.x), std::uint32_t(q.y)});
    }
    result.end_path();
  }
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (!claimed[std::size_t(y) * width + x]) {
        result.points.push_back({x, y});
        result.end_path();
      }
  return result;
}

}  // namespace qv::effects::pixel_paths
