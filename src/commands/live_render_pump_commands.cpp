/*
 * Drives a Live render pump run from the page's commands: prepare checks a request and registers a
 * run, arm hands it to a worker, edits change it while it is live, and stop or finalize ends it.
 * The commands meet in one shared runtime state, whose registry lock guards the prepared slot and
 * the map of runs; each run has further locks for its status, parameters, audio values and
 * published frame. Prepare must come before arm, because arm takes the run out of the prepared
 * slot. A malformed request comes back as an error, while a run that is gone, replaced or not
 * eligible is answered with false, null or a reason.
 */
#include "commands/live_render_pump_commands.hpp"

#include <cmath>
#include <set>

#include "audio/live_audio_program.hpp"
#include "audio/live_session.hpp"
#include "json/number_format.hpp"
#include "live/live_audio_evaluation.hpp"
#include "live/live_parameter_edits.hpp"
#include "live/live_render_pump_output.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "live/live_render_pump_temporal.hpp"
#include "live/live_render_pump_worker.hpp"
#include "live/native_present_handoff.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"
#include "state/live_state.hpp"
#include "video/video_source.hpp"
#include "state/registry.hpp"

namespace qv::commands {
namespace {

using Clock = std::chrono::steady_clock;
using Reason = LiveRenderPumpStopReason;
using Phase = LiveRenderPumpPhase;
constexpr std::string_view kPumpTarget = "quorvane::live_render_pump";
// The error text in check_prepare_values spells this limit out as 120, so the two must change
// together.
constexpr double kMaxLiveFps = 120;
// How long arm waits for the worker's first report. The worker reports once its set-up is
// done; a worker that never reports must not keep the page waiting for ever.
constexpr std::chrono::seconds kStartupWait{20};

// Commands that use this call it after reading their arguments, so a malformed call from another
// window gets the argument error first.
Status<> require_main_window(const CommandCall& call) {
  if (call.window_label != "main")
    return Err{"Live render pump commands require the main window, got " + std::string(call.window_label)};
  return ok_unit;
}

LiveRenderPumpRuntimeState& pump(const CommandCall& call) { return call.app.state().get<LiveRenderPumpRuntimeState>(); }

// Shortest decimal form that reads back: 4 as "4", 4.5 as "4.5".
std::string number_text(double v) {
  std::string s = json::display_f64(v);
  // "4.0" loses its last two characters and becomes "4"; the length test keeps a bare ".0" from
  // turning into an empty string.
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// The same for a 32-bit value, at its own width.
std::string number_text_f32(float v) {
  // Infinity and NaN take the double path. Finite values must not: 0.1f widened to double would
  // print as 0.10000000149011612 instead of 0.1.
  if (!std::isfinite(v)) return number_text(v);
  std::string s;
  json::append_f32(s, v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// The text must already be valid JSON, since nothing here quotes or escapes it.
Reply json_text(std::string text) { return Reply(JsonText{std::move(text)}); }

// --- prepare ------------------------------------------------------------------------------

struct PrepareRequest {
  // Holds the request after its types have been read but before its ranges are checked; a
  // PrepareRequest is fit for use once check_prepare_values has passed.
  document::RenderAnimationProject project;
  std::vector<document::StackItem> effects;
  float scale = 1;
  double start_time_seconds = 0;
  double target_fps = 60;
  bool temporal_preroll = false;
  // These three name one native presenter hand-off and must be given together or left out
  // together; check_prepare_values enforces that.
  std::optional<std::uint64_t> session, epoch, handoff_nonce;
  std::optional<std::string> windows_document_generation;
  std::optional<audio::NativeLiveAudioProgram> live_audio_program;
};

// Gives each reading error the same opening, with the command's name in it, so callers pass just
// the part that differs.
std::string request_error(const CommandCall& call, const std::string& message) {
  return "invalid args `request` for command `" + std::string(call.command) + "`: " + message;
}

// A non-negative integer written without a fraction or exponent, or null/absent.
Result<std::optional<std::uint64_t>> identity_field(const CommandCall& call, const json::Value& request,
                                                    std::string_view key) {
  // An absent key and an explicit null both give an empty optional and no error; zero is read
  // normally here and judged later.
  const json::Value* v = request.find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  if (auto u = v->as_u64()) return std::optional<std::uint64_t>(*u);
  return Err{request_error(call, "invalid type for `" + std::string(key) + "`: expected u64")};
}

// Tells a missing key from a bad value. Unlike identity_field, an explicit null is not treated as
// absent: it goes to from_value<T> like any other value.
template <class T>
Result<T> required_field(const CommandCall& call, const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (!v) return Err{request_error(call, "missing field `" + std::string(key) + "`")};
  auto r = json::from_value<T>(*v);
  if (!r.ok()) return Err{request_error(call, r.error().message)};
  return std::move(r).value();
}

// Reads fields in a fixed order and stops at the first failure, so a request with several faults
// reports the earliest one in that order. Ranges are left to check_prepare_values.
Result<PrepareRequest> read_prepare_request(const CommandCall& call) {
  const json::Value* request = call.args.find("request");
  if (!request)
    return Err{request_error(call, "command " + std::string(call.command) + " missing required key request")};
  if (!request->is_object()) return Err{request_error(call, "expected an object")};
  PrepareRequest r;
  const json::Value* project = request->find("project");
  if (!project) return Err{request_error(call, "missing field `project`")};
  auto p = document::animation_project_from_value(*project);
  if (!p.ok()) return Err{request_error(call, p.error().message)};
  r.project = std::move(*p);
  QV_TRY(effects, (required_field<std::vector<document::StackItem>>(call, *request, "effects")));
  r.effects = std::move(*effects);
  QV_TRY(scale, required_field<double>(call, *request, "scale"));
  // Narrowing comes before the range check, so the check sees the value the run will use:
  // 1.00000001 rounds to 1 and passes, while 1e-50 becomes 0 and is refused.
  r.scale = static_cast<float>(*scale);
  QV_TRY(start, required_field<double>(call, *request, "startTimeSeconds"));
  r.start_time_seconds = *start;
  QV_TRY(fps, required_field<double>(call, *request, "targetFps"));
  r.target_fps = *fps;
  // Null counts as absent and leaves the default of false; any other value that is not a boolean
  // is an error.
  if (const json::Value* v = request->find("temporalPreroll"); v && !v->is_null()) {
    auto b = v->as_bool();
    if (!b) return Err{request_error(call, "invalid type for `temporalPreroll`: expected a boolean")};
    r.temporal_preroll = *b;
  }
  QV_TRY(session, identity_field(call, *request, "nativePresentSession"));
  QV_TRY(epoch, identity_field(call, *request, "nativePresentEpoch"));
  QV_TRY(nonce, identity_field(call, *request, "nativePresentHandoffNonce"));
  r.session = *session;
  r.epoch = *epoch;
  r.handoff_nonce = *nonce;
  if (const json::Value* v = request->find("windowsSharedFrameDocumentGeneration"); v && !v->is_null()) {
    const std::string* s = v->as_string();
    if (!s) return Err{request_error(call, "invalid type for `windowsSharedFrameDocumentGeneration`: expected a string")};
    r.windows_document_generation = *s;
  }
  // A null is not filtered out here as it is for the optional fields above; the program's own
  // parser decides what it means.
  if (const json::Value* v = request->find("liveAudioProgram")) {
    auto program = audio::native_live_audio_program_from_value(*v);
    if (!program.ok()) return Err{request_error(call, program.error().message)};
    r.live_audio_program = std::move(*program);
  }
  return r;
}

// Checks values that have the right type but may be out of range. The tests are written as "not
// (good)", with isfinite inside, so NaN and infinity are refused with the rest.
Status<> check_prepare_values(const PrepareRequest& r) {
  if (!(std::isfinite(r.scale) && r.scale > 0 && r.scale <= 1))
    return Err{"Live render pump scale must be finite and in (0, 1], got " + number_text_f32(r.scale)};
  const double d = r.project.duration, rate = r.project.frame_rate;
  if (!(std::isfinite(d) && d > 0))
    return Err{"Live render pump timeline duration must be finite and positive, got " + number_text(d)};
  if (!(std::isfinite(rate) && rate > 0))
    return Err{"Live render pump authored frame rate must be finite and positive, got " + number_text(rate)};
  // A part frame counts as a whole one: 2.5 s at 30 fps gives 75 frames and 0.01 s at 30 fps gives
  // 1. The upper bound is the largest 32-bit unsigned value.
  const double frames = std::ceil(d * rate);
  if (!std::isfinite(frames) || frames < 1 || frames > 4294967295.0)
    return Err{std::string("Live render pump authored frame count is out of range")};
  // The end is exclusive, so a 10 s project accepts 9.99 but not 10. Negative zero equals 0 and
  // passes; prepare turns it into plain zero later.
  const double t = r.start_time_seconds;
  if (!((t == 0 || (std::isfinite(t) && t > 0)) && t < d))
    return Err{"Live render pump start time must be within [0, " + number_text(d) + "), got " + number_text(t)};
  if (!(std::isfinite(r.target_fps) && r.target_fps >= 1 && r.target_fps <= kMaxLiveFps))
    return Err{"Live render pump target FPS must be finite and between 1 and 120, got " + number_text(r.target_fps)};
  // Zero is refused for the session and the hand-off nonce, but an epoch of 0 is accepted.
  if ((r.session && *r.session == 0) || (r.handoff_nonce && *r.handoff_nonce == 0))
    return Err{std::string("Live render pump native presenter identities must be positive")};
  // None of the three is still valid here; prepare then answers "transportUnavailable". One or two
  // of them is an error.
  const int given = int(r.session.has_value()) + int(r.epoch.has_value()) + int(r.handoff_nonce.has_value());
  if (given != 0 && given != 3)
    return Err{std::string("Live render pump native presenter identity must include session, epoch, and handoff")};
  // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
  if (r.windows_document_generation &&
      (r.windows_document_generation->empty() || r.windows_document_generation->size() > 128))
    return Err{std::string("Live render pump Windows document generation must contain 1 to 128 bytes")};
  return ok_unit;
}

// Effects that change the picture's size on the way; the pump's first lane keeps one size.
bool changes_dimensions(const document::StackItem& item) {
  if (const auto* e = std::get_if<document::EffectDescriptor>(&item))
    return e->enabled && (e->type == "crop" || e->type == "resolution");
  if (const auto* g = std::get_if<document::GroupDescriptor>(&item)) {
    // A disabled group hides its children: an enabled crop inside it does not count. An enabled
    // group is searched to any depth.
    if (!g->enabled) return false;
    for (const auto& c : g->children)
      if (changes_dimensions(c)) return true;
  }
  return false;
}

// Names the reasons a stack cannot run in the pump; an empty list means it may. Each reason
// appears at most once, with "temporalFrames" first.
std::vector<std::string> portable_lane_exclusions(const std::vector<document::StackItem>& items) {
  std::vector<std::string> out;
  if (live_stack_needs_unkept_temporal_frames(items)) out.emplace_back("temporalFrames");
  for (const auto& item : items)
    if (changes_dimensions(item)) {
      // One such effect settles the matter, so the search ends here and the name is not repeated.
      out.emplace_back("dimensionChanging");
      break;
    }
  return out;
}

// The JSON is built by hand, which works because the run ID adds nothing but digits.
Reply prepared_reply(std::uint64_t run_id) {
  return json_text(R"({"prepared":true,"runId":)" + std::to_string(run_id) + R"(,"transport":"nativePresent"})");
}
// The reason is pasted in without escaping, so pass a plain word with no quotes or backslashes, as
// the callers here do with "ineligible" or "superseded".
Reply refused_reply(std::string_view reason) {
  return json_text(R"({"prepared":false,"reason":")" + std::string(reason) + R"("})");
}

// The drains share one deadline, so the whole wait is bounded by a single kLiveRenderPumpDrainWait
// however many there are. If the first uses it up, the rest are tried against a deadline already
// past. An empty list answers true at once.
bool wait_for_drains(const LiveRenderPumpDrainRecords& drains) {
  const auto deadline = Clock::now() + kLiveRenderPumpDrainWait;
  bool all = true;
  // The wait stands to the left of && so that it is still made for each later drain after one has
  // timed out; swapped round, the first failure would skip the others.
  for (const auto& d : drains) all = wait_for_live_render_pump_drain(*d, deadline) && all;
  return all;
}

}  // namespace

// Checks run before anything is registered, so a refusal up to that point leaves the current run
// alone. After registration the older runs are drained and finalized, and the new run is checked
// twice more, because time has passed while waiting.
CommandResult prepare_live_render_pump(const CommandCall& call) {
  QV_TRY(request, read_prepare_request(call));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  PrepareRequest& r = *request;
  // The program needs a session, and its bindings must compile against the project's tracks. Just
  // the success of that compile is used here; the run later receives the bindings themselves.
  if (r.live_audio_program) {
    if (!r.session) return Err{std::string("Native Live audio program requires NativePresent transport")};
    if (auto s = compile_native_live_audio_program(r.live_audio_program->bindings, r.project.tracks); !s.ok())
      return Err{s.error()};
  }
  if (auto s = check_prepare_values(r); !s.ok()) return Err{s.error()};
  // Tested before the GPU is asked for, so a stack that cannot run costs no GPU set-up. The page
  // gets the single word "ineligible" and the log gets the joined reasons.
  if (auto exclusions = portable_lane_exclusions(r.effects); !exclusions.empty()) {
    std::string joined;
    for (const auto& e : exclusions) joined += (joined.empty() ? "" : ",") + e;
    log::debug(kPumpTarget, "Live render pump request is outside the first portable lane", {{"exclusions", joined}});
    return refused_reply("ineligible");
  }
  auto& image_state = call.app.state().get<ImageStateManager>();
  // Two layers to check: the outer result says whether the lookup worked, the inner optional
  // whether an image is loaded.
  auto dims = image_state.image_dimensions();
  if (!dims.ok()) return Err{dims.error()};
  if (!*dims) return Err{std::string("Live render pump requires a loaded canvas source")};
  auto generation = image_state.image_generation();
  if (!generation.ok()) return Err{generation.error()};
  auto space = image_state.image_color_space();
  if (!space.ok()) return Err{space.error()};
  // The video compositor is acquired when a store exists and the stack uses a video registered in
  // it; other stacks go on without it.
  if (auto* videos = call.app.state().find<VideoSourceStore>(); videos && stack_uses_registered_video_source(r.effects, *videos))
    if (auto gpu = acquire_live_video_compositor_gpu(); !gpu.ok()) {
      log::warn(kPumpTarget, "Live render pump resident video compositor is unavailable", {{"error", gpu.error()}});
      return refused_reply("ineligible");
    }
  // Rounds down but keeps at least one pixel: 1920 at scale 0.5 gives 960, while 3 at scale 0.25
  // gives 0.75, which floors to 0 and is raised to 1.
  const auto render_w = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(r.scale * float((*dims)->first))), 1);
  const auto render_h = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(r.scale * float((*dims)->second))), 1);
  // The sites are collected for the scaled size, so this has to follow the rounding above. With no
  // sites, no temporal GPU is acquired.
  if (const auto sites = collect_resident_temporal_sites(r.effects, render_w, render_h); !sites.empty())
    if (auto gpu = acquire_resident_temporal_gpu(sites); !gpu.ok()) {
      log::debug(kPumpTarget, "Live render pump resident temporal history is unavailable", {{"error", gpu.error()}});
      return refused_reply("ineligible");
    }

