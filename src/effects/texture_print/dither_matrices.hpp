// The dither's threshold matrices: Bayer of four sizes, two clustered-dot tables and a 64 x 64
// blue-noise table, each a square of thresholds (rank + 0.5) / side² tiled over the image.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv::effects {

struct ThresholdMatrix {
  std::uint32_t side = 1;
  std::vector<float> values;  // row-major, side x side
  float at(std::uint32_t cx, std::uint32_t cy) const { return values[(cy % side) * side + (cx % side)]; }
};

// Every unknown name, the empty text included, gives the 4 x 4 Bayer matrix.
ThresholdMatrix threshold_matrix_by_name(std::string_view pattern);

// The 2^k x 2^k Bayer matrix, k = 1..4.
ThresholdMatrix bayer_matrix(std::uint32_t k);

std::vector<float> threshold_table_to_matrix(std::span<const std::uint8_t> ranks, float divisor);

// 4096 thresholds, void and cluster on a torus; built once per process and the same in every run.
std::span<const float> blue_noise_threshold_table();

}  // namespace qv::effects
