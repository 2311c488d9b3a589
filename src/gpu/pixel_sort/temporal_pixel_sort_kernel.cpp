/*
 * Records a stable merge sort of pixel indices on the GPU as a chain of compute passes, then a
 * blend that writes the output frame. A segment pass comes first, merge passes follow with a
 * doubling span, and two index buffers trade roles after each merge so that one pass reads what
 * the one before it wrote. The frames, the bounds and the output stay bound throughout. One entry
 * point records into an encoder the caller submits; the other uploads two frames, submits and
 * reads the result back.
 */
#include "gpu/pixel_sort/temporal_pixel_sort_kernel.hpp"

#include <algorithm>
#include <string>

#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

namespace {

// Doubles as the key the kernel is looked up by in the registry, so changing it affects more than
// the labels.
constexpr const char* kPrefix = "temporal_pixel_sort";

struct SortBuffers {
  BufferHandle current, previous, bounds, output;
};

// One pass with its own block (carrying the pass's span) and bind group.
Status<> record_pass(const KernelPipelines& pipelines, const GpuContext& ctx, CommandEncoder& encoder,
                     std::string_view entry, const TemporalPixelSortParams& params, const SortBuffers& buffers,
                     const BufferHandle& indices_in, const BufferHandle& indices_out, uint32_t groups_x,
                     uint32_t groups_y) {
  auto pipeline = pipelines.entry(entry);
  if (!pipeline) return Err{std::string("the temporal pixel sort kernel has no entry point ") + std::string(entry)};
  // Recorded passes run after submission, so each needs a block of its own: one block rewritten
  // between recordings could not give every merge its own span.
  auto block = create_params_buffer(ctx, params, std::string(kPrefix) + ".params");
  if (!block.ok()) return Err{block.error()};
  auto group = create_bind_group(
      ctx, pipelines.layout,
      {*block, buffers.current, buffers.previous, buffers.bounds, indices_in, indices_out, buffers.output},
      std::string(kPrefix) + ".bind");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(pipeline, *group, groups_x, groups_y, 1, std::string(kPrefix) + ".pass");
  return ok_unit;
}

Result<BufferHandle> storage(const GpuContext& ctx, uint64_t bytes, const char* role) {
  const std::string label = std::string(kPrefix) + "." + role;
  // An empty frame would ask for zero bytes; the floor of 4 still yields a buffer that can be
  // bound.
  bytes = std::max<uint64_t>(bytes, 4);
  if (auto s = check_binding_size(ctx, bytes, label); !s.ok()) return Err{s.error()};
  return create_buffer(ctx, bytes, STORAGE, label);
}

}  // namespace

Result<GpuLayerBuffer> encode_temporal_pixel_sort(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const TemporalPixelSortParams& params,
                                                  const BufferHandle& current, const BufferHandle& previous) {
  if (params.interval == 0) return Err{std::string("the temporal pixel sort needs an interval of at least 1")};
  for (const auto* frame : {&current, &previous})
    if (auto s = check_layer_input(*frame, params.width, params.height, kPrefix); !s.ok()) return Err{s.error()};
  const uint64_t pixels = uint64_t(params.width) * params.height;
  auto out = create_output_buffer(ctx, pixels * 4, std::string(kPrefix) + ".out");
  if (!out.ok()) return Err{out.error()};
  // Eight bytes per pixel, twice the size of an index buffer.
  auto bounds = storage(ctx, pixels * 8, "bounds");
  if (!bounds.ok()) return Err{bounds.error()};
  auto a = storage(ctx, pixels * 4, "a");
  if (!a.ok()) return Err{a.error()};
  auto b = storage(ctx, pixels * 4, "b");
  if (!b.ok()) return Err{b.error()};
  const SortBuffers buffers{current, previous, *bounds, *out};
  const uint32_t lines = params.vertical ? params.width : params.height;
  const uint32_t length = params.vertical ? params.height : params.width;
  // One workgroup per 64 lines, rounded up: 1080 rows give 17 groups. The result lands in a, where
  // the merges start; nothing has written b yet.
  if (auto s = record_pass(pipelines, ctx, encoder, "segment", params, buffers, *b, *a, (lines + 63) / 64, 1); !s.ok())
    return Err{s.error()};
  const uint32_t gx = workgroups_16(params.width), gy = workgroups_16(params.height);
  TemporalPixelSortParams pass = params;
  const BufferHandle* last = &*a;
  const BufferHandle* other = &*b;
  // Stops once the span covers the longest possible chunk: a line of 1920 with interval 100 merges
  // at spans 1 to 64, seven passes. An interval of 1 records no merge. The 64-bit counter cannot
  // wrap to 0 while doubling past 2^31.
  for (uint64_t span = 1; span < std::min(length, params.interval); span *= 2) {
    pass.span = uint32_t(span);
    if (auto s = record_pass(pipelines, ctx, encoder, "merge", pass, buffers, *last, *other, gx, gy); !s.ok())
      return Err{s.error()};
    // After the swap, last is again the buffer just written, whatever the number of merges, so the
    // blend needs no parity check.
    std::swap(last, other);
  }
  if (auto s = record_pass(pipelines, ctx, encoder, "blend", pass, buffers, *last, *other, gx, gy); !s.ok())
    return Err{s.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

Result<std::vector<uint8_t>> run_temporal_pixel_sort_gpu(const TemporalPixelSortParams& params,
                                                         std::span<const uint8_t> current,
                                                         std::span<const uint8_t> previous) {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const KernelPipelines* pipelines = (*registry)->find(kPrefix);
  if (!pipelines) return Err{std::string("the pipeline registry has no temporal pixel sort kernel")};
  const GpuContext& ctx = **device;
  auto cur = upload_layer_buffer(ctx, current);
  if (!cur.ok()) return Err{cur.error()};
  auto prev = upload_layer_buffer(ctx, previous);
  if (!prev.ok()) return Err{prev.error()};
  auto enc = CommandEncoder::create(ctx, std::string(kPrefix) + ".encoder");
  if (!enc.ok()) return Err{enc.error()};
  auto out = encode_temporal_pixel_sort(*pipelines, ctx, *enc, params, *cur, *prev);
  if (!out.ok()) return Err{out.error()};
  // The passes must be submitted before the download, which would otherwise read an output nothing
  // has filled.
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return download_layer_buffer(ctx, out->buffer, out->buffer->size(), params.width, params.height);
}

}  // namespace qv::gpu
