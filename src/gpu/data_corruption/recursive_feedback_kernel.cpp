/*
 * Runs an image through a chain of feedback passes. Buffers, parameters and three bind groups are
 * made once up front, so the loop only picks a group and records a dispatch, and two work buffers
 * serve any number of steps. Passes go into the caller's StepBatches, which is asked before each
 * one whether to continue.
 */
#include "gpu/data_corruption/recursive_feedback_kernel.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_recursive_feedback_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                          StepBatches& batches, const RecursiveFeedbackParams& params,
                                                          uint32_t steps, const BufferHandle& source) {
  if (auto s = check_layer_input(source, params.width, params.height, "gpu_recursive_feedback"); !s.ok())
    return Err{s.error()};
  const auto step = pipelines.entry("feedback_step");
  if (!step) return Err{"gpu_recursive_feedback: no feedback_step entry point"};
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  auto work_a = create_output_buffer(ctx, bytes, "quorvane.gpu.recursive_feedback.work_a");
  if (!work_a.ok()) return Err{work_a.error()};
  auto work_b = create_output_buffer(ctx, bytes, "quorvane.gpu.recursive_feedback.work_b");
  if (!work_b.ok()) return Err{work_b.error()};
  // One parameter block serves the whole chain, so every step applies the same values.
  auto block = create_params_buffer(ctx, params, "quorvane.gpu.recursive_feedback.step.params");
  if (!block.ok()) return Err{block.error()};
  // Step 0 reads the source; then each step reads what the one before wrote.
  const BufferHandle* reads[3] = {&source, &*work_a, &*work_b};
  // Paired by index with reads: source to A, A to B, B to A. No group reads its previous result
  // from the buffer it writes.
  const BufferHandle* writes[3] = {&*work_a, &*work_b, &*work_a};
  std::shared_ptr<const BindGroup> groups[3];
  for (int g = 0; g < 3; ++g) {
    auto group = create_bind_group(ctx, pipelines.layout, {*block, source, *reads[g], *writes[g]},
                                   "quorvane.gpu.recursive_feedback.step.bg");
    if (!group.ok()) return Err{group.error()};
    groups[g] = *group;
  }
  const uint32_t count = steps == 0 ? 1 : steps;
  // Stays the source if the loop stops before recording a pass.
  const BufferHandle* last = &source;
  for (uint32_t i = 0; i < count; ++i) {
    auto go_on = batches.go_on(i, 8);
    if (!go_on.ok()) return Err{go_on.error()};
    if (!*go_on) break;  // cancelled on the round trip: the render reports it
    // Odd steps write B and later even ones A: four steps use groups 0, 1, 2, 1 and end in work_b.
    const int g = i == 0 ? 0 : (i % 2 == 1 ? 1 : 2);
    batches.encoder().dispatch(step, groups[g], workgroups_16(params.width), workgroups_16(params.height), 1,
                               "quorvane.gpu.recursive_feedback.step.pass");
    // Updated only after a dispatch, so stopping ahead of step 3 returns what step 2 wrote,
    // work_a.
    last = writes[g];
  }
  return GpuLayerBuffer{*last, params.width, params.height};
}

}  // namespace qv::gpu
