/*
 * Turns the native canvas on and off by numbered intents and reports its state as JSON. A caller
 * draws a number from next_native_present_intent and hands it to apply_native_present_intent,
 * which skips it once a newer number exists, so a late enable cannot undo a later disable.
 * Enabling attaches the canvas, begins a session and starts the worker on it; a failed worker
 * start or a superseded enable is undone through disable_native_presentation. These steps and the
 * diagnostics report use the canvas label and so belong on the main thread, while the health and
 * lifecycle reports do not touch it.
 */
#include "live/native_present_lifecycle.hpp"

#include <mutex>

#include "live/native_present_diagnostics.hpp"
#include "live/native_present_handoff.hpp"
#include "live/native_present_worker.hpp"
#include "json/number_format.hpp"
#include "logging/logging.hpp"

namespace qv {
namespace {

constexpr std::string_view kLifecycleLog = "quorvane::native_present";

// Makes comparing the newest intent and acting on the answer one step, which the atomic sequence
// alone cannot do. The mutex is not recursive: code that holds it must read the sequence directly,
// as enable does, and not call latest_intent.
std::mutex& intent_lock() {
  static std::mutex m;
  return m;
}
std::uint64_t latest_intent() {
  std::lock_guard l(intent_lock());
  return native_present_lifecycle().lifecycle_intent_sequence.load();
}

// The window whose canvas is laid; touched on the main thread only.
std::string& canvas_window() {
  // Empty means that no canvas is laid; enable, disable and the diagnostics report all test for
  // that.
  static std::string label;
  return label;
}

Status<> enable(AppHandle& app, std::string_view window, std::uint64_t intent) {
  // On already: nothing is rebuilt. A session without a worker (one that stopped) is not on.
  if (native_present_lifecycle().session.load() != 0 && native_present_worker_running() && !canvas_window().empty())
    return ok_unit;
  // Also reached when a session has outlived its worker: that session is given up before a new
  // canvas is attached.
  reset_native_present_session();
  auto canvas = app.attach_native_canvas(window);
  if (!canvas.ok()) return Err{"native canvas: " + canvas.error()};
  canvas_window() = std::string(window);
  // Held from the comparison until the worker has started, so a new intent is numbered either
  // before the comparison, which discards this enable, or after the start, where
  // apply_native_present_intent rolls it back.
  std::unique_lock l(intent_lock());
  // If intent 4 is attaching its canvas when 5 is issued, the sequence reads 5 here and the canvas
  // of 4 is removed again. Being overtaken is not an error, so the answer is still ok.
  if (native_present_lifecycle().lifecycle_intent_sequence.load() != intent) {
    log::debug(kLifecycleLog, "discarding superseded native present initialization before commit",
               {{"intent", intent}});
    l.unlock();
    disable_native_presentation(&app);
    return ok_unit;
  }
  // The worker is bound before the session is announced, so no admitted frame finds no presenter.
  const std::uint64_t session = begin_native_present_session();
  // The canvas is moved into the worker, so it cannot be used here afterwards; the window label is
  // what remains for detaching it.
  if (auto s = start_native_present_worker(session, std::move(*canvas)); !s.ok()) {
    l.unlock();
    disable_native_presentation(&app);
    return s;
  }
  log::info(kLifecycleLog, "native present surface initialised", {{"session", session}, {"window", std::string(window)}});
  return ok_unit;
}

}  // namespace

Result<std::uint64_t> next_native_present_intent() {
  std::lock_guard l(intent_lock());
  auto& sequence = native_present_lifecycle().lifecycle_intent_sequence;
  // Wrapping would give 0, which apply_native_present_intent rejects as no intent. The lock keeps
  // two callers from both passing this test on the last free number.
  if (sequence.load() == UINT64_MAX) return Err{std::string("native present lifecycle intent sequence exhausted")};
  return sequence.fetch_add(1) + 1;
}

// Carries out an intent only while it is the newest. With 7 (enable) and 8 (disable) both issued,
// 7 is skipped with ok and 8 decides the state.
Status<> apply_native_present_intent(AppHandle& app, std::string_view window, bool enabled, std::uint64_t intent) {
  if (intent == 0 || intent != latest_intent()) {
    log::debug(kLifecycleLog, "skipping superseded native present lifecycle intent",
               {{"intent", intent}, {"enabled", enabled}});
    return ok_unit;
  }
  if (!enabled) {
    disable_native_presentation(&app);
    return ok_unit;
  }
  Status<> outcome = enable(app, window, intent);
  // Asked again because an intent may have arrived after enable let go of the lock. If enable
  // already discarded itself, this second teardown finds an empty label and detaches nothing. The
  // outcome of enable is returned even when it was rolled back.
  if (intent != latest_intent()) {
    log::debug(kLifecycleLog, "rolling back superseded native present enable", {{"intent", intent}});
    disable_native_presentation(&app);
  }
  return outcome;
}

// Can be called when nothing is on. With a null app the label is forgotten but no canvas is
// detached.
void disable_native_presentation(AppHandle* app) {
  // Read first, because the steps below clear both signs that presentation was on.
  const bool was_on = native_present_worker_running() || !canvas_window().empty();
  reset_native_present_session();
  stop_native_present_worker();
  forget_native_present_drain_proof();
  {
    // begin_native_present_epoch expects both locks from its caller, gate first. The block
    // releases them before the window is touched.
    std::lock_guard gate(native_present_lifecycle_gate());
    std::unique_lock write(native_present_identity_lock());
    (void)begin_native_present_epoch();
  }
  // Comes after the worker has been stopped, since the worker was given this canvas to draw on.
  if (app && !canvas_window().empty()) app->detach_native_canvas(canvas_window());
  canvas_window().clear();
  if (was_on) log::info(kLifecycleLog, "native present disabled; canvas removed");
}

// Never waits for the gate, identity or mailbox lock: one that is taken yields a busy answer. If
// the gate or identity lock is taken, the zero session and epoch in that answer mean unread, not
// absent.
std::string probe_native_present_health_json() {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  const std::string busy_answer =
      R"({"admission":{"state":"busy"},"session":0,"epoch":0,"initialized":false,"revealed":false,)"
      R"("presentSequence":0,"handoffNonce":0,"healthy":false,"layerBusy":true,"layerAttached":false,"layerVisible":false})";
  std::unique_lock gate(native_present_lifecycle_gate(), std::try_to_lock);
  if (!gate.owns_lock()) return busy_answer;
  std::shared_lock read(native_present_identity_lock(), std::try_to_lock);
  if (!read.owns_lock()) return busy_answer;
  const auto& l = native_present_lifecycle();
  const std::uint64_t s = l.session.load(), epoch = l.epoch.load(), admitted = l.admitted_handoff_nonce.load();
  // The presented values may be left from an earlier session. With presented_session 4 and session
  // 5, sequence and nonce are reported as 0.
  const bool presented_here = s != 0 && l.presented_session.load() == s;
  const std::uint64_t sequence = presented_here ? l.present_sequence.load() : 0;
  const std::uint64_t presented_nonce = presented_here ? l.presented_handoff_nonce.load() : 0;
  const bool revealed = s != 0 && l.revealed_session.load() == s;

  std::string admission = R"({"state":"known","owner":null})";
  bool healthy = false, layer_busy = false, attached = false, visible = false;
  if (s != 0) {
    bool admitting = false;
    if (auto shared = native_presenter_shared()) {
      std::unique_lock mailbox(shared->mailbox_lock, std::try_to_lock);
      // The order of the tests matters: the shared fields are read only if the mailbox lock was
      // obtained. A drain of this session counts as busy, since its frames are refused meanwhile.
      if (!mailbox.owns_lock() || (shared->running && shared->bound_session == s && shared->drain_session == s)) {
        layer_busy = true;
      } else {
        admitting = shared->running && shared->bound_session == s;
      }
    }
    // The mailbox lock is released by now. When already busy, the layer is not asked and its
    // default facts stand in.
    const NativePresentLayerFacts layer = layer_busy ? NativePresentLayerFacts{} : probe_native_present_layer();
    layer_busy = layer_busy || layer.busy;
    if (layer.known) {
      attached = layer.attached;
      visible = attached && revealed;
      // Healthy needs a visible layer with a viewport, non-zero retained and configured sizes, and
      // a frame of this session already presented; a revealed but still empty canvas is not
      // healthy.
      healthy = visible && layer.has_viewport && layer.retained_width && layer.retained_height &&
                layer.configured_width && layer.configured_height && presented_nonce != 0 && !layer_busy;
    }
    // Busy outranks an owner. Otherwise an owner is named only when the layer is known, the worker
    // is running for this session and a non-zero nonce was admitted; failing that, it stays null.
    if (layer_busy)
      admission = R"({"state":"busy"})";
    else if (layer.known && admitting && admitted != 0)
      admission = R"({"state":"known","owner":{"session":)" + std::to_string(s) + R"(,"epoch":)" +
                  std::to_string(epoch) + R"(,"handoffNonce":)" + std::to_string(admitted) + "}}";
  }
  return R"({"admission":)" + admission + R"(,"session":)" + std::to_string(s) + R"(,"epoch":)" +
         std::to_string(s ? epoch : 0) + R"(,"initialized":)" + flag(s != 0) + R"(,"revealed":)" + flag(revealed) +
         R"(,"presentSequence":)" + std::to_string(sequence) + R"(,"handoffNonce":)" + std::to_string(presented_nonce) +
         R"(,"healthy":)" + flag(healthy) + R"(,"layerBusy":)" + flag(layer_busy) + R"(,"layerAttached":)" +
         flag(attached) + R"(,"layerVisible":)" + flag(visible) + "}";
}

// Takes none of the lifecycle locks itself, so the values are read one by one and may straddle a
// change of session.
std::string probe_native_present_diagnostics_json(AppHandle& app) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const std::uint64_t session = native_present_lifecycle().session.load();
  std::string host = "null";
  double scale = 1;
  if (!canvas_window().empty()) {
    if (auto w = app.read_native_window(canvas_window()); w.ok()) {
      // The pixel sizes are divided by the scale below, so a scale of zero or less is replaced by
      // 1.
      scale = w->scale_factor > 0 ? w->scale_factor : 1;
      host = R"({"visible":)" + flag(w->visible) + R"(,"keyWindow":)" + flag(w->focused) + R"(,"mainWindow":)" +
             flag(w->focused) + R"(,"occlusionVisible":)" +
             (w->occlusion_visible ? flag(*w->occlusion_visible) : std::string("null")) + "}";
    }
  }
  const NativePresentLayerFacts layer = probe_native_present_layer();
  const bool revealed = session != 0 && native_present_lifecycle().revealed_session.load() == session;
  // Device pixels to points: 1600 pixels at scale 2 are 800 points.
  auto points = [&](std::uint32_t px) { return json::display_f64(px / scale); };
  const std::string layer_json =
      layer.known ? R"({"attachedToSuperlayer":)" + flag(layer.attached) + R"(,"hidden":)" + flag(!revealed) +
                        R"(,"opaque":false,"frameXPoints":0,"frameYPoints":0,"frameWidthPoints":)" +
                        points(layer.configured_width) + R"(,"frameHeightPoints":)" + points(layer.configured_height) +
                        R"(,"contentsScale":)" + json::display_f64(scale) + R"(,"drawableWidth":)" +
                        std::to_string(layer.configured_width) + R"(,"drawableHeight":)" +
                        std::to_string(layer.configured_height) + R"(,"configuredWidth":)" +
                        std::to_string(layer.configured_width) + R"(,"configuredHeight":)" +
                        std::to_string(layer.configured_height) + R"(,"layerRevealed":)" + flag(revealed) +
                        R"(,"hasViewport":)" + flag(layer.has_viewport) + R"(,"retainedFrameWidth":)" +
                        std::to_string(layer.retained_width) + R"(,"retainedFrameHeight":)" +
                        std::to_string(layer.retained_height) + "}"
                  : std::string("null");
  return R"({"nativePresentActive":)" + flag(session != 0) + R"(,"activeSession":)" +
         (session ? std::to_string(session) : std::string("null")) + R"(,"performance":)" +
         native_present_performance_json() + R"(,"lastCompleted":)" + native_present_drain_proof_json() +
         R"(,"hostWindow":)" + host + R"(,"layerBusy":)" + flag(layer.busy) + R"(,"layer":)" + layer_json + "}";
}

// Unlike the health probe this waits for both locks, in the gate-then-identity order, so its
// fields describe one moment. Presented values of another session read as 0 here too.
std::string native_present_lifecycle_json() {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  const std::uint64_t s = l.session.load();
  const bool presented_here = s != 0 && l.presented_session.load() == s;
  return R"({"session":)" + std::to_string(s) + R"(,"epoch":)" + std::to_string(s ? l.epoch.load() : 0) +
         R"(,"initialized":)" + (s ? "true" : "false") + R"(,"revealed":)" +
         (s && l.revealed_session.load() == s ? "true" : "false") + R"(,"presentSequence":)" +
         std::to_string(presented_here ? l.present_sequence.load() : 0) + R"(,"handoffNonce":)" +
         std::to_string(presented_here ? l.presented_handoff_nonce.load() : 0) + "}";
}

}  // namespace qv
