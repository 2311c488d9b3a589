/*
 * Carries rendered frames to the output window in three steps: enqueue stores a frame under a
 * candidate name, resolve publishes or drops it, and take hands the published one to the page.
 * Publishing fills a single slot, so a newer frame replaces one not yet taken, and it also feeds
 * the virtual camera. The runtime state is changed only under the main lock; generation numbers in
 * it let a frame from before a clear or a new activation be recognised and dropped. Preview and
 * pump frames share the queue, and pump frames take precedence.
 */
#include "output/frame_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "output/camera_bridge.hpp"

namespace qv {

namespace {

constexpr std::string_view kQueueLogTarget = "quorvane::realtime_output";
// Below this limit the pixel count times 4 still fits in 64 bits.
constexpr std::uint64_t kPixelLimit = 1ull << 62;

// Lowest byte first, whatever the machine's own order: 1920 in 4 bytes is 80 07 00 00 in hex.
void put_le(std::uint8_t* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Runs with the main lock held. A frame whose size does not match its dimensions is skipped
// without an error, so publication goes on.
void push_frame_to_virtual_camera(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                  bool display_p3) {
  if (width == 0 || height == 0) return;
  std::uint64_t count = std::uint64_t(width) * height;
  if (count >= kPixelLimit || pixels.size() != count * 4) return;
  quorvane_camera_push(pixels.data(), width, height, display_p3 ? 1 : 0);
}

// Staging and publishing both build the name here, as the publish step finds its frame by this
// exact text.
std::string pump_candidate(std::uint64_t run_id, std::uint64_t sequence) {
  return "live-render-pump:" + std::to_string(run_id) + ":" + std::to_string(sequence);
}

bool identities_match(const RealtimeOutputRuntime& rt, const FrameTake& take) {
  return rt.document_generation == take.document && rt.activation_generation == take.activation &&
         rt.transport_nonce == take.nonce;
}

}  // namespace

// Wall-clock time that does not jump: both clocks are read once, and later calls add the steady
// time elapsed since. A change to the system clock after the first call does not show.
double realtime_output_clock_ms() {
  using namespace std::chrono;
  static const auto anchor_wall = system_clock::now();
  static const auto anchor_mono = steady_clock::now();
  auto now = anchor_wall + duration_cast<system_clock::duration>(steady_clock::now() - anchor_mono);
  return duration<double, std::milli>(now.time_since_epoch()).count();
}

// Width is at byte 0, height at 4 and the colour flag at 8. Bytes 9 to 16 are for the presentation
// sequence, which is known only once the frame is published, so take writes it.
Bytes encode_realtime_output_frame_payload(std::uint32_t width, std::uint32_t height, bool display_p3,
                                           std::span<const std::uint8_t> rgba) {
  Bytes payload(kOutputFrameHeader + rgba.size());
  put_le(payload.data(), width, 4);
  put_le(payload.data() + 4, height, 4);
  payload[8] = display_p3 ? 1 : 0;
  if (!rgba.empty()) std::memcpy(payload.data() + kOutputFrameHeader, rgba.data(), rgba.size());
  return payload;
}

Result<EnqueueOutcome> enqueue_realtime_output_frame(RealtimeOutputState& state, std::uint64_t target_activation,
                                                     std::string_view candidate, std::uint64_t owner_kind,
                                                     std::uint64_t owner_run_id, std::uint32_t width,
                                                     std::uint32_t height, bool display_p3,
                                                     std::span<const std::uint8_t> rgba) {
  // Checked before the copy to spare the work when output is off, and again after it, as the copy
  // of a large frame takes time.
  if (!state.enabled.load(std::memory_order_acquire)) return EnqueueOutcome::NotAccepted;
  if (width == 0 || height == 0) return Err{"realtime output frame dimensions must be non-zero"};
  std::uint64_t count = std::uint64_t(width) * height;
  if (count >= kPixelLimit) return Err{"realtime output frame dimensions overflow"};
  if (rgba.size() != count * 4)
    return Err{"realtime output frame length " + std::to_string(rgba.size()) + " != " + std::to_string(count * 4) +
               " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  // The copy is made before the main lock is taken, so that other users of the lock do not wait
  // for it.
  Bytes payload = encode_realtime_output_frame_payload(width, height, display_p3, rgba);
  if (!state.enabled.load(std::memory_order_acquire)) return EnqueueOutcome::NotAccepted;
  if (candidate.empty()) return Err{"realtime output candidate must not be empty"};

  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  // The accepting generation is zero while a clear is under way, so frames are refused then even
  // though the output is active. A caller that still aims at an earlier activation is refused too.
  if (rt.activation_generation == 0 || !rt.active || !rt.ready || rt.accepting_generation != rt.activation_generation ||
      target_activation != rt.activation_generation)
    return EnqueueOutcome::NotAccepted;
  // A candidate is in the queue at most once. The old frame goes before the limit is checked, so
  // replacing one works in a full queue.
  std::erase_if(rt.queue, [&](const QueuedRealtimeOutputFrame& f) { return f.candidate == candidate; });
  if (rt.queue.size() >= kOutputQueueLimit) {
    // A full queue gives up its oldest preview frame. If it holds none, the new frame is refused
    // and the queue stays as it is.
    auto preview = std::find_if(rt.queue.begin(), rt.queue.end(),
                                [](const QueuedRealtimeOutputFrame& f) { return f.owner_kind == kPreviewFrameOwner; });
    if (preview == rt.queue.end()) return EnqueueOutcome::QueueFull;
    rt.queue.erase(preview);
  }
  rt.frame_sequence = next_generation(rt.frame_sequence);
  rt.queue.push_back({std::move(payload), owner_kind, owner_run_id, std::string(candidate), rt.frame_sequence, width,
                      height, display_p3});
  return EnqueueOutcome::Queued;
}

// Decides the fate of one queued frame and publishes it if it is accepted, belongs to the resolver
// and is still current. An empty result means nothing was published.
Result<std::optional<PublishedFrame>> resolve_queued_realtime_output_frame(RealtimeOutputState& state,
                                                                           std::string_view candidate, bool accepted,
                                                                           FrameResolver resolver) {
  using Outcome = std::optional<PublishedFrame>;
  QV_TRY(main, state.main.lock());
  RealtimeOutputRuntime& rt = **main;
  if (!rt.active) return Outcome{};
  auto it = std::find_if(rt.queue.begin(), rt.queue.end(),
                         [&](const QueuedRealtimeOutputFrame& f) { return f.candidate == candidate; });
  if (it == rt.queue.end()) return Outcome{};
  // A pump frame can be resolved only by its own run, other frames only by a resolver without a
  // run. On a mismatch the frame stays queued for its rightful resolver.
  bool owner_ok = it->owner_kind == kLivePumpFrameOwner ? resolver.pump_run == it->owner_run_id : !resolver.pump_run;
  if (!owner_ok) return Outcome{};
  QueuedRealtimeOutputFrame frame = std::move(*it);
  rt.queue.erase(it);
  if (!accepted) return Outcome{};
  // The preview frame has already left the queue, so it is dropped, not put off, while a pump
  // frame is waiting.
  if (frame.owner_kind == kPreviewFrameOwner &&
      std::any_of(rt.queue.begin(), rt.queue.end(),
                  [](const QueuedRealtimeOutputFrame& f) { return f.owner_kind == kLivePumpFrameOwner; }))
    return Outcome{};
  if (frame.frame_sequence <= rt.last_published_sequence) return Outcome{};
  rt.last_published_sequence = frame.frame_sequence;
  // Older frames can no longer be shown. With 5, 6 and 7 queued, publishing 6 removes 5 and keeps
  // 7.
  std::erase_if(rt.queue, [&](const QueuedRealtimeOutputFrame& f) { return f.frame_sequence <= frame.frame_sequence; });
  rt.published_frame_count = next_generation(rt.published_frame_count);
  std::uint64_t p = rt.published_frame_count;
  record_realtime_output_publication(rt.telemetry, p, realtime_output_clock_ms());
  rt.telemetry.timeline.last_frame_size = std::pair{frame.width, frame.height};
  // Must come before the payload is moved into the slot below.
  push_frame_to_virtual_camera(std::span(frame.payload).subspan(kOutputFrameHeader), frame.width, frame.height,
                               frame.display_p3);
  // Read before the slot is overwritten. It tells the caller whether the window needs a notice.
  bool slot_was_empty = !rt.presented;
  rt.presented = PresentedRealtimeOutputFrame{std::move(frame.payload), p, frame.width, frame.height, frame.display_p3};
  return Outcome{PublishedFrame{p, slot_was_empty}};
}

// Resolves without a run, so it cannot publish pump frames.
Result<bool> publish_realtime_output_frame(AppHandle& app, RealtimeOutputState& state, std::string_view candidate,
                                           bool accepted) {
  QV_TRY(published, resolve_queued_realtime_output_frame(state, candidate, accepted, FrameResolver{}));
  if (!*published) return false;
  // A full slot means the last notice has not been followed by a take, and that take will find the
  // newer frame. A failed notice is only logged: the frame stays published and the result is true.
  if ((*published)->slot_was_empty)
    if (auto sent = emit_to_canvas_output_window(app, "quorvane:realtime-output-frame",
                                                 (*published)->presentation_sequence);
        !sent.ok())
      log::debug(kQueueLogTarget, "could not notify realtime output window", {{"error", sent.error()}});
  return true;
}

// Empty bytes mean there is no frame for this page. The take lock is held throughout and comes
// before the main lock, so takes run one after another.
Result<Bytes> take_realtime_output_frame(RealtimeOutputState& state, const FrameTake& take) {
  QV_TRY(valid, check_output_page_identity(take.document, take.nonce));
  std::lock_guard take_lock(state.take_lock);
  std::optional<PresentedRealtimeOutputFrame> frame;
  std::uint64_t activation = 0, accepting = 0, clear = 0;
  std::optional<std::string> document;
  std::optional<std::uint64_t> nonce;
  {
    QV_TRY(main, state.main.lock());
    RealtimeOutputRuntime& rt = **main;
    if (!state.enabled.load(std::memory_order_acquire) || !rt.active || !identities_match(rt, take)) return Bytes{};
    if (!rt.presented) return Bytes{};
    // The slot is emptied even if the frame then proves too old for the page, so the next
    // publication sends a notice again.
    frame = std::exchange(rt.presented, std::nullopt);
    if (frame->presentation_sequence <= take.after_sequence) return Bytes{};
    activation = rt.activation_generation;
    accepting = rt.accepting_generation;
    document = rt.document_generation;
    nonce = rt.transport_nonce;
    clear = rt.clear_generation;
  }
  {
    // The main lock was let go after the first block, so a clear or a new activation may have come
    // in between. Any change in the values noted there drops the frame.
    QV_TRY(main, state.main.lock());
    const RealtimeOutputRuntime& rt = **main;
    if (!state.enabled.load(std::memory_order_acquire) || !identities_match(rt, take) || !rt.active ||
        rt.activation_generation != activation || rt.accepting_generation != accepting ||
        rt.document_generation != document || rt.transport_nonce != nonce || rt.clear_generation != clear)
      return Bytes{};
  }
  // The frame belongs to this call alone by now, so no lock is needed.
  put_le(frame->payload.data() + 9, frame->presentation_sequence, 8);
  return std::move(frame->payload);
}

Result<bool> invalidate_realtime_output_frames(AppHandle& app, RealtimeOutputState& state) {
  bool was_active = false;
  std::uint64_t activation = 0, clear = 0;
  {
    QV_TRY(main, state.main.lock());
    RealtimeOutputRuntime& rt = **main;
    // The new number makes a take that is between its two checks drop its frame.
    rt.clear_generation = next_generation(rt.clear_generation);
    // Enqueue refuses frames from here until the reopen, so none slips in before the window has
    // been told to clear.
    rt.accepting_generation = 0;
    rt.presented.reset();
    rt.queue.clear();
    reset_output_frame_timeline(rt.telemetry, rt.published_frame_count);
    was_active = rt.active;
    activation = rt.activation_generation;
    clear = rt.clear_generation;
  }
  // The queue and the slot are emptied even when the output is inactive; only the camera and the
  // window are left alone.
  if (!was_active) return false;
  quorvane_camera_clear();
  if (auto sent = app.emit("quorvane:realtime-output-clear", "null", kCanvasOutputLabel); !sent.ok()) {
    // The activation noted under the lock is passed on, not the current one. This path returns
    // before the reopen.
    handle_realtime_output_transport_failure(app, state, activation, sent.error(),
                                             "fail-closed clear could not be delivered");
    return Err{"failed to clear canvas output window: " + sent.error()};
  }
  return reopen_realtime_output_frames(state, activation, clear);
}

// Only queued frames go. One of this run that is already in the slot can still be taken.
Status<> discard_realtime_output_frames_of_run(RealtimeOutputState& state, std::uint64_t run_id) {
  QV_TRY(main, state.main.lock());
  std::erase_if((*main)->queue, [run_id](const QueuedRealtimeOutputFrame& f) {
    return f.owner_kind == kLivePumpFrameOwner && f.owner_run_id == run_id;
  });
  return ok_unit;
}

// `sequence` only goes into the name. The order of publication follows the queue's own frame
// sequence.
Result<EnqueueOutcome> stage_live_render_pump_frame(RealtimeOutputState& state, std::uint64_t target_activation,
                                                    std::uint64_t run_id, std::uint64_t sequence,
                                                    std::uint32_t width, std::uint32_t height, bool display_p3,
                                                    std::span<const std::uint8_t> rgba) {
  return enqueue_realtime_output_frame(state, target_activation, pump_candidate(run_id, sequence), kLivePumpFrameOwner,
                                       run_id, width, height, display_p3, rgba);
}

Result<std::optional<std::uint64_t>> publish_live_render_pump_frame(AppHandle& app, RealtimeOutputState& state,
                                                                    std::uint64_t run_id, std::uint64_t sequence) {
  // Passing the run lets this find pump frames of that run and no others.
  QV_TRY(published, resolve_queued_realtime_output_frame(state, pump_candidate(run_id, sequence), true,
                                                         FrameResolver{run_id}));
  if (!*published) return std::optional<std::uint64_t>{};
  if ((*published)->slot_was_empty)
    if (auto sent = emit_to_canvas_output_window(app, "quorvane:realtime-output-frame",
                                                 (*published)->presentation_sequence);
        !sent.ok())
      log::debug(kQueueLogTarget, "could not notify realtime output window", {{"error", sent.error()}});
  // This is the count of published frames, not the pump's `sequence`.
  return std::optional<std::uint64_t>{(*published)->presentation_sequence};
}

}  // namespace qv
