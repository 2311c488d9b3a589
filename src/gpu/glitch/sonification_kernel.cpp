/*
 * Runs a filter rack over the words of a picture and records everything into the caller's encoder,
 * leaving submission to the caller. At scan angle 0 the rack reads the input and writes the output
 * directly. At other angles a gather fills one intermediate buffer, the rack filters it into a
 * second, and a restore writes the picture from that. These three dispatches must be recorded in
 * this order, since each reads what the one before it wrote.
 */
#include "gpu/glitch/sonification_kernel.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"
#include "gpu/rotated_scan.hpp"

namespace qv::gpu {

// Rounds up so that a partly filled last word counts: 5 samples give 2 words in layout 0, and 4
// samples give 2 in layout 1. Any other layout takes one word per sample. The 64-bit copy keeps
// the rounding from wrapping for counts near the 32-bit limit.
uint64_t sonification_output_words(uint32_t sample_count, uint32_t layout) {
  const uint64_t n = sample_count;
  if (layout == 0) return (n + 3) / 4;
  if (layout == 1) return (n + 2) / 3;
  return n;
}

// A group covers 256 words. For 20,000,000 words that is 78,125 groups, so x stops at 65535, y
// becomes 2 and the stride is 16,776,960; the grid then spans more words than were asked for.
RackDispatch sonification_rack_dispatch(uint64_t words) {
  const uint64_t groups = std::max<uint64_t>((words + 255) / 256, 1);
  RackDispatch d;
  d.x = uint32_t(std::min<uint64_t>(groups, 65535));
  d.y = groups < 65536 ? 1 : uint32_t((groups + 65534) / 65535);
  d.x_stride = d.x * 256;
  return d;
}

Status<> encode_sonification_filter_pass(const KernelPipelines& rack, const GpuContext& ctx, CommandEncoder& encoder,
                                         SonificationParams params, const BufferHandle& input,
                                         const BufferHandle& output, uint64_t words) {
  auto main = rack.entry("main");
  if (!main) return Err{std::string("gpu_sonification: no main entry point")};
  const RackDispatch d = sonification_rack_dispatch(words);
  // The stride must belong to this very dispatch; `params` is a by-value copy, so the caller's
  // block keeps its own value.
  params.x_stride = d.x_stride;
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.sonification.params");
  if (!block.ok()) return Err{block.error()};
  auto group = create_bind_group(ctx, rack.layout, {*block, input, output}, "quorvane.gpu.sonification.bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(main, *group, d.x, d.y, 1, "quorvane.gpu.sonification.pass");
  return ok_unit;
}

Result<GpuLayerBuffer> run_gpu_sonification(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                            CommandEncoder& encoder, const SonificationParams& params,
                                            const BufferHandle& input, uint32_t width, uint32_t height) {
  if (auto s = check_layer_input(input, width, height, "gpu_sonification"); !s.ok()) return Err{s.error()};
  const auto* rack = registry.find("sonification");
  const auto* scan = registry.find("sonification_scan");
  if (!rack || !scan) return Err{std::string("gpu_sonification: the pipeline registry has no sonification kernels")};
  const uint32_t layout = uint32_t(std::lround(params.params_c[1]));
  const uint64_t pixels = uint64_t(width) * height;
  auto out = create_output_buffer(ctx, pixels * 4, "quorvane.gpu.sonification.out");
  if (!out.ok()) return Err{out.error()};
  const float angle = params.params_c[2];
  // The comparison is exact: even a tiny angle, or a full turn, takes the scan route. Here the
  // rack covers one word per pixel, whatever the layout.
  if (angle == 0) {
    if (auto s = encode_sonification_filter_pass(*rack, ctx, encoder, params, input, *out, pixels); !s.ok())
      return Err{s.error()};
    return GpuLayerBuffer{*out, width, height};
  }
  const RotatedScanGeometry geometry = build_rotated_scan_geometry(width, height, angle);
  const uint64_t total = geometry.sample_count;
  auto gathered = create_output_buffer(ctx, total * 4, "quorvane.gpu.sonification.scan.gathered");
  if (!gathered.ok()) return Err{gathered.error()};
  auto filtered = create_output_buffer(ctx, total * 4, "quorvane.gpu.sonification.scan.filtered");
  if (!filtered.ok()) return Err{filtered.error()};
  ScanParams scan_params = geometry.scan_params;
  scan_params.rotation[2] = layout == 0 ? 0.0f : 1.0f;  // alpha is no sample: the restore keeps it
  auto block = create_params_buffer(ctx, scan_params, "quorvane.gpu.sonification.scan.geometry");
  if (!block.ok()) return Err{block.error()};
  auto rows = create_buffer_init(
      ctx, {reinterpret_cast<const uint8_t*>(geometry.rows.data()), geometry.rows.size() * sizeof(RowRun)},
      STORAGE | COPY_DST, "quorvane.gpu.sonification.scan.rows");
  if (!rows.ok()) return Err{rows.error()};
  auto gather = scan->entry("gather_scan"), restore = scan->entry("restore_scan");
  if (!gather || !restore) return Err{std::string("gpu_sonification: no gather_scan or restore_scan entry point")};
  // Both groups use the same five-slot layout, so the gather fills the last slot too; the restore
  // gets the original picture there beside the filtered words.
  auto gather_group =
      create_bind_group(ctx, scan->layout, {*block, input, *gathered, *rows, input}, "quorvane.gpu.sonification.scan.bg");
  if (!gather_group.ok()) return Err{gather_group.error()};
  auto restore_group =
      create_bind_group(ctx, scan->layout, {*block, *filtered, *out, *rows, input}, "quorvane.gpu.sonification.scan.bg");
  if (!restore_group.ok()) return Err{restore_group.error()};
  const uint32_t frame_w = geometry.scan_params.dimensions[2], frame_h = geometry.scan_params.dimensions[3];
  encoder.dispatch(gather, *gather_group, workgroups_16(frame_w), workgroups_16(frame_h), 1,
                   "quorvane.gpu.sonification.scan.gather");
  // The rack keeps the alpha byte of its own input word, which layouts 1 and 2 read per pixel.
  const uint64_t words = std::max<uint64_t>(sonification_output_words(params.sample_count, layout), 1);
  // The dispatch follows `params.sample_count`, while both intermediate buffers follow the
  // geometry's count, so the caller has to keep the two in agreement.
  if (auto s = encode_sonification_filter_pass(*rack, ctx, encoder, params, *gathered, *filtered, words); !s.ok())
    return Err{s.error()};
  encoder.dispatch(restore, *restore_group, workgroups_16(width), workgroups_16(height), 1,
                   "quorvane.gpu.sonification.scan.restore");
  return GpuLayerBuffer{*out, width, height};
}

}  // namespace qv::gpu
