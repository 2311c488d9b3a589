// The encoders of a long lane's steps. On the effect's own round trip each batch is submitted
// and waited for before the next one is recorded, so the render's cancellation test sees the
// device's progress and no single submission runs long; inside the resident walk's frame
// encoder everything goes into that one encoder.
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
  // Everything into the caller's encoder; every batch goes on.
  explicit StepBatches(CommandEncoder& frame) : current_(&frame) {}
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
  // Called before step `step` of a lane that batches `batch` steps: at a batch boundary of an
  // owned encoder it submits, waits and asks the cancellation test. False: record no more steps.
  Result<bool> go_on(uint32_t step, uint32_t batch);
  // Hands the encoder over for its last submission (owned batches only).
  CommandEncoder release();

 private:
  const GpuContext* ctx_ = nullptr;
  std::string label_;
  std::function<bool()> cancelled_;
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
