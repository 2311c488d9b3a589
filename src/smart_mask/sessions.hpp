// Sessions of the two models: built once per model id and file path, kept in the runtimes, run
// one at a time per model. A request's token can cancel a run while it waits for the model's
// lock or while it runs.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "smart_mask/models.hpp"
#include "smart_mask/runtime.hpp"
#include "utils/result.hpp"

namespace qv::smart_mask {

// `code` starts every error text ("SMART_MASK_ONNX:").
Result<std::shared_ptr<inference::Session>> build_smart_mask_session(const std::filesystem::path& model_path);

// The automatic model on one image input [1, 3, inputHeight, inputWidth].
Result<ModelOutputTensor> run_smart_mask_session(SmartMaskRuntime& runtime, const SmartMaskModelManifest& manifest,
                                                 const std::filesystem::path& model_path,
                                                 std::shared_ptr<const std::vector<float>> values,
                                                 const std::shared_ptr<SmartMaskCancelToken>& token);

void attach_run_options_to_cancellation(SmartMaskCancelToken& token,
                                        const std::shared_ptr<inference::RunOptions>& options);
// Sets the flag and terminates the run the token holds.
void cancel_token(SmartMaskCancelToken& token);

// Held from taking the model's lock to the end of a run.
// A holder that leaves by an exception poisons the lock for every later run.
class HeldSessionLock {
 public:
  explicit HeldSessionLock(SessionLock& l) : lock_(&l), depth_(std::uncaught_exceptions()) {}
  HeldSessionLock(HeldSessionLock&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), depth_(o.depth_) {}
  HeldSessionLock(const HeldSessionLock&) = delete;
  ~HeldSessionLock() {
    if (!lock_) return;
    if (std::uncaught_exceptions() > depth_) lock_->poisoned.store(true);
    lock_->mutex.unlock();
  }

 private:
  SessionLock* lock_;
  int depth_;
};
// Polls every 50 ms; a cancelled token gives up. `poisoned` is the text of a poisoned lock.
Result<HeldSessionLock> lock_session(SessionLock& lock, const SmartMaskCancelToken* token, std::string poisoned);

Result<std::shared_ptr<inference::RunOptions>> create_sam_run_options(
    const std::shared_ptr<SmartMaskCancelToken>& token);
Result<HeldSessionLock> lock_sam_runtime(SmartMaskSamRuntime& runtime, const SmartMaskCancelToken* token);
// With the lock held: both sessions for these files, built (encoder first) unless cached.
Status<> ensure_sam_sessions(SamSessionSlot& slot, const SmartMaskSamModelManifest& manifest,
                             const std::filesystem::path& encoder, const std::filesystem::path& decoder);

// A model's output as the pipelines read it.
ModelOutputTensor to_model_output(const inference::Tensor& t);

}  // namespace qv::smart_mask
