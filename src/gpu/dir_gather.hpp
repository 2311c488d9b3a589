// The directional gather kernel's block (dir_gather.comp, std140): every pixel marches `samples`
// taps of `length_px` along (dir_x, dir_y). Modes 0, 4 and 5 are motion trails, 1 ink bleed,
// 3 directional stretch; p0..p8 are the mode's values. Mode 5 also reads a previous frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct DirGatherParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;  // 1 ink bleed, 3 directional stretch
  uint32_t samples = 1;
  float dir_x = 0, dir_y = 0, length_px = 0;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0;
  float ink_r = 0, ink_g = 0, ink_b = 0;  // 0..255
  float blend_mode = 0;
};
static_assert(sizeof(DirGatherParams) == 80);

// Records one pass into the caller's encoder, `samples` held to 1..256; `previous` is bound for
// mode 5 (the input in its place when there is none).
Result<GpuLayerBuffer> dispatch_dir_gather_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const DirGatherParams& params,
                                                  const BufferHandle& input, const BufferHandle* previous = nullptr);

// Upload, the pass, submit and read back (transparent on a failed read-back unless
// `strict_readback`, when that failure is the error); an empty frame gives an empty result; no
// device or registry answers its reason text.
Result<std::vector<uint8_t>> run_dir_gather_on_pixels(const DirGatherParams& params, std::span<const uint8_t> pixels,
                                                      std::optional<std::span<const uint8_t>> previous = std::nullopt,
                                                      bool strict_readback = false);

}  // namespace qv::gpu
