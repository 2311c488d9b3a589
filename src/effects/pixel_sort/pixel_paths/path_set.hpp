// The pixel paths that path modes hand to the pixel sorter: one flat point list cut into paths by
// end offsets. Path k is points[offsets[k] .. offsets[k+1]); offsets always starts with 0 and no
// path is empty. The builders (geometric patterns, field walkers, streamline partitions, the GPU
// segment chase) all produce this one type, so the sorter's banding reads only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::effects::pixel_paths {

struct PathPoint {
  std::uint32_t x = 0, y = 0;
  bool operator==(const PathPoint&) const = default;
};

struct PixelPathSet {
  std::vector<PathPoint> points;
  std::vector<std::uint64_t> offsets{0};

  // Room for the usual W x H points and W x H / 16 + 1 offsets.
  static PixelPathSet with_room_for(std::size_t pixel_count) {
    PixelPathSet set;
    set.points.reserve(pixel_count);
    set.offsets.reserve(pixel_count / 16 + 1);
    return set;
  }
  std::size_t path_count() const { return offsets.size() - 1; }
  std::span<const PathPoint> path(std::size_t k) const {
    return std::span<const PathPoint>(points).subspan(offsets[k], offsets[k + 1] - offsets[k]);
  }
  // Ends the path made of the points appended since the last end; does nothing when there are none.
  void end_path() {
    if (points.size() > offsets.back()) offsets.push_back(points.size());
  }
  void push_path(std::span<const PathPoint> path) {
    points.insert(points.end(), path.begin(), path.end());
    end_path();
  }
};

// What a path generator returns before the partition: paths that may overlap, repeat pixels, be
// empty or leave the image (hence signed coordinates).
struct GridPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const GridPoint&) const = default;
};
using GeneratedPaths = std::vector<std::vector<GridPoint>>;

}  // namespace qv::effects::pixel_paths
