// Turns the paths a generator lays over an image (overlapping, repeating, leaving the image)
// into a partition: each pixel belongs to the first path that reaches it, and the pixels no path
// reached follow as one-pixel paths in row-major order.
#pragma once

#include <cstdint>
#include <functional>

#include "effects/pixel_sort/pixel_paths/path_set.hpp"

namespace qv::effects::pixel_paths {

using PathGenerator = std::function<GeneratedPaths(std::uint32_t width, std::uint32_t height)>;

// The generator is not called for an empty image.
PixelPathSet build_exclusive_pixel_paths(const PathGenerator& generator, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects::pixel_paths
