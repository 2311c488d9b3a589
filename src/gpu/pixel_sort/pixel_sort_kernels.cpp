/*
 * Runs the pixel sort's GPU kernels: two segmented sorts, key generation, compare-swap passes and
 * an antialias pass. Functions that take spans upload them, submit their dispatches and read the
 * result back through a separate submission. The record_ functions only add work to the caller's
 * encoder, so their outputs hold results once the caller has submitted it. Both compare-swap
 * drivers share one helper that builds the second buffer pair and the bind groups; one driver runs
 * a fixed number of passes, the other runs until the swap flag stays clear or a cap is reached.
 */
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "gpu/encoder.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// A view over the caller's memory, not a copy, so the values must outlive the upload that reads
// it.
template <class T>
std::span<const uint8_t> bytes_of(std::span<const T> values) {
  return {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()};
}

// `bytes` must hold at least count * 4 bytes, as nothing here checks it. The memcpy avoids reading
// a byte buffer through a uint32_t pointer.
std::vector<uint32_t> words_of(const std::vector<uint8_t>& bytes, size_t count) {
  std::vector<uint32_t> words(count);
  std::memcpy(words.data(), bytes.data(), count * 4);
  return words;
}

// Uploads host zeros, so the buffer has known contents before a kernel touches it. The size is
// raised to at least 4 bytes, which lets a request for 0 bytes still give a buffer to bind.
Result<BufferHandle> zeroed_storage(const GpuContext& ctx, uint64_t bytes, VkBufferUsageFlags usage,
                                    const std::string& label) {
  const std::vector<uint8_t> zeros(std::max<uint64_t>(bytes, 4));
  return create_buffer_init(ctx, zeros, usage, label);
}

// Copies `bytes` of `source` into a fresh mappable buffer in its own submission and reads them.
Result<std::vector<uint8_t>> copy_out_and_read(const GpuContext& ctx, const BufferHandle& source, uint64_t bytes,
                                               const std::string& prefix, const std::string& readback_label) {
  // The source is not made with Memory::Readback, so its bytes go through a staging buffer that
  // is. The work that fills the source has to be submitted before this call, since the copy
  // travels in a later submission of its own.
  auto staging = create_buffer(ctx, bytes, COPY_DST, prefix + ".staging", Memory::Readback);
  if (!staging.ok()) return Err{staging.error()};
  auto encoder = CommandEncoder::create(ctx, prefix + ".readback.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  encoder->copy_buffer(source, 0, *staging, 0, bytes);
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return read_back_gpu_buffer(ctx, *staging, bytes, readback_label);
}

// Workgroups of 256 for n items, folded over (x, y) past 65535; x at least 1.
struct Grid256 {
  uint32_t gx = 1, gy = 1;
};
// Zero items still give a 1 by 1 grid. For n = 20,000,000 there are 78,125 groups, so gx is 65,535
// and gy rounds up to 2. The grid then covers more than n items, which is why callers pass n in
// the parameter block too, beside the row length gx * 256.
Grid256 grid_256(uint32_t n) {
  const uint32_t groups = std::max<uint32_t>((n + 255) / 256, 1);
  const uint32_t gx = std::min<uint32_t>(groups, 65535);
  return {gx, std::max<uint32_t>((groups + gx - 1) / gx, 1)};
}

// The second key and value buffers, the swap flag and one bind group per parity: parity 0
// reads A and writes B, parity 1 the other way round.
struct CompareSwap {
  const KernelPipelines* pipelines = nullptr;
  Grid256 grid;
  BufferHandle values_b, flag;
  // Indexed by pass number modulo 2, so pass 0 has to use groups[0]: the caller's data starts in
  // the A buffers.
  std::shared_ptr<const BindGroup> groups[2];
  // The values after `passes` passes (at least one).
  BufferHandle result(uint32_t passes, const BufferHandle& values_a) const {
    // Pass indices start at 0 and even ones write B. One pass ends in values_b, two end in
    // values_a, five in values_b. `values_a` must be the same buffer that was given to
    // prepare_compare_swap.
    return (passes - 1) % 2 == 0 ? values_b : values_a;
  }
};
// Allocates what the passes need without recording any of them. The caller's keys and values serve
// as the A buffers, so from the second pass on they are overwritten; a caller that needs the
// originals must keep a copy.
Result<CompareSwap> prepare_compare_swap(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                         const BufferHandle& field, const BufferHandle& keys,
                                         const BufferHandle& values, uint32_t n) {
  CompareSwap cs;
  cs.pipelines = registry.find("pixel_sort_iterative");
  if (!cs.pipelines) return Err{std::string("the pipeline registry has no pixel_sort_iterative kernel")};
  const std::string prefix = "quorvane.gpu.pixel_sort_iterative";
  const uint64_t bytes = std::max<uint64_t>(uint64_t(n) * 4, 4);
  // The B buffers need no starting contents, because parity 0 fills them before parity 1 reads
  // them.
  auto keys_b = create_buffer(ctx, bytes, kLayerUsage, prefix + ".keys_b");
  if (!keys_b.ok()) return Err{keys_b.error()};
  auto values_b = create_buffer(ctx, bytes, kLayerUsage, prefix + ".values_b");
  if (!values_b.ok()) return Err{values_b.error()};
  auto flag = zeroed_storage(ctx, 4, kLayerUsage, prefix + ".swap_flag");
  if (!flag.ok()) return Err{flag.error()};
  cs.values_b = *values_b, cs.flag = *flag;
  cs.grid = grid_256(n);
  // Parity sits in the parameter block, so each one gets its own uniform buffer. Switching passes
  // is then only a change of bind group, with no buffer rewritten between dispatches.
  for (uint32_t parity = 0; parity < 2; ++parity) {
    auto uniform = create_params_buffer(ctx, CmpSwapParams{n, parity, 1, cs.grid.gx * 256}, prefix + ".params");
    if (!uniform.ok()) return Err{uniform.error()};
    const bool even = parity == 0;
    // The order is parameters, field, input keys, input values, output keys, output values, flag.
    // Both groups share the field and the flag; only the A and B pairs trade places, and keys must
    // swap together with values or the two would drift apart.
    auto group = create_bind_group(ctx, cs.pipelines->layout,
                                   {*uniform, field, even ? keys : *keys_b, even ? values : *values_b,
                                    even ? *keys_b : keys, even ? *values_b : values, *flag},
                                   prefix + ".bg");
    if (!group.ok()) return Err{group.error()};
    cs.groups[parity] = *group;
  }
  return cs;
}

}  // namespace

