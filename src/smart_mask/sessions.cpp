/*
 * Builds, caches and runs the inference sessions of both models. An automatic run makes its input
 * and run options, ties the options to the token, waits for the runtime's lock, rebuilds the
 * session if the model id or path has changed, and runs while still holding the lock. The pinned
 * pair has the same steps as separate functions, so its caller must take the lock before
 * ensure_sam_sessions and keep it through the run. Cancellation works through the token's flag,
 * polled while waiting, and through the run options, which stop a running inference.
 */
#include "smart_mask/sessions.hpp"

#include <chrono>
#include <thread>

#include "logging/logging.hpp"

namespace qv::smart_mask {

namespace {

constexpr std::string_view kOnnx = "SMART_MASK_ONNX:";

std::string onnx(std::string_view what, const std::string& error) { return std::string(kOnnx) + std::string(what) + error; }

}  // namespace

Result<std::shared_ptr<inference::Session>> build_smart_mask_session(const std::filesystem::path& model_path) {
  inference::SessionOptions o;
  std::vector<std::string> wanted = smart_mask_execution_providers();
  unsigned hw = std::thread::hardware_concurrency();
  // At most two threads: an unknown count (0) gives 2, a single core gives 1, and 16 cores give 2.
  const int threads = hw == 0 ? 2 : int(std::min(hw, 2u));
  if (auto s = o.set_graph_optimization_level(1); !s.ok()) return Err{onnx("optimization setup failed: ", s.error())};
  o.sequential_execution = true;
  if (auto s = o.set_intra_op_threads(threads); !s.ok()) return Err{onnx("intra-op thread setup failed: ", s.error())};
  if (auto s = o.set_inter_op_threads(1); !s.ok()) return Err{onnx("inter-op thread setup failed: ", s.error())};
  // With spinning off, idle worker threads block instead of burning processor time between pieces
  // of work.
  if (auto s = o.add_config_entry("session.intra_op.allow_spinning", "0"); !s.ok())
    return Err{onnx("intra-op spin setup failed: ", s.error())};
  if (auto s = o.add_config_entry("session.inter_op.allow_spinning", "0"); !s.ok())
    return Err{onnx("inter-op spin setup failed: ", s.error())};
  // Providers are registered as optional: one this build cannot run is skipped.
  for (const auto& p : wanted)
    if (auto s = o.append_execution_provider(p); !s.ok())
      log::info("quorvane::smart_mask", "execution provider skipped", {{"provider", p}, {"reason", s.error()}});
  // A provider that fails is only logged above, so the build is refused here only when none was
  // registered.
  if (o.providers.empty()) return Err{onnx("execution provider setup failed: ", "no provider could be registered")};
  auto session = inference::Session::create(inference::environment(), o, model_path.string());
  if (!session.ok()) return Err{onnx("failed to load model: ", session.error())};
  return std::move(*session);
}

void attach_run_options_to_cancellation(SmartMaskCancelToken& token,
                                        const std::shared_ptr<inference::RunOptions>& options) {
  // Already cancelled: the options are stopped directly and never put in the slot.
  if (token.is_cancelled()) {
    options->set_terminate();
    return;
  }
  {
    std::lock_guard<std::mutex> g(token.slot_lock);
    token.run_options = options;
  }
  // The second look closes a gap: cancel_token may set the flag after the first check and find the
  // slot still empty. Now either it finds the options stored above, or the flag is seen here.
  if (token.is_cancelled()) {
    std::lock_guard<std::mutex> g(token.slot_lock);
    if (token.run_options) token.run_options->set_terminate();
  }
}

void cancel_token(SmartMaskCancelToken& token) {
  // The flag must be set before the slot is read. In the other order, a run attaching itself in
  // between could miss both the flag and the termination.
  token.cancelled.store(true);
  std::lock_guard<std::mutex> g(token.slot_lock);
  if (token.run_options) token.run_options->set_terminate();
}

// Polls with try_lock because a plain wait on the mutex could not be broken off by a cancellation.
// A free lock is taken without asking the token, so callers check it themselves.
Result<HeldSessionLock> lock_session(SessionLock& lock, const SmartMaskCancelToken* token, std::string poisoned) {
  for (;;) {
    if (lock.mutex.try_lock()) break;
    if (token && token->is_cancelled()) return Err{std::string(kCancelledText)};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Wrapped before the poison check, so that the error return below unlocks the mutex through the
  // destructor.
  HeldSessionLock held(lock);
  if (lock.poisoned.load()) return Err{std::move(poisoned)};
  return held;
}

namespace {

// A run's options, stopped by the token (and through it by a render's cancellation).
std::shared_ptr<inference::RunOptions> new_run_options(const std::shared_ptr<SmartMaskCancelToken>& token) {
  auto o = std::make_shared<inference::RunOptions>();
  // The token holds the options through its slot, so a shared pointer back to the token would form
  // a cycle and neither would be freed. Only the render's test is polled here; the flag needs no
  // polling, as cancel_token terminates the run itself.
  if (token) o->stop_when = [t = std::weak_ptr<SmartMaskCancelToken>(token)] {
    auto held = t.lock();
    return held && held->also_cancelled && held->also_cancelled();
  };
  return o;
}

// Compares the text of the paths and not the disk: "a/./m" equals "a/m", but a link to the same
// file counts as another path.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

ModelOutputTensor to_model_output(const inference::Tensor& t) { return ModelOutputTensor{t.shape, t.values}; }

Result<ModelOutputTensor> run_smart_mask_session(SmartMaskRuntime& runtime, const SmartMaskModelManifest& manifest,
                                                 const std::filesystem::path& model_path,
                                                 std::shared_ptr<const std::vector<float>> values,
                                                 const std::shared_ptr<SmartMaskCancelToken>& token) {
  auto input = inference::make_tensor({1, 3, manifest.inputHeight, manifest.inputWidth}, std::move(values));
  if (!input.ok()) return Err{onnx("failed to create input tensor: ", input.error())};
  // Attached before the wait for the lock, so a cancellation that arrives while another run holds
  // the model already marks these options.
  auto options = new_run_options(token);
  if (token) {
    attach_run_options_to_cancellation(*token, options);
    if (token->is_cancelled()) return Err{std::string(kCancelledText)};
  }
  auto held = lock_session(runtime.lock, token.get(), "SMART_MASK_ONNX:runtime session lock poisoned");
  if (!held.ok()) return Err{std::move(held).error()};
  AutoSessionSlot& slot = runtime.slot;
  // The digest is checked only when a session is built; a cached one runs without reading the file
  // again. The slot is assigned last, so a failed check or build leaves the earlier session in
  // place.
  if (!(slot.session && slot.model_id == manifest.id && same_path(slot.path, model_path))) {
    if (auto d = check_model_digest(model_path, manifest.modelSha256, "SMART_MASK_MODEL:"); !d.ok())
      return Err{std::move(d).error()};
    auto built = build_smart_mask_session(model_path);
    if (!built.ok()) return Err{std::move(built).error()};
    slot = AutoSessionSlot{manifest.id, model_path, std::move(*built)};
  }
  if (!slot.session) return Err{"SMART_MASK_ONNX:session failed to initialise"};
  const inference::Session::Input in[] = {{manifest.inputTensor, std::move(*input)}};
  const std::string out[] = {manifest.outputTensor};
  auto ran = slot.session->run(options, in, out);
  if (!ran.ok()) {
    // A terminated run comes back as an ordinary failure, so the token is asked whether it was
    // really a cancellation.
    if (token && token->is_cancelled()) return Err{std::string(kCancelledText)};
    return Err{onnx("model inference failed: ", ran.error())};
  }
  if (!(*ran)[0]) return Err{"SMART_MASK_ONNX:model did not return output tensor `" + manifest.outputTensor + "`"};
  return to_model_output(*(*ran)[0]);
}

Result<std::shared_ptr<inference::RunOptions>> create_sam_run_options(
    const std::shared_ptr<SmartMaskCancelToken>& token) {
  auto options = new_run_options(token);
  if (token) {
    attach_run_options_to_cancellation(*token, options);
    if (token->is_cancelled()) return Err{std::string(kCancelledText)};
  }
  return options;
}

Result<HeldSessionLock> lock_sam_runtime(SmartMaskSamRuntime& runtime, const SmartMaskCancelToken* token) {
  return lock_session(runtime.lock, token, "SMART_MASK_SAM_ONNX:runtime session lock poisoned");
}

// The slot is replaced only after both files pass their digest and both sessions are built, so it
// never pairs the encoder of one model with the decoder of another.
Status<> ensure_sam_sessions(SamSessionSlot& slot, const SmartMaskSamModelManifest& manifest,
                             const std::filesystem::path& encoder, const std::filesystem::path& decoder) {
  if (slot.encoder && slot.decoder && slot.model_id == manifest.id && same_path(slot.encoder_path, encoder) &&
      same_path(slot.decoder_path, decoder))
    return ok_unit;
  if (auto d = check_model_digest(encoder, manifest.encoderSha256, "SMART_MASK_SAM_MODEL:"); !d.ok()) return d;
  if (auto d = check_model_digest(decoder, manifest.decoderSha256, "SMART_MASK_SAM_MODEL:"); !d.ok()) return d;
  auto enc = build_smart_mask_session(encoder);
  if (!enc.ok()) return Err{std::move(enc).error()};
  auto dec = build_smart_mask_session(decoder);
  if (!dec.ok()) return Err{std::move(dec).error()};
  slot = SamSessionSlot{manifest.id, encoder, decoder, std::move(*enc), std::move(*dec)};
  return ok_unit;
}

}  // namespace qv::smart_mask
