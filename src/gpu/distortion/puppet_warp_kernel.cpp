/*
 * Records one compute pass that draws the deformed mesh into a new buffer of four bytes a pixel.
 * The input and both host tables are checked against the params first, so a mismatch returns an
 * error before anything is created or recorded. The two tables then go into storage buffers and
 * are bound beside the input; the caller still has to submit the encoder.
 */
#include "gpu/distortion/puppet_warp_kernel.hpp"

#include <array>
#include <string>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_puppet_warp_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const PuppetWarpParams& params,
                                                   std::span<const float> triangles, std::span<const uint32_t> tiles,
                                                   const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.puppet_warp";
  if (auto s = check_layer_input(input, params.width, params.height, prefix); !s.ok()) return Err{s.error()};
  if (triangles.size() != std::size_t(params.triangle_count) * kPuppetTriangleFloats)
    return Err{prefix + ": " + std::to_string(triangles.size()) + " floats for " +
               std::to_string(params.triangle_count) + " triangles"};
  // Rounds up to whole 32-pixel tiles, at least one each way: 100 x 40 pixels give 4 x 2 = 8
  // tiles, and at two words a tile the table needs 16 or more.
  const uint64_t tile_count = uint64_t(std::max<uint32_t>((params.width + 31) / 32, 1)) *
                              std::max<uint32_t>((params.height + 31) / 32, 1);
  if (tiles.size() < 2 * tile_count) return Err{prefix + ": the tile table is shorter than its tiles"};
  // A buffer is never empty: no triangles upload one zeroed record.
  static constexpr std::array<float, kPuppetTriangleFloats> kNone{};
  auto tri = create_checked_storage(ctx, triangles.empty() ? std::span<const float>(kNone) : triangles, prefix + ".triangles");
  if (!tri.ok()) return Err{tri.error()};
  auto table = create_checked_storage(ctx, tiles, prefix + ".tiles");
  if (!table.ok()) return Err{table.error()};
  const KernelPass pass{pipelines, "main", pass_labels(prefix), uint64_t(params.width) * params.height * 4,
                        params.width, params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr, *tri, *table});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
