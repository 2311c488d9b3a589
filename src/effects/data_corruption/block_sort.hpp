// The block sort effect of the data-corruption family: each colour channel of every N x N block
// is taken to the Walsh-Hadamard domain, its coefficients reordered along their sequency order
// (sorted by magnitude, reversed, rotated or shuffled) and transformed back; integers throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "gpu/data_corruption/block_sort_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and the effect interprets them.
struct BlockSortParameters {
  float blockSortSize = 2.0f;
  std::string blockSortSizeUnit = "%";
  std::string sortMode = "sort";
  std::string direction = "asc";
  bool includeDc = false;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BlockSortParameters*);

Result<BlockSortParameters, json::JsonError> block_sort_parameters_from_value(const json::Value& parameters);

struct BlockSortSettings {
  std::uint32_t block_n = 2;  // 2, 4, 8, 16 or 32
  std::uint32_t log2_n = 1;
  std::uint32_t sort_mode = 0;  // 0 sort, 1 reverse, 2 rotate, 3 shuffle
  std::uint32_t seed = 0;
  bool descending = false;
  bool include_dc = false;
};
// The block edge is the power of two nearest the requested size in the log domain, ties to
// the smaller; texts are compared exactly.
BlockSortSettings block_sort_gpu_params(const BlockSortParameters& parameters, std::uint32_t width,
                                        std::uint32_t height);

// Entry s is the flat index (y N + x) of the coefficient of rank s in sequency order.
std::vector<std::uint32_t> sequency_order_2d(std::uint32_t log2_n);

gpu::BlockSortParams block_sort_uniform(const BlockSortSettings& settings, std::uint32_t width, std::uint32_t height);

// The resident form; none where the block grid does not fit one dispatch.
Result<std::optional<gpu::GpuLayerBuffer>> record_block_sort_kernel(const BlockSortParameters& parameters,
                                                                    const ResidentKernelCall& call);

// The CPU lane, one block row a task; `pixels` holds width x height RGBA8.
Bytes block_sort_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const BlockSortSettings& settings);

// Tries the kernel first and runs the CPU lane without one. Fails only on a byte length that
// is not the size's.
Result<Bytes> run_block_sort_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BlockSortParameters& parameters);

}  // namespace qv::effects
