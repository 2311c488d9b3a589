/*
 * Runs the dither's three kernels over layer buffers, each call checking its input, uploading what
 * tables it needs and returning a new buffer of the same dimensions. The threshold screen can join
 * a caller's encoder or submit by itself, which the CPU-side wrapper relies on to read the result
 * straight back. The grey and modulated diffuse kernels only record, so their output is filled
 * after the caller submits. The diffuse kernel builds its bindings by hand because its dispatch is
 * sized by lines, not by pixels.
 */
#include "gpu/texture_print/dither_kernel.hpp"

#include <string>
#include <vector>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// An empty table is replaced by a single zero, so its binding slot still gets a buffer. The shader
// therefore cannot tell an absent table from the buffer alone and has to go by the parameters.
Result<BufferHandle> storage(const GpuContext& ctx, std::span<const float> values, const char* label) {
  static const float kPlaceholder[1] = {0};
  return create_storage_init(ctx, values.empty() ? std::span<const float>(kPlaceholder) : values, label);
}

}  // namespace

Result<GpuLayerBuffer> dispatch_dither_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                              const DitherParams& params, const BufferHandle& input,
                                              std::span<const float> matrix, std::span<const float> pal_adj,
                                              std::span<const float> pal_orig, CommandEncoder* encoder) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_dither"); !s.ok()) return Err{s.error()};
  auto m = storage(ctx, matrix, "quorvane.gpu.dither.matrix");
  if (!m.ok()) return Err{m.error()};
  auto adj = storage(ctx, pal_adj, "quorvane.gpu.dither.pal_adj");
  if (!adj.ok()) return Err{adj.error()};
  auto orig = storage(ctx, pal_orig, "quorvane.gpu.dither.pal_orig");
  if (!orig.ok()) return Err{orig.error()};
  const KernelPass pass{
      pipelines,    "main",       pass_labels("quorvane.gpu.dither"), uint64_t(params.width) * params.height * 4,
      params.width, params.height};
  // The order matches the kernel's slots: picture, matrix, adjusted palette, original palette.
  // Both palettes are plain float buffers, so a swap would go unnoticed here.
  std::vector<BufferHandle> bindings{input, *m, *adj, *orig, nullptr};
  // Only one branch runs, so the bindings are moved once. With a caller's encoder the work waits
  // for the caller's submission.
  auto out = encoder ? record_kernel_pass(ctx, *encoder, pass, params_bytes(params), std::move(bindings))
                     : run_kernel_pass(ctx, pass, params_bytes(params), std::move(bindings));
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<std::vector<uint8_t>> run_dither_kernel(const DitherParams& params, std::span<const uint8_t> pixels,
                                               std::span<const float> matrix, std::span<const float> pal_adj,
                                               std::span<const float> pal_orig) {
  const uint64_t expected = uint64_t(params.width) * params.height * 4;
  // Compares in 64 bits against four bytes per pixel, so a 4 x 2 picture must supply exactly 32
  // bytes.
  if (pixels.size() != expected)
    return Err{"gpu_dither: input " + std::to_string(pixels.size()) +
               " != " + std::to_string(uint64_t(params.width) * params.height) + "*4"};
  // A picture without area succeeds with no bytes, even where no GPU device exists, because this
  // comes before the device lookup.
  if (expected == 0) return std::vector<uint8_t>{};
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const KernelPipelines* pipelines = (*registry)->find("dither");
  if (!pipelines) return Err{"gpu_dither: the pipeline registry has no dither kernel"};
  const GpuContext& c = **ctx;
  if (auto s = check_binding_size(c, expected, "quorvane.gpu.dither.out"); !s.ok()) return Err{s.error()};
  auto input = upload_layer_buffer(c, pixels);
  if (!input.ok()) return Err{input.error()};
  // No encoder is passed, so the dispatch submits its own work before the download below asks for
  // the pixels.
  auto out = dispatch_dither_kernel(*pipelines, c, params, *input, matrix, pal_adj, pal_orig);
  if (!out.ok()) return Err{out.error()};
  return download_layer_pixels(c, out->buffer, out->buffer->size(), params.width, params.height);
}

Result<GpuLayerBuffer> dispatch_dither_grey_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const BufferHandle& input, uint32_t width,
                                                   uint32_t height) {
  if (auto s = check_layer_input(input, width, height, "gpu_dither_grey"); !s.ok()) return Err{s.error()};
  const DitherGreyParams params{width, height};
  const KernelPass pass{pipelines, "main", pass_labels("quorvane.gpu.dither_grey"), uint64_t(width) * height * 4,
                        width,     height};
  // The result goes to a buffer of its own, so the input can still serve later passes as the
  // colour original.
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, width, height};
}

Result<GpuLayerBuffer> dispatch_modulated_diffuse_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                         CommandEncoder& encoder, const ModulatedDiffuseParams& params,
                                                         std::span<const float> ladder,
                                                         std::span<const int32_t> minor_offsets,
                                                         const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_modulated_diffuse"); !s.ok())
    return Err{s.error()};
  // The table is indexed by major step, so its length must match the side the lines run along: a
  // 640 x 480 picture needs 640 offsets with major_x set and 480 without.
  if (minor_offsets.size() != (params.major_x ? params.width : params.height))
    return Err{"gpu_modulated_diffuse: one minor offset per major step is needed"};
  // The multiplication is done in size_t so that a large count does not wrap on 64-bit builds.
  // Zero is tested apart because an empty ladder would match a count of zero.
  if (ladder.size() != size_t(params.ladder_count) * 4 || params.ladder_count == 0)
    return Err{"gpu_modulated_diffuse: the ladder needs four floats for each of its entries"};
  auto main = pipelines.entry("main");
  if (!main) return Err{"gpu_modulated_diffuse: no main entry point"};
  auto out = create_output_buffer(ctx, uint64_t(params.width) * params.height * 4, "quorvane.gpu.dither_modulated.out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.dither_modulated.params");
  if (!block.ok()) return Err{block.error()};
  auto steps = create_storage_init(ctx, ladder, "quorvane.gpu.dither_modulated.ladder");
  if (!steps.ok()) return Err{steps.error()};
  static const int32_t kPlaceholder[1] = {0};
  // After the length check above, the table can be empty only when the major side is zero; the
  // placeholder then keeps the buffer from having no bytes.
  const std::span<const int32_t> offsets = minor_offsets.empty() ? std::span(kPlaceholder) : minor_offsets;
  auto table = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(offsets.data()), offsets.size_bytes()},
                                  STORAGE | COPY_DST, "quorvane.gpu.dither_modulated.minor_offsets");
  if (!table.ok()) return Err{table.error()};
  // The list follows the layout's order: parameters, input, ladder, offsets, output. The two
  // tables hold different element types, so their places must not be exchanged.
  auto group = create_bind_group(ctx, pipelines.layout, {*block, input, *steps, *table, *out},
                                 "quorvane.gpu.dither_modulated.bg");
  if (!group.ok()) return Err{group.error()};
  // The workgroup count comes from n_lines alone, spread over two dimensions. The caller must set
  // it to cover all the sheared lines that cross the picture, since it is not checked against
  // width or height here.
  const auto [gx, gy] = workgroups_64_folded(params.n_lines);
  encoder.dispatch(main, *group, gx, gy, 1, "quorvane.gpu.dither_modulated.pass");
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
