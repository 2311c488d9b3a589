// Whole-image moves on the GPU without a readback: place into a canvas at a signed offset,
// resize (box downsample, bilinear upsample, nearest), and the dither cell resize; each with
// its CPU twin.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct PlaceParams {
  uint32_t src_width = 0;
  uint32_t src_height = 0;
  uint32_t dst_width = 0;
  uint32_t dst_height = 0;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(PlaceParams) == 32);

struct LayerResizeParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
};
static_assert(sizeof(LayerResizeParams) == 16);

struct CellResizeParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t cell = 1;
  uint32_t pad0 = 0;
  uint32_t pad1 = 0;
  uint32_t pad2 = 0;
};
static_assert(sizeof(CellResizeParams) == 32);

enum class ResizeMode { Downsample, Upsample, Nearest };
enum class CellResizeMode { Downsample, NearestUpsample };

const char* resize_entry(ResizeMode mode);
const char* cell_resize_entry(CellResizeMode mode);

// Records the place pass into the caller's encoder; the result is dst_width x dst_height.
Result<GpuLayerBuffer> dispatch_place_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                             CommandEncoder& encoder, const PlaceParams& params,
                                             const BufferHandle& source);

// One pass in its own encoder, submitted.
Result<GpuLayerBuffer> dispatch_resize_kernel(const KernelPipelines& pipelines, const GpuContext& ctx, ResizeMode mode,
                                              const BufferHandle& input, const LayerResizeParams& size);

// Downsample: out = ceil(in / cell); `original` is unused and may be null. Nearest upsample:
// `in` is the small size, `out` the full one, and `original` the full-size image whose alpha
// is restored. Recorded into `encoder` when one is given, else submitted on its own.
Result<GpuLayerBuffer> dispatch_dither_cell_resize(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CellResizeMode mode, const BufferHandle& input,
                                                   const BufferHandle& original, const CellResizeParams& params,
                                                   const std::string& output_label, CommandEncoder* encoder = nullptr);

// CPU twins on packed words; outputs hold the output size, and an empty input gives a
// transparent output.
void place_cpu(const PlaceParams& params, const uint32_t* source, uint32_t* dest);
void resize_cpu(ResizeMode mode, const LayerResizeParams& size, const uint32_t* in, uint32_t* out);
void dither_cell_resize_cpu(CellResizeMode mode, const CellResizeParams& params, const uint32_t* in,
                            const uint32_t* original, uint32_t* out);

}  // namespace qv::gpu