  // Covers both an identity that was left out and one that has since been replaced. After this
  // test the three optionals can be read directly.
  if (!r.session || !r.epoch || !r.handoff_nonce ||
      !is_native_present_identity_current(*r.session, *r.epoch, *r.handoff_nonce))
    return refused_reply("transportUnavailable");
  LiveRenderPumpTransport transport;
  transport.session = *r.session;
  transport.epoch = *r.epoch;
  transport.handoff_nonce = *r.handoff_nonce;

  // The request's project, effects and generation are moved into the run from here on, so nothing
  // below may read them from the request again.
  auto prepared = std::make_shared<PreparedLiveRenderPumpRun>();
  prepared->project = std::move(r.project);
  prepared->items = std::move(r.effects);
  prepared->windows_document_generation = std::move(r.windows_document_generation);
  prepared->scale = r.scale;
  // Negative zero compares equal to 0, so this replaces it with plain zero.
  prepared->start_time_seconds = r.start_time_seconds == 0 ? 0 : r.start_time_seconds;
  prepared->target_fps = r.target_fps;
  prepared->temporal_preroll = r.temporal_preroll;
  prepared->canvas_generation = *generation;
  // A source with no known colour space is treated as not Display P3.
  prepared->display_p3 = *space && **space == CanvasColorSpace::DisplayP3;
  if (r.live_audio_program) prepared->live_audio_program = std::move(r.live_audio_program->bindings);

