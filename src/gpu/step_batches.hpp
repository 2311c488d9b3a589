// The encoders of a long lane's steps. Each batch is submitted and waited for before the next
// one is recorded, so the render's cancellation test sees the device's progress and no single
// submission runs long. On the effect's own round trip the batches have encoders of their own;
// on the resident walk they go into the frame's encoder, which is submitted at each boundary
// after the first batch, so a lane that fits one batch keeps the frame's single submission.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

class StepBatches {
 public:
  // Submits what the frame's encoder holds, waits for the device and answers the encoder the
  // frame goes on with.
  using SettleFrame = std::function<Result<CommandEncoder*>()>;
  // Into the frame's encoder; at a boundary `settle` (none: the lane stays in one encoder) runs,
  // then `check` is asked with the step about to be recorded: its error ends the lane.
  StepBatches(CommandEncoder& frame, SettleFrame settle, std::function<Status<>(uint32_t step)> check)
      : settle_(std::move(settle)), check_(std::move(check)), current_(&frame) {}
  // Batches of at most `batch` steps in encoders labelled `label`; `cancelled` is asked before
  // each batch, after what came before it has finished on the device.
  StepBatches(const GpuContext& ctx, CommandEncoder&& first, std::string label, std::function<bool()> cancelled)
      : ctx_(&ctx), label_(std::move(label)), cancelled_(std::move(cancelled)) {
    owned_.emplace(std::move(first));
    current_ = &*owned_;
  }
  StepBatches(const StepBatches&) = delete;
  StepBatches& operator=(const StepBatches&) = delete;

  CommandEncoder& encoder() { return *current_; }
  // Called before step `step` of a lane that batches `batch` steps: at a batch boundary it
  // submits, waits and asks the cancellation test. False (the round trip): record no more steps;
  // an error (the check's) ends the lane.
  Result<bool> go_on(uint32_t step, uint32_t batch);
  // Hands the encoder over for its last submission (owned batches only).
  CommandEncoder release();

 private:
  Result<CommandEncoder*> settle_owned();

  const GpuContext* ctx_ = nullptr;
  std::string label_;
  std::function<bool()> cancelled_;
  SettleFrame settle_;
  std::function<Status<>(uint32_t)> check_;
  std::optional<CommandEncoder> owned_;
  CommandEncoder* current_ = nullptr;
};

// The passes of one effect over an uploaded source, in batches.
using RecordBatchedPasses = std::function<Result<GpuLayerBuffer>(const GpuPipelineRegistry&, const GpuContext&,
                                                                 StepBatches&, const BufferHandle& input)>;

// As `run_image_round_trip`, with the lane's steps in batches labelled `<prefix>.enc.steps`.
Result<std::vector<uint8_t>> run_batched_image_round_trip(std::string_view prefix, std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          std::function<bool()> cancelled,
                                                          const RecordBatchedPasses& record);

}  // namespace qv::gpu
