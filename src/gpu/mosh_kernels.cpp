/*
 * Records the GPU work for two iterated warps: one pass fills a vector buffer, then a run of steps
 * each reads one picture and writes another. Both dispatchers check the input, look up their entry
 * points, create buffers and parameter blocks, and record the field build before handing the step
 * loop to `record_steps`. That loop picks the read and write buffers, while the dispatcher's
 * callback binds them together with the field. The build has to be recorded ahead of the steps
 * because each step binds its output. The first call that fails ends the recording and its error
 * is returned.
 */
#include "gpu/mosh_kernels.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gpu/kernel_buffers.hpp"
#include "gpu/step_batches.hpp"

namespace qv::gpu {

namespace {

// Step 0 reads the input, then the steps alternate between two work buffers; `bind` builds a
// step's group from what it reads and writes. A cancelled render stops at a batch boundary with
// the last step that was recorded (the input when none was), or fails there when the batches'
// test answers an error (the resident walk).
template <class Bind>
Result<BufferHandle> record_steps(const GpuContext& ctx, StepBatches& batches, uint32_t batch,
                                  const std::shared_ptr<const ComputePipeline>& pipeline, const std::string& prefix,
                                  uint32_t width, uint32_t height, uint32_t steps, const BufferHandle& input,
                                  Bind bind) {
  // Four bytes a pixel; the cast comes first so that the product is taken in 64 bits.
  const uint64_t bytes = uint64_t(width) * height * 4;
  auto work_a = create_output_buffer(ctx, bytes, prefix + ".work_a");
  if (!work_a.ok()) return Err{work_a.error()};
  auto work_b = create_output_buffer(ctx, bytes, prefix + ".work_b");
  if (!work_b.ok()) return Err{work_b.error()};
  // These point at handles, so a swap copies no buffer. Step 0 goes input to work_a, step 1 work_a
  // to work_b, step 2 work_b to work_a; the input is never a write target and stays intact for the
  // bindings that still need the source.
  const BufferHandle* read = &input;
  const BufferHandle* write = &*work_a;
  // A count of 0 still records one step, so an uncancelled run ends in a work buffer and does not
  // hand back the input.
  for (uint32_t i = 0; i < std::max(steps, 1u); ++i) {
    auto go_on = batches.go_on(i, batch);
    if (!go_on.ok()) return Err{go_on.error()};
    if (!*go_on) break;
    auto group = bind(i, *read, *write);
    if (!group.ok()) return Err{group.error()};
    batches.encoder().dispatch(pipeline, *group, workgroups_16(width), workgroups_16(height), 1, prefix + ".step.pass");
    // `read` moves to the buffer just written before `write` takes the other one; with the two
    // lines swapped, both would name the same buffer.
    read = write;
    write = write == &*work_a ? &*work_b : &*work_a;
  }
  // The swap has already run, so this is the last recorded step's output, or the input if the loop
  // stopped at i = 0.
  return *read;
}

}  // namespace

Result<GpuLayerBuffer> dispatch_data_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 StepBatches& batches, const DataMoshFieldParams& field,
                                                 const DataMoshStepParams& step, uint32_t steps,
                                                 const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.data_mosh";
  if (auto s = check_layer_input(input, step.width, step.height, "gpu_data_mosh"); !s.ok()) return Err{s.error()};
  auto build = pipelines.entry("build_field"), mosh = pipelines.entry("mosh_step");
  if (!build || !mosh) return Err{std::string("gpu_data_mosh: no build_field or mosh_step entry point")};
  // Eight bytes for each block cell, not for each pixel.
  auto vectors = create_output_buffer(ctx, uint64_t(field.cells_x) * field.cells_y * 8, prefix + ".field");
  if (!vectors.ok()) return Err{vectors.error()};
  auto field_block = create_params_buffer(ctx, field, prefix + ".field.params");
  if (!field_block.ok()) return Err{field_block.error()};
  // Created before the field build because the shared layout wants a step block there too. Step 0
  // then uses it unchanged, so the caller's `step_index` should be 0 for the steps to count 0, 1,
  // 2.
  auto first_step = create_params_buffer(ctx, step, prefix + ".step.params");
  if (!first_step.ok()) return Err{first_step.error()};
  // The build samples the source through the step's read binding.
  auto build_group = create_bind_group(
      ctx, pipelines.layout, {*field_block, *first_step, input, *vectors, input, *vectors}, prefix + ".build.bg");
  if (!build_group.ok()) return Err{build_group.error()};
  // One group covers 8 cells a side, rounded up so that a partial row or column is still built: 17
  // cells take 3 groups.
  batches.encoder().dispatch(build, *build_group, (field.cells_x + 7) / 8, (field.cells_y + 7) / 8, 1,
                             prefix + ".build.pass");
  auto last = record_steps(
      ctx, batches, 8, mosh, prefix, step.width, step.height, steps, input,
      [&](uint32_t i, const BufferHandle& read, const BufferHandle& write) -> Result<std::shared_ptr<const BindGroup>> {
        DataMoshStepParams at = step;
        at.step_index = i;
        // Later steps differ in `step_index`, so each gets a block of its own; the recorded passes
        // run after this code, and one rewritten block could not hold a separate index for each of
        // them.
        auto block =
            i == 0 ? Result<BufferHandle>(*first_step) : create_params_buffer(ctx, at, prefix + ".step.params");
        if (!block.ok()) return Err{block.error()};
        return create_bind_group(ctx, pipelines.layout, {*field_block, *block, input, *vectors, read, write},
                                 prefix + ".step.bg");
      });
  if (!last.ok()) return Err{last.error()};
  return GpuLayerBuffer{*last, step.width, step.height};
}

