// Separable triangle-filter resize of RGBA8 layer buffers, bit for bit its CPU twin: the
// weights come from the CPU, and the GPU adds products with an exactly rounded integer
// addition so no fused multiply-add or reassociation can change a sum.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "utils/guarded.hpp"

namespace qv::gpu {

struct TriangleResizeSize {
  uint32_t width = 0;  // input
  uint32_t height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
};
static_assert(sizeof(TriangleResizeSize) == 16);

// One destination row or column: first source index, first weight index, tap count, 0.
using TriangleSpan = std::array<uint32_t, 4>;

void compute_triangle_spans(uint32_t in_len, uint32_t out_len, std::vector<TriangleSpan>& spans,
                            std::vector<float>& weights);

struct TriangleCoefficients {
  std::array<uint32_t, 4> key;  // width, height, out width, out height
  BufferHandle spans;
  BufferHandle weights;
};

// Its own layout with the "vertical" and "horizontal" pipelines, and a cache of the four most
// recently used coefficient sets (oldest first).
struct TriangleResizeUnit {
  explicit TriangleResizeUnit(KernelPipelines kernel)
      : pipelines(std::move(kernel)), coefficient_cache("Triangle resize coefficient cache poisoned") {}
  const KernelPipelines pipelines;
  Guarded<std::list<TriangleCoefficients>> coefficient_cache;
};

// The registry holds the units its users share; a new one compiles its pipelines afresh.
Result<std::unique_ptr<TriangleResizeUnit>> create_triangle_resize_unit(const GpuContext& ctx);

// Records the two passes into the caller's encoder; nothing is recorded on an error.
Result<GpuLayerBuffer> encode_triangle_resize_passes(TriangleResizeUnit& unit, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const BufferHandle& source,
                                                     const TriangleResizeSize& size);

// The same in its own encoder, submitted on success.
Result<GpuLayerBuffer> encode_triangle_resize(TriangleResizeUnit& unit, const GpuContext& ctx,
                                              const BufferHandle& source, const TriangleResizeSize& size);

// CPU twin on packed words; `out` holds out_width x out_height.
void triangle_resize_cpu(const TriangleResizeSize& size, const uint32_t* in, uint32_t* out);

}  // namespace qv::gpu
