/*
 * Cuts a long effect's recording at batch boundaries and drives one effect from pixels in memory
 * back to pixels in memory. The recorder calls go_on before a step and then asks for the encoder
 * again, since a boundary replaces it. What is recorded after the last boundary is submitted by
 * the round trip itself.
 */
#include "gpu/step_batches.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<bool> StepBatches::go_on(uint32_t step, uint32_t batch) {
  // Testing batch first keeps the modulo from dividing by zero. With batch 8 the boundaries are
  // steps 0, 8 and 16.
  if (batch == 0 || step % batch != 0) return true;
  // The walk asked the mark just before the effect: on the frame's encoder the first batch
  // records without a stop.
  if (!owned_ && (!settle_ || step == 0)) return true;
  auto next = owned_ ? settle_owned() : settle_();
  if (!next.ok()) return Err{next.error()};
  current_ = *next;
  // By now the earlier work is done and a fresh encoder stands in current_, so release still works
  // after a false.
  if (cancelled_ && cancelled_()) return false;
  if (check_)
    if (auto s = check_(step); !s.ok()) return Err{s.error()};
  return true;
}

Result<CommandEncoder*> StepBatches::settle_owned() {
  // An error in here leaves no encoder to record into, so the lane must end.
  if (auto s = submit(*ctx_, std::move(*owned_)); !s.ok()) return Err{s.error()};
  owned_.reset();
  if (auto w = wait_idle(*ctx_); !w.ok()) return Err{w.error()};
  auto next = CommandEncoder::create(*ctx_, label_);
  if (!next.ok()) return Err{next.error()};
  owned_.emplace(std::move(*next));
  return &*owned_;
}

// Call once and last: the encoder is moved out.
CommandEncoder StepBatches::release() { return std::move(*owned_); }

Result<std::vector<uint8_t>> run_batched_image_round_trip(std::string_view prefix, std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          std::function<bool()> cancelled,
                                                          const RecordBatchedPasses& record) {
  const auto& device = shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& ctx = **device;
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32 and would wrap to 0.
  const uint64_t bytes = uint64_t(width) * height * 4;
  const std::string label(prefix);
  if (auto s = check_binding_size(ctx, bytes, label + ".out"); !s.ok()) return Err{s.error()};
  auto input = upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  auto enc = CommandEncoder::create(ctx, label + ".enc");
  if (!enc.ok()) return Err{enc.error()};
  StepBatches batches(ctx, std::move(*enc), label + ".enc.steps", std::move(cancelled));
  auto out = record(**registry, ctx, batches, *input);
  if (!out.ok()) return Err{out.error()};
  if (auto s = submit(ctx, batches.release()); !s.ok()) return Err{s.error()};
  // A failed read-back is an error: a transparent image would pass for the effect's result.
  return download_layer_buffer(ctx, out->buffer, out->buffer->size(), width, height);
}

}  // namespace qv::gpu