  auto& state = pump(call);
  // Registering makes this the current prepared run and returns the older runs it displaced, along
  // with the drain records to wait on.
  auto registration = register_live_render_pump_run(state, prepared, transport);
  const std::uint64_t id = registration.run_id;
  // A timeout is logged and the work goes on; finalizing the old runs below is what decides
  // whether prepare can succeed.
  if (!registration.drains.empty() && !wait_for_drains(registration.drains))
    log::warn(kPumpTarget, "a superseded Live render pump run did not drain in time");
  for (std::uint64_t old : registration.superseded)
    if (!finalize_live_render_pump_run(state, old, call.app))
      return Err{"could not finalize superseded Live render pump run " + std::to_string(old)};
  {
    // The drain wait can be long and this command does not hold the registry lock through it, so
    // another prepare, an arm or a stop may have got in. The run ID and the phase must both still
    // match before the page is told the run is ready.
    std::lock_guard registry(state.registry_lock);
    if (!state.active_slot || state.active_slot->run->handle.run_id != id ||
        copy_live_render_pump_status(*state.active_slot->run).phase != Phase::Prepared)
      return refused_reply("superseded");
  }
  // Runs, when set, in the gap between the slot check and the last identity check, so a presenter
  // change can be made to fall exactly there.
  if (state.before_final_identity_check) state.before_final_identity_check();
  // The presenter may have changed since the first check. The run is already registered by now, so
  // it has to be stopped and finalized before the refusal; returning alone would leave a prepared
  // run for a presenter that has gone.
  if (!is_native_present_identity_current(transport.session, transport.epoch, transport.handoff_nonce)) {
    (void)stop_live_render_pump_run(state, id);
    if (!finalize_live_render_pump_run(state, id, call.app))
      return Err{"could not finalize stale prepared Live render pump run " + std::to_string(id)};
    return refused_reply("transportUnavailable");
  }
  return prepared_reply(id);
}