Result<GpuLayerBuffer> dispatch_bloom_mosh_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  StepBatches& batches, const BloomMoshFieldParams& field,
                                                  const BloomMoshStepParams& step, uint32_t steps,
                                                  const BufferHandle& input) {
  const std::string prefix = "quorvane.gpu.bloom_mosh";
  if (auto s = check_layer_input(input, step.width, step.height, "gpu_bloom_mosh"); !s.ok()) return Err{s.error()};
  auto build = pipelines.entry("build_field"), warp = pipelines.entry("warp_step");
  auto reduce_source = pipelines.entry("reduce_source_luma"), reduce_sums = pipelines.entry("reduce_luma_sums");
  // The two reduction entry points are required even when `bloom_decay` is 0 and they are not
  // dispatched.
  if (!build || !warp || !reduce_source || !reduce_sums)
    return Err{std::string("gpu_bloom_mosh: an entry point is missing")};
  const uint64_t n = uint64_t(step.width) * step.height;
  auto vectors = create_output_buffer(ctx, n * 8, prefix + ".field");
  if (!vectors.ok()) return Err{vectors.error()};
  auto field_block = create_params_buffer(ctx, field, prefix + ".field.params");
  if (!field_block.ok()) return Err{field_block.error()};
  auto step_block = create_params_buffer(ctx, step, prefix + ".step.params");
  if (!step_block.ok()) return Err{step_block.error()};
  // A single zero word fills the sum bindings when no reduction runs, and the source level's
  // unused sum input when one does.
  const std::array<uint8_t, 4> zero{};
  auto sum = create_buffer_init(ctx, zero, STORAGE | COPY_DST, prefix + ".luma_sum.zero");
  if (!sum.ok()) return Err{sum.error()};
  auto group = [&](std::vector<BufferHandle> bindings, const std::string& label) {
    return create_bind_group(ctx, pipelines.layout, std::move(bindings), label);
  };

  if (step.bloom_decay > 0) {
    // A tree of 256-wide sums; element 0 of the last level is the source's luma sum.
    uint32_t count = uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
    // The group count is also the number of partial sums. For 1920 x 1080 the levels hold 8100,
    // then 32, then 1 sums; a count of 0 still gives one group, so the buffer is not empty.
    uint32_t groups = count <= 256 ? 1 : (count + 255) / 256;
    auto partial = create_output_buffer(ctx, uint64_t(groups) * 4, prefix + ".luma_sum.partial");
    if (!partial.ok()) return Err{partial.error()};
    // The last two slots are the level's output and its input. This level sums the picture itself,
    // so the zero word takes the input slot.
    auto g = group({*field_block, *step_block, input, *vectors, input, *vectors, *partial, *sum},
                   prefix + ".mean_source.bg");
    if (!g.ok()) return Err{g.error()};
    CommandEncoder& encoder = batches.encoder();
    encoder.dispatch(reduce_source, *g, groups, 1, 1, prefix + ".mean_source.pass");
    BufferHandle current = *partial;
    // Each round consumes the sums of the level before and ends when one is left. A picture of at
    // most 256 pixels skips the loop, its first level being the last.
    for (count = groups; count > 1; count = groups) {
      groups = (count + 255) / 256;
      auto next = create_output_buffer(ctx, uint64_t(groups) * 4, prefix + ".luma_sum.next");
      if (!next.ok()) return Err{next.error()};
      // The level's length travels as the width of a one-row picture, in a new block for each
      // level since the lengths differ.
      BloomMoshFieldParams sums;
      sums.width = count;
      sums.height = 1;
      auto sums_block = create_params_buffer(ctx, sums, prefix + ".mean_sums.params");
      if (!sums_block.ok()) return Err{sums_block.error()};
      auto sg =
          group({*sums_block, *step_block, input, *vectors, input, *vectors, *next, current}, prefix + ".mean_sums.bg");
      if (!sg.ok()) return Err{sg.error()};
      encoder.dispatch(reduce_sums, *sg, groups, 1, 1, prefix + ".mean_sums.pass");
      current = *next;
    }
    *sum = current;
  }

  // The build has no step pictures yet, so the input and the field are repeated to fill the
  // layout's read and write slots.
  auto build_group =
      group({*field_block, *step_block, input, *vectors, input, *vectors, *sum, *sum}, prefix + ".build.bg");
  if (!build_group.ok()) return Err{build_group.error()};
  batches.encoder().dispatch(build, *build_group, workgroups_16(step.width), workgroups_16(step.height), 1,
                             prefix + ".build.pass");
  // Batches bounded by pixels × steps, so a 4K frame submits 8 steps at a time.
  const uint32_t batch = n <= 66355200 ? uint32_t(std::min<uint64_t>(32, 66355200 / std::max<uint64_t>(n, 1))) : 1;
  auto last = record_steps(
      ctx, batches, batch, warp, prefix, step.width, step.height, steps, input,
      [&](uint32_t, const BufferHandle& read, const BufferHandle& write) {
        // The step number is ignored: all steps share one parameter block and differ only in the
        // buffers they read and write.
        return group({*field_block, *step_block, input, *vectors, read, write, *sum, *sum}, prefix + ".step.bg");
      });
  if (!last.ok()) return Err{last.error()};
  return GpuLayerBuffer{*last, step.width, step.height};
}

}  // namespace qv::gpu