// Looks the kernel up by name in the shared registry. A missing device, a missing registry and an
// unknown name each come back as an error, so callers can use all three members once ok() holds.
Result<SharedKernel> shared_pixel_sort_kernel(std::string_view kernel) {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const KernelPipelines* pipelines = (*registry)->find(kernel);
  if (!pipelines) return Err{"the pipeline registry has no " + std::string(kernel) + " kernel"};
  return SharedKernel{*device, *registry, pipelines};
}

// Sorts within segments and answers one word per key. Segments are bounded by consecutive offsets,
// so {0, 3, 7} describes two of them.
Result<std::vector<uint32_t>> run_gpu_segmented_index_sort(std::span<const uint32_t> packed_keys,
                                                           std::span<const uint32_t> offsets) {
  // With no segment or no key the GPU is not needed, and the answer is one zero per key.
  if (offsets.size() < 2 || packed_keys.empty()) return std::vector<uint32_t>(packed_keys.size());
  // Only the last offset is compared with the key count. That bounds the others as long as the
  // offsets ascend, which the caller has to ensure.
  if (offsets.back() > packed_keys.size())
    return Err{"segmented_sort: offsets reach " + std::to_string(offsets.back()) + " of " +
               std::to_string(packed_keys.size()) + " keys"};
  auto access = shared_pixel_sort_kernel("segmented_sort");
  if (!access.ok()) return Err{access.error()};
  const GpuContext& ctx = *access->ctx;
  const std::string prefix = "quorvane.gpu.segmented_sort";
  const uint64_t bytes = packed_keys.size_bytes();
  const SortParams params{uint32_t(offsets.size() - 1), uint32_t(packed_keys.size()), 0, 0};
  auto keys = create_buffer_init(ctx, bytes_of(packed_keys), STORAGE | COPY_DST, prefix + ".keys");
  if (!keys.ok()) return Err{keys.error()};
  auto offs = create_buffer_init(ctx, bytes_of(offsets), STORAGE | COPY_DST, prefix + ".offsets");
  if (!offs.ok()) return Err{offs.error()};
  // Starts as zeros, so a word the kernel does not write reads back as 0.
  auto out = zeroed_storage(ctx, bytes, STORAGE | COPY_SRC | COPY_DST, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_params_buffer(ctx, params, prefix + ".params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, access->pipelines->layout, {*uniform, *keys, *offs, *out}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  auto encoder = CommandEncoder::create(ctx, prefix + ".enc");
  if (!encoder.ok()) return Err{encoder.error()};
  // One workgroup per segment; the callers' segment counts stay far below the dimension limit.
  encoder->dispatch(access->pipelines->entry("main"), *group, std::max(params.segment_count, 1u), 1, 1,
                    prefix + ".pass");
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  auto read = copy_out_and_read(ctx, *out, bytes, prefix, "segmented_sort.readback");
  if (!read.ok()) return Err{read.error()};
  return words_of(*read, packed_keys.size());
}

// Answers the values in sorted order; the keys steer the sort and are not returned. Unlike the
// index sort, its dispatch folds over two dimensions, so the segment count may pass 65,535.
Result<std::vector<uint32_t>> run_gpu_segmented_kv_sort(std::span<const int32_t> keys, std::span<const uint32_t> values,
                                                        std::span<const uint32_t> offsets) {
  // Without a segment there is nothing to reorder, so the values come back as they were given.
  if (offsets.size() < 2 || keys.empty()) return std::vector<uint32_t>(values.begin(), values.end());
  if (keys.size() != values.size())
    return Err{"dispatch_segmented_kv_sort: length mismatch \u2014 keys=" + std::to_string(keys.size()) +
               " values=" + std::to_string(values.size())};
  if (offsets.back() > keys.size())
    return Err{"dispatch_segmented_kv_sort: offsets reach " + std::to_string(offsets.back()) + " of " +
               std::to_string(keys.size()) + " keys"};
  auto access = shared_pixel_sort_kernel("pixel_sort_segmented_kv");
  if (!access.ok()) return Err{access.error()};
  const GpuContext& ctx = *access->ctx;
  const std::string prefix = "quorvane.gpu.pixel_sort_segmented_kv";
  const uint32_t segments = uint32_t(offsets.size() - 1);
  // The row length of the folded dispatch, which the kernel also receives in its parameters. It
  // can't be 0 here, since at least two offsets mean at least one segment, so the division below
  // is defined. 100,000 segments give a stride of 65,535 and two rows.
  const uint32_t x_stride = std::min<uint32_t>(segments, 65535);
  const SortParams params{segments, uint32_t(keys.size()), x_stride, 0};
  auto k = create_buffer_init(ctx, bytes_of(keys), STORAGE | COPY_DST, prefix + ".keys");
  if (!k.ok()) return Err{k.error()};
  auto v = create_buffer_init(ctx, bytes_of(values), STORAGE | COPY_DST, prefix + ".values");
  if (!v.ok()) return Err{v.error()};
  auto offs = create_buffer_init(ctx, bytes_of(offsets), STORAGE | COPY_DST, prefix + ".offsets");
  if (!offs.ok()) return Err{offs.error()};
  auto out = zeroed_storage(ctx, keys.size_bytes(), STORAGE | COPY_SRC | COPY_DST, prefix + ".out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_params_buffer(ctx, params, prefix + ".params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, access->pipelines->layout, {*uniform, *k, *v, *offs, *out}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  auto encoder = CommandEncoder::create(ctx, prefix + ".enc");
  if (!encoder.ok()) return Err{encoder.error()};
  encoder->dispatch(access->pipelines->entry("main"), *group, x_stride,
                    std::max<uint32_t>((segments + x_stride - 1) / x_stride, 1), 1, prefix + ".pass");
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  auto read = copy_out_and_read(ctx, *out, keys.size_bytes(), prefix, "pixel_sort_segmented_kv.readback");
  if (!read.ok()) return Err{read.error()};
  return words_of(*read, keys.size());
}

// Submits the passes one by one and looks at the swap flag once per window of 16, so the CPU reads
// back once a window instead of after every pass. It stops after two quiet windows in a row. If
// the last swap falls in pass 20, the windows ending at passes 31 and 15 count as busy, those
// ending at 47 and 63 as quiet, and 64 passes run in all.
Result<BufferHandle> run_iterative_compare_swap_passes(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                       const BufferHandle& field, const BufferHandle& keys,
                                                       const BufferHandle& values, uint32_t n, uint32_t max_iter) {
  auto cs = prepare_compare_swap(ctx, registry, field, keys, values, n);
  if (!cs.ok()) return Err{cs.error()};
  const std::string prefix = "quorvane.gpu.pixel_sort_iterative";
  auto staging = create_buffer(ctx, 4, COPY_DST, prefix + ".swap_flag.staging", Memory::Readback);
  if (!staging.ok()) return Err{staging.error()};
  auto zero = zeroed_storage(ctx, 4, COPY_SRC, prefix + ".zero");
  if (!zero.ok()) return Err{zero.error()};
  // max_iter + 2 passes, held to 4096, with a guard so that the sum can't wrap. A max_iter of 100
  // allows 102 passes and 0 still allows 2, so at least one pass runs, as result() requires.
  const uint32_t cap = std::min<uint32_t>(
      max_iter > std::numeric_limits<uint32_t>::max() - 2 ? std::numeric_limits<uint32_t>::max() : max_iter + 2, 4096);
  if (env_text_set("SKELVARIN_PHASE2_DEBUG"))
    std::fprintf(stderr, "[quorvane::phase2.gpu] dispatching iterative compare-swap n=%u max_iter=%u\n", n, cap);

  bool quiet = false;
  uint32_t k = 0;
  for (; k < cap; ++k) {
    auto encoder = CommandEncoder::create(ctx, prefix + ".enc");
    if (!encoder.ok()) return Err{encoder.error()};
    // Clears the flag before the first dispatch of a window. Within a window it is left alone, so
    // one reading answers for all the passes since the last clear.
    if (k % 16 == 0) encoder->copy_buffer(*zero, 0, cs->flag, 0, 4);
    encoder->dispatch(cs->pipelines->entry("main"), cs->groups[k % 2], cs->grid.gx, cs->grid.gy, 1, prefix + ".pass");
    // The last window may be short: with a cap of 102 it spans passes 96 to 101, and the second
    // condition makes sure it is still read.
    const bool window_end = (k + 1) % 16 == 0 || k + 1 == cap;
    if (window_end) encoder->copy_buffer(cs->flag, 0, *staging, 0, 4);
    if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
    if (!window_end) continue;
    auto read = read_back_gpu_buffer(ctx, *staging, 4, "pixel_sort_iterative.swap_flag.readback");
    if (!read.ok()) return Err{read.error()};
    uint32_t swapped = 0;
    std::memcpy(&swapped, read->data(), 4);
    // Any swap starts the count of quiet windows afresh, so the two must be consecutive.
    if (swapped != 0) {
      quiet = false;
    } else if (quiet) {
      // break skips the loop's own increment, so pass k is counted here. Without it k would be one
      // short and result() would pick the other values buffer.
      ++k;
      break;
    } else {
      quiet = true;
    }
  }
  return cs->result(k, values);
}

// The CPU-side form of the compare-swap sort: uploads keys, values and chain links, one of each
// per pixel, and answers the reordered values. The sizes must match because all three are
// addressed with the same n.
Result<std::vector<uint32_t>> run_gpu_iterative_pixel_sort(std::span<const int32_t> keys,
                                                           std::span<const uint32_t> values,
                                                           std::span<const ChainLink> field, uint32_t max_iter) {
  if (keys.empty()) return std::vector<uint32_t>{};
  if (keys.size() != values.size() || keys.size() != field.size())
    return Err{"dispatch_iterative_sort: length mismatch \u2014 keys=" + std::to_string(keys.size()) +
               " values=" + std::to_string(values.size()) + " field=" + std::to_string(field.size())};
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& ctx = **device;
  const std::string prefix = "quorvane.gpu.pixel_sort_iterative";
  // Keys and values take the same usage as their B twins, since odd passes write into them and
  // either values buffer may be the one copied out. The field is never copied out, so it needs
  // less.
  auto k = create_buffer_init(ctx, bytes_of(keys), kLayerUsage, prefix + ".keys_a");
  if (!k.ok()) return Err{k.error()};
  auto v = create_buffer_init(ctx, bytes_of(values), kLayerUsage, prefix + ".values_a");
  if (!v.ok()) return Err{v.error()};
  auto f = create_buffer_init(ctx, bytes_of(field), STORAGE | COPY_DST, prefix + ".field");
  if (!f.ok()) return Err{f.error()};
  auto sorted = run_iterative_compare_swap_passes(ctx, **registry, *f, *k, *v, uint32_t(keys.size()), max_iter);
  if (!sorted.ok()) return Err{sorted.error()};
  auto read =
      copy_out_and_read(ctx, *sorted, keys.size_bytes(), prefix + ".values", "pixel_sort_iterative.values.readback");
  if (!read.ok()) return Err{read.error()};
  return words_of(*read, keys.size());
}

// Derives one 4-byte key per value into a new buffer, which can go straight into
// record_compare_swap_passes on the same encoder. With n = 0 it still gives a 4-byte buffer and
// records one workgroup.
Result<BufferHandle> record_pixel_sort_keygen(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                              CommandEncoder& encoder, const BufferHandle& values, uint32_t n,
                                              int32_t key, int32_t inv) {
  const KernelPipelines* pipelines = registry.find("pixel_sort_keygen");
  if (!pipelines) return Err{std::string("the pipeline registry has no pixel_sort_keygen kernel")};
  const std::string prefix = "quorvane.gpu.pixel_sort_keygen";
  auto keys = create_buffer(ctx, std::max<uint64_t>(uint64_t(n) * 4, 4), kLayerUsage, prefix + ".keys");
  if (!keys.ok()) return Err{keys.error()};
  const Grid256 grid = grid_256(n);
  auto uniform = create_params_buffer(ctx, KeygenParams{n, key, inv, grid.gx * 256}, prefix + ".params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, pipelines->layout, {*uniform, values, *keys}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(pipelines->entry("main"), *group, grid.gx, grid.gy, 1, prefix + ".pass");
  return *keys;
}

// Records a fixed number of passes and never reads the swap flag, so nothing waits on the GPU and
// there is no early stop. The caller must go on with the returned handle: 4 passes end in its own
// `values`, 5 in the new buffer.
Result<BufferHandle> record_compare_swap_passes(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                CommandEncoder& encoder, const BufferHandle& field,
                                                const BufferHandle& keys, const BufferHandle& values, uint32_t n,
                                                uint32_t passes) {
  // No pass means no change, and result() is only meant for one pass or more.
  if (passes == 0) return values;
  auto cs = prepare_compare_swap(ctx, registry, field, keys, values, n);
  if (!cs.ok()) return Err{cs.error()};
  for (uint32_t k = 0; k < passes; ++k)
    encoder.dispatch(cs->pipelines->entry("main"), cs->groups[k % 2], cs->grid.gx, cs->grid.gy, 1,
                     "quorvane.gpu.pixel_sort_iterative.pass");
  return cs->result(passes, values);
}

// Both images are checked against the same width and height before anything is recorded, and
// strength is held to 0 to 1. The output is a new buffer of 4 bytes per pixel.
Result<GpuLayerBuffer> record_pixel_sort_antialias(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                                   CommandEncoder& encoder, const BufferHandle& source,
                                                   const BufferHandle& sorted, uint32_t width, uint32_t height,
                                                   float strength) {
  const KernelPipelines* pipelines = registry.find("pixel_sort_antialias");
  if (!pipelines) return Err{std::string("the pipeline registry has no pixel_sort_antialias kernel")};
  if (auto s = check_layer_input(source, width, height, "pixel_sort_antialias"); !s.ok()) return Err{s.error()};
  if (auto s = check_layer_input(sorted, width, height, "pixel_sort_antialias"); !s.ok()) return Err{s.error()};
  const PixelSortAntialiasParams params{width, height, std::clamp(strength, 0.0f, 1.0f), 0};
  const KernelPass pass{
      *pipelines, "main", pass_labels("quorvane.gpu.pixel_sort_antialias"), uint64_t(width) * height * 4,
      width,      height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {source, sorted, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, width, height};
}

// Wraps the recording form in an encoder of its own and submits it. The result stays on the GPU;
// nothing is read back.
Result<GpuLayerBuffer> dispatch_pixel_sort_antialias_kernel(const BufferHandle& source, const BufferHandle& sorted,
                                                            uint32_t width, uint32_t height, float strength) {
  auto access = shared_pixel_sort_kernel("pixel_sort_antialias");
  if (!access.ok()) return Err{access.error()};
  const GpuContext& ctx = *access->ctx;
  auto encoder = CommandEncoder::create(ctx, "quorvane.gpu.pixel_sort_antialias.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  auto out = record_pixel_sort_antialias(ctx, *access->registry, *encoder, source, sorted, width, height, strength);
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return out;
}

Result<BufferHandle> create_rgba_storage_buffer(const GpuContext& ctx, uint32_t width, uint32_t height,
                                                const std::string& label) {
  // Widened before multiplying, since 65,536 by 65,536 pixels would already wrap to 0 in 32 bits.
  const uint64_t bytes = uint64_t(width) * height * 4;
  // Checked ahead of the allocation because zeroed_storage first builds a host vector of the full
  // size. The minimum of 4 matches the one used there, so the size checked is the size created.
  if (auto s = check_binding_size(ctx, std::max<uint64_t>(bytes, 4), label); !s.ok()) return Err{s.error()};
  return zeroed_storage(ctx, bytes, kLayerUsage, label);
}

}  // namespace qv::gpu