// --- arm ----------------------------------------------------------------------------------

namespace {

// The return after the switch covers a value outside the enum, which C++ allows.
std::string_view phase_name(Phase p) {
  switch (p) {
    case Phase::Prepared: return "Prepared";
    case Phase::Running: return "Running";
    case Phase::Stopped: return "Stopped";
  }
  return "Stopped";
}

// Arm could not start the worker: the run ends "startupFailed" and the page hears of it.
Err<std::string> abandon_live_render_pump_start(AppHandle& app, LiveRenderPumpRun& run,
                                                LiveRenderPumpDrainRecord& drain, std::string error) {
  (void)mark_live_render_pump_run_stopped(run.handle, Reason::StartupFailed);
  {
    // Both locks are held while the flag is cleared, finalize_lock first; other code that needs
    // the two should take them in the same order.
    std::lock_guard f(run.finalize_lock);
    std::lock_guard w(run.worker_lock);
    run.worker_running = false;
  }
  const auto status = copy_live_render_pump_status(run);
  // No worker will ever mark this drain, so it is marked here; otherwise a stop or a later prepare
  // would wait on it until its deadline.
  mark_live_render_pump_drained(drain);
  emit_live_render_pump_stopped(app, run, status, error);
  return Err{std::move(error)};
}

}  // namespace

