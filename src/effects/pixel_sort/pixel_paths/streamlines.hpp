// Evenly spaced streamlines turned into a partition: streamlines stop where they come closer
// than half a separation to others, new seeds are placed a separation beside accepted ones; then
// every pixel goes to its nearest streamline (within 1.5 separations), optionally cut into
// segments, ordered along it; pixels farther away become one-pixel paths.
#pragma once

#include <cstdint>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"
#include "effects/pixel_sort/pixel_paths/vector_field.hpp"

namespace qv::effects::pixel_paths {

struct StreamlinePartitionOptions {
  std::int32_t segmenting = 0;  // non-zero: cut streamlines into segments of segment_length
  float segment_length = 0;
  float separation = 2;
};

// The walker interface the tracer drives: reset at a seed and direction (true when the field
// moves there), then cells until none; the seed is never delivered.
struct CellWalker {
  virtual ~CellWalker() = default;
  virtual bool reset(std::uint32_t x, std::uint32_t y, float direction) = 0;
  virtual bool next(std::int32_t& x, std::int32_t& y) = 0;
};

PixelPathSet trace_field_streamlines(CellWalker& walker, std::uint32_t width, std::uint32_t height,
                                     const StreamlinePartitionOptions& options);
// The same over a field, with the field walker of its kind.
PixelPathSet trace_field_streamlines(const VectorField& field, std::uint32_t width, std::uint32_t height,
                                     const StreamlinePartitionOptions& options);

}  // namespace qv::effects::pixel_paths