// Moves a prepared run to Running and waits for its worker's first report. Answers true once the
// worker has started and false when this run is not the one in the prepared slot; a failed start
// is an error.
CommandResult arm_live_render_pump(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  QV_TRY(continuation, arg<std::optional<double>>(call, "continuationTimeSeconds"));
  QV_TRY(token, arg<std::optional<std::string>>(call, "captureSessionToken"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  std::optional<audio::LiveCaptureLookup> capture;
  // The capture is looked up before the registry lock is taken. An app with no live audio state
  // gives the same error as an unknown token.
  if (*token) {
    auto* live_audio = call.app.state().find<audio::LiveAudioState>();
    capture = live_audio ? audio::find_live_capture(*live_audio, **token) : std::nullopt;
    if (!capture) return Err{std::string("Native Live audio capture identity is not armed")};
    if (!capture->active) return Err{std::string("Native Live audio capture is no longer active")};
  }
  // Taken before any lock or thread start, so that with a continuation the anchor marks when the
  // page asked and not when the worker got going.
  const Clock::time_point arm_instant = Clock::now();

  auto& state = pump(call);
  std::shared_ptr<PreparedLiveRenderPumpRun> prepared;
  auto drain = std::make_shared<LiveRenderPumpDrainRecord>();
  {
    std::lock_guard registry(state.registry_lock);
    // An empty slot and a slot holding another run give the same answer, so arming the same run a
    // second time gets false.
    if (!state.active_slot || state.active_slot->run->handle.run_id != *run_id) return Reply(json::Value(false));
    const double duration = state.active_slot->project.duration;
    // Checked while the run is still in its slot, so after a bad continuation time the page can
    // arm the same run again.
    if (*continuation && !((**continuation == 0 || (std::isfinite(**continuation) && **continuation > 0)) &&
                           **continuation < duration))
      return Err{std::string("Live continuation phase must be within the prepared project duration")};
    // A capture exactly when the program has bindings to feed, and one still running.
    const auto& program = state.active_slot->live_audio_program;
    // A program with no bindings counts as no program, so it must be armed without a capture.
    const bool wants_capture = program && !program->empty();
    // Both mismatches are refused: bindings with no capture, and a capture with no bindings. The
    // stop and failure flags are read again here because the capture may have ended since it was
    // looked up.
    if (wants_capture != capture.has_value() || (capture && (capture->shared->stop_requested.load() || capture->shared->stream_failed.load())))
      return Err{std::string("Native Live audio arm requires its exact active capture session")};
    // From here this call owns the run and the slot is empty, so no second arm can take it.
    prepared = std::move(state.active_slot);
    state.active_slot.reset();
    if (capture) prepared->capture = std::move(capture->shared);
    if (*continuation) {
      // The continuation time replaces the start time given to prepare and is tied to arm_instant.
      // Without one, both the start time and the anchor stay as prepare left them.
      prepared->start_time_seconds = **continuation == 0 ? 0 : **continuation;
      prepared->anchor = arm_instant;
    }
    auto& run = *prepared->run;
    // The token holds the ID of the run that is current; a different value means this one has been
    // replaced or stopped.
    if (state.token->load(std::memory_order_acquire) != *run_id)
      return Err{std::string("live render pump run is stale")};
    {
      std::lock_guard s(run.handle.status->lock);
      // Read again under the status lock: the token may have changed between the first read and
      // the lock, and a stale run must not be moved to Running.
      if (state.token->load(std::memory_order_acquire) != *run_id)
        return Err{std::string("live render pump run is stale")};
      auto& status = run.handle.status->status;
      if (status.phase != Phase::Prepared)
        return Err{"live render pump phase is " + std::string(phase_name(status.phase)) + "; expected Prepared"};
      status.phase = Phase::Running;
    }
    // The drain is attached before the worker is spawned, so a stop that arrives at once already
    // has a record to wait on. A run takes one drain and so one worker.
    std::lock_guard d(run.drain_lock);
    if (run.drain) return Err{std::string("Live render pump run already has a worker")};
    run.drain = drain;
  }
  auto run = prepared->run;
  auto startup = std::make_shared<LiveRenderPumpStartupSlot>();
  // The registry lock was released at the end of the block above, so starting the thread does not
  // hold up other commands.
  if (auto s = spawn_live_render_pump_worker(state, call.app, {prepared, drain, startup}); !s.ok())
    return abandon_live_render_pump_start(call.app, *run, *drain, "could not start Live render pump worker: " + s.error());

  std::unique_lock l(startup->lock);
  // The predicate covers a report that came in before this wait began as well as spurious
  // wake-ups.
  if (!startup->changed.wait_for(l, kStartupWait, [&] { return startup->state != LiveRenderPumpStartupSlot::State::Pending; })) {
    // Released before the stop, so that a worker reporting late is not held up on this lock.
    l.unlock();
    // The worker keeps running until its stop; the page is told it did not start in time.
    (void)stop_live_render_pump_run(state, *run_id);
    return Err{std::string("Live render pump worker did not report its start in time")};
  }
  switch (startup->state) {
    case LiveRenderPumpStartupSlot::State::Started: return Reply(json::Value(true));
    case LiveRenderPumpStartupSlot::State::Failed: return Err{startup->error};
    default: return Reply(json::Value(false));
  }
}

// --- stop, status -------------------------------------------------------------------------

CommandResult stop_live_render_pump(const CommandCall& call) {
  // The run ID is optional and is passed on as it is; which run an absent one means is settled by
  // stop_live_render_pump_run.
  QV_TRY(run_id, arg<std::optional<std::uint64_t>>(call, "runId"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  auto& state = pump(call);
  auto stopped = stop_live_render_pump_run(state, *run_id);
  // The wait comes before the status is copied, so a worker that drains in time has its last
  // counts and frame in the answer. After a timeout the answer shows the run as it stands then.
  if (!wait_for_drains(stopped.drains))
    log::warn(kPumpTarget, "a Live render pump run did not drain within the stop wait");
  // With no run to report the answer is null, but finalized runs are still pruned from the map.
  if (!stopped.run) {
    std::lock_guard registry(state.registry_lock);
    prune_finalized_live_render_pump_runs(state);
    return Reply(json::Value(nullptr));
  }
  LiveRenderPumpStopResult result{copy_live_render_pump_status(*stopped.run),
                                  snapshot_last_live_render_pump_frame(*stopped.run)};
  // The result holds its own copies, so this reference is dropped before the prune and the command
  // no longer keeps the run alive.
  stopped.run.reset();
  {
    std::lock_guard registry(state.registry_lock);
    prune_finalized_live_render_pump_runs(state);
  }
  return json_text(serialize_live_render_pump_stop_result(result));
}

CommandResult get_live_render_pump_status(const CommandCall& call) {
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  // No snapshot means there is no run to describe, and the page gets null.
  auto status = snapshot_live_render_pump_status(pump(call));
  if (!status) return Reply(json::Value(nullptr));
  return json_text(serialize_live_render_pump_status(*status));
}

// --- settle, finalize ---------------------------------------------------------------------

CommandResult settle_live_render_pump_presentation(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  QV_TRY(sequence, arg<std::uint64_t>(call, "sequence"));
  QV_TRY(disposition, arg<LiveRenderPumpDisposition>(call, "disposition"));
  QV_TRY(candidate, arg<std::optional<std::string>>(call, "realtimeOutputCandidate"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  auto& state = pump(call);
  std::shared_ptr<LiveRenderPumpRun> run;
  {
    // The copied pointer keeps the run alive after the registry lock is released, even if it
    // leaves the map meanwhile.
    std::lock_guard registry(state.registry_lock);
    if (auto it = state.runs.find(*run_id); it != state.runs.end()) run = it->second;
  }
  if (*candidate) {
    // Tested before the run is known to exist, so a wrong candidate is an error even for a run
    // that has gone.
    if (**candidate != live_render_pump_candidate_id(*run_id, *sequence))
      return Err{std::string("Live render pump settlement candidate identity mismatch")};
    if (run && run->transport.kind == LiveRenderPumpTransport::Kind::NativePresent)
      return Err{std::string("native Live observer acknowledgements cannot resolve output candidates")};
  }
  // Candidates only name frames of the shared-buffer transport, which runs never use here,
  // so no settle below has a Canvas Output frame to resolve.
  if (!run) return Reply(json::Value(nullptr));

  std::optional<LiveRenderPumpSettleResult> result;
  {
    // Held for the whole settlement, so the finalized flag, the frame hand-over and the counters
    // are handled as one step against other code that takes this lock.
    std::lock_guard f(run->finalize_lock);
    const bool presented = *disposition == LiveRenderPumpDisposition::Presented;
    auto count = [&]() -> bool {  // answers whether the run had left phase prepared
      std::lock_guard l(run->handle.status->lock);
      auto& s = run->handle.status->status;
      auto& c = s.counters;
      if (s.phase == Phase::Prepared) {
        // Counters stop at their largest value instead of wrapping back to zero. A settlement that
        // arrives while the run is still Prepared is counted as stale.
        c.stale_outputs = c.stale_outputs == UINT64_MAX ? c.stale_outputs : c.stale_outputs + 1;
        return false;
      }
      auto& n = presented ? c.presented_frames : c.dropped_presentations;
      if (n != UINT64_MAX) ++n;
      return true;
    };
    std::optional<LiveRenderPumpFrame> next;
    bool applies = !run->finalized.load(std::memory_order_acquire);
    if (applies && run->transport.kind == LiveRenderPumpTransport::Kind::WindowsSharedBuffer) {
      std::uint64_t v = run->settled_sequence.load(std::memory_order_acquire);
      // Settlements on this transport must come in order with no gaps. With 4 settled and 6
      // published, 5 is accepted; 4 again, or 6 too early, gets null. The exchange fails if
      // another thread has moved the value since it was read.
      applies = *sequence != 0 && *sequence <= run->published_sequence.load(std::memory_order_acquire) &&
                *sequence == (v == UINT64_MAX ? v : v + 1) &&
                run->settled_sequence.compare_exchange_strong(v, *sequence, std::memory_order_acq_rel);
    } else if (applies) {
      // On this path one frame at a time is outstanding, and just that sequence can be settled. A
      // repeat or an older number changes nothing.
      std::lock_guard l(run->published_lock);
      auto& slot = run->published;
      applies = slot.outstanding && slot.outstanding_sequence == *sequence;
      if (applies) {
        slot.outstanding = false;
        // Hands over the newest frame that came in while the page was busy. If 7 was outstanding
        // and the last is 9, settling 7 returns 9 and makes it outstanding; 8 is skipped. A closed
        // slot hands out nothing.
        if (!slot.closed && slot.last && slot.last->sequence > *sequence) {
          next = slot.last;
          slot.outstanding = true;
          slot.outstanding_sequence = next->sequence;
        }
      }
      if (applies) {
        // The new published value is stored before the settled one, so a reader that acquires the
        // new settled value also sees the frame handed over with it.
        if (next) run->published_sequence.store(next->sequence, std::memory_order_release);
        run->settled_sequence.store(*sequence, std::memory_order_release);
      }
    }
    // The order matters: a settlement that did not apply must not reach the counters. In phase
    // Prepared count() answers false, so the page gets null though the stale count went up.
    if (applies && count())
      result = LiveRenderPumpSettleResult{copy_live_render_pump_status(*run), *sequence, *disposition, std::nullopt,
                                          std::move(next)};
  }
  if (!result) return Reply(json::Value(nullptr));
  {
    std::lock_guard registry(state.registry_lock);
    prune_finalized_live_render_pump_runs(state);
  }
  return json_text(serialize_live_render_pump_settle_result(result));
}

CommandResult finalize_live_render_pump_presentation(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  // Answers with the result of the finalize itself, so the page can tell whether it succeeded.
  return Reply(json::Value(finalize_live_render_pump_run(pump(call), *run_id, call.app)));
}

// --- live edits ---------------------------------------------------------------------------

namespace {

struct LiveRenderPumpAudioOverrideValue {
  // The ID and the path together make the key: the same path may appear for different targets, but
  // a repeated pair is refused.
  std::string target_id;
  std::string parameter_path;
  json::Value value;  // a number, the text of a picker's choice, or a flag (visibility)
};

// The pointer argument is never read; its type picks this overload. The description is built on
// the first call and shared by later ones.
const json::RecordDesc& record_desc(const LiveRenderPumpAudioOverrideValue*) {
  using V = LiveRenderPumpAudioOverrideValue;
  static const json::RecordDesc d = json::record<V>("LiveRenderPumpAudioOverrideValue",
                                                    {json::field<&V::target_id>("targetId"),
                                                     json::field<&V::parameter_path>("parameterPath"),
                                                     json::field<&V::value>("value")});
  return d;
}

constexpr std::size_t kMaxOverrides = 512;
// The text limits here are in bytes, not characters.
constexpr std::size_t kMaxTargetId = 256;
constexpr std::size_t kMaxParameterPath = 512;
constexpr std::size_t kMaxChoiceText = 256;
// The batch error in update_live_render_pump_parameters spells out 512, so change both together.
constexpr std::size_t kMaxParameterBatch = 512;

// 1 to `limit` bytes with no C0 control, DEL or C1 control (U+0080..U+009F, 0xC2 0x80..0x9F).
bool non_control_text(const std::string& s, std::size_t limit) {
  if (s.empty() || s.size() > limit) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as below 0x20, which would rule out text beyond ASCII.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// Returns a shared pointer, so the caller can use the run after the registry lock is released;
// null means the ID is not in the map.
std::shared_ptr<LiveRenderPumpRun> find_run(LiveRenderPumpRuntimeState& state, std::uint64_t id) {
  std::lock_guard registry(state.registry_lock);
  auto it = state.runs.find(id);
  return it == state.runs.end() ? nullptr : it->second;
}

}  // namespace

// Applies a batch as a whole or not at all. The items are copied and edited without holding the
// lock, then swapped in if no other update has landed meanwhile, so an error part way through
// leaves the run as it was.
CommandResult update_live_render_pump_parameters(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(changes, arg<std::vector<ContinuousParameterChange>>(call, "changes"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  auto run = find_run(pump(call), *run_id);
  if (!run || !live_render_pump_run_is_live(*run)) return Reply(json::Value(false));
  std::uint64_t base = 0;
  LiveRenderPumpItems items;
  {
    // The revision and the items are read under one lock, so they belong to the same state; the
    // check before the swap relies on that.
    std::lock_guard l(run->parameters_lock);
    base = run->parameter_revision;
    items = run->items;
  }
  // Revisions must rise but may skip: after 5, 9 is accepted and 5 is not.
  if (*revision <= base) return Err{std::string("Continuous parameter revision must increase")};
  if (changes->empty() || changes->size() > kMaxParameterBatch)
    return Err{std::string("Continuous parameter batch must contain 1 to 512 effects")};
  auto edited = std::make_shared<std::vector<document::StackItem>>(*items);
  // The views point into the IDs of the change list, which outlives this set and is not altered by
  // the loop.
  std::set<std::string_view> seen;
  for (const auto& change : *changes) {
    if (!seen.insert(change.id).second) return Err{std::string("Duplicate continuous parameter target")};
    // The answer is either a text, which is a refusal to pass on, or an edit result, where
    // NotFound becomes an error naming the target.
    auto applied = apply_continuous_parameter_change(*edited, change);
    if (auto* refusal = std::get_if<std::string>(&applied)) return Err{*refusal};
    if (std::get<ContinuousEdit>(applied) == ContinuousEdit::NotFound)
      return Err{"Unknown continuous parameter target: " + change.id};
  }
  std::lock_guard l(run->parameters_lock);
  // The run may have stopped during the edit, so it is tested again under the lock before anything
  // is stored.
  if (!live_render_pump_run_is_live(*run)) return Reply(json::Value(false));
  // Catches two updates built on the same base: if both started from 5 and one has stored 6, the
  // other is refused even with revision 7, since its copy lacks the first one's changes.
  if (run->parameter_revision != base) return Err{std::string("Concurrent continuous parameter update")};
  run->parameter_revision = *revision;
  // The pointer is replaced and the old list is left untouched, so a reader still holding it sees
  // a consistent set of items.
  run->items = std::move(edited);
  return Reply(json::Value(true));
}

// Takes a full snapshot, not a set of changes: a value left out is gone after the update, and an
// empty list clears them all. The values are checked before any lock is taken.
CommandResult update_live_render_pump_audio_overrides(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(overrides, arg<std::vector<LiveRenderPumpAudioOverrideValue>>(call, "overrides"));
  if (auto s = require_main_window(call); !s.ok()) return Err{s.error()};
  if (*revision == 0) return Err{std::string("Live render pump audio override revision must be positive")};
  if (overrides->size() > kMaxOverrides)
    return Err{"Live render pump audio override snapshot exceeds " + std::to_string(kMaxOverrides) + " values"};
  LiveRenderPumpAudioOverrides snapshot;
  snapshot.revision = *revision;
  for (const auto& o : *overrides) {
    if (!non_control_text(o.target_id, kMaxTargetId))
      return Err{"Live render pump audio override target ID must contain 1 to " + std::to_string(kMaxTargetId) +
                 " non-control bytes"};
    if (!non_control_text(o.parameter_path, kMaxParameterPath))
      return Err{"Live render pump audio override parameter path must contain 1 to " +
                 std::to_string(kMaxParameterPath) + " non-control bytes"};
    // The kinds are tried in turn: text, then number, then flag. Null, arrays and objects match
    // none of them and are refused.
    if (const auto* text = o.value.as_string()) {
      if (!non_control_text(*text, kMaxChoiceText))
        return Err{"Live render pump audio override choice texts must contain 1 to " + std::to_string(kMaxChoiceText) +
                   " non-control bytes"};
    } else if (const auto number = o.value.as_f64()) {
      if (!std::isfinite(*number)) return Err{std::string("Live render pump audio override values must be finite")};
    } else if (!o.value.is_bool()) {
      return Err{std::string("Live render pump audio override values must be numbers, flags or choice texts")};
    }
    // A repeated pair is an error because otherwise one of the two values would be lost without
    // notice.
    if (!snapshot.values.emplace(std::pair(o.target_id, o.parameter_path), o.value).second)
      return Err{std::string("Live render pump audio override snapshot contains a duplicate target/path pair")};
  }
  auto& state = pump(call);
  // Locks are taken from the outside in: registry, first, status, and later the run's audio lock
  // with the registry still held. Keep this order in other code to avoid a deadlock.
  std::lock_guard registry(state.registry_lock);
  {
    std::lock_guard first(state.first_lock);
    if (!state.active || state.active->run_id != *run_id) return Reply(json::Value(false));
    std::lock_guard s(state.active->status->lock);
    // Stopped is the one phase refused, so a run that is still Prepared can be given its values
    // before it is armed.
    if (state.active->status->status.phase == Phase::Stopped) return Reply(json::Value(false));
  }
  auto it = state.runs.find(*run_id);
  if (it == state.runs.end()) return Reply(json::Value(false));
  auto& run = *it->second;
  // Taken by native runs too: it carries the page's control values (MIDI and OSC input
  // regions), which the frame loop lays under the run's own audio program.
  std::lock_guard a(run.audio_lock);
  // The first snapshot may have any positive revision; after that an equal or lower one is
  // refused, so a late message cannot put older values back.
  if (run.audio_overrides && run.audio_overrides->revision >= *revision)
    return Err{"Live render pump audio override revision must increase beyond " +
               std::to_string(run.audio_overrides->revision)};
  run.audio_overrides = std::move(snapshot);
  return Reply(json::Value(true));
}

// --- the shared-frame playback pump of another platform -----------------------------------

CommandResult start_windows_shared_playback_pump(const CommandCall& call) {
  // The arguments are read so that a malformed call still gets its error; a well-formed one is
  // told that nothing started, with run ID 0.
  QV_TRY(project, arg<document::RenderAnimationProject>(call, "project"));
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(scale, arg<double>(call, "previewScale"));
  QV_TRY(start, arg<std::int64_t>(call, "startFrame"));
  QV_TRY(drop, arg<bool>(call, "dropFrames"));
  QV_TRY(generation, arg<std::string>(call, "documentGeneration"));
  if (generation->empty() || generation->size() > 128)
    return Err{std::string("invalid Windows shared-frame document generation")};
  return json_text(R"({"started":false,"runId":0})");
}

CommandResult stop_windows_shared_playback_pump(const CommandCall& call) {
  QV_TRY(run_id, arg<std::optional<std::uint64_t>>(call, "runId"));
  auto& counter = shared_playback_run_counter();
  if (!*run_id) {
    // With no run ID the counter moves on whatever its value is, so whichever run matched it no
    // longer does.
    counter.fetch_add(1, std::memory_order_acq_rel);
    return Reply(json::Value(true));
  }
  std::uint64_t current = **run_id;
  // The counter moves on if it still equals the given ID: with 7 current, stopping 7 makes it 8
  // and answers true, while stopping 6 changes nothing and answers false. Comparing and adding in
  // one atomic step keeps a late stop from ending a newer run.
  return Reply(json::Value(counter.compare_exchange_strong(current, current + 1, std::memory_order_acq_rel)));
}

}  // namespace qv::commands
