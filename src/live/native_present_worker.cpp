/*
 * Runs one background thread that turns the newest viewport and frame in the shared mailbox into a
 * picture on the window's canvas. Starting stops an earlier worker, publishes a presenter for the
 * session and gives the thread a WorkerRun; the loop passes what it takes to Presenter::take,
 * which checks identity, draws and records the outcome. Stopping withdraws the presenter, waits
 * for the done flag and joins. Probes and reports reach the run through the slot, and the slot's
 * lock is taken before any lock inside the run.
 */
#include "live/native_present_worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "live/native_present_compose.hpp"
#include "live/native_present_diagnostics.hpp"
#include "live/native_present_handoff.hpp"
#include "logging/logging.hpp"

namespace qv {
namespace {

constexpr std::string_view kPresentLog = "quorvane::native_present";
// Bounds only the time until a warning is logged; the join that follows has no limit.
constexpr auto kWorkerJoinWait = std::chrono::seconds(10);

// State shared by the worker thread and the slot, each holding a shared_ptr, so it outlives
// whichever lets go first. Each lock guards the fields declared after it, up to the next lock.
struct WorkerRun {
  std::shared_ptr<NativePresenterShared> shared;
  std::shared_ptr<NativeCanvas> canvas;
  std::uint64_t timed_before = 0;  // the canvas's timed pictures before this worker started
  std::mutex counters_lock;
  NativePresentCounters counters;
  std::mutex probe_lock;
  // Copies for the health probe. The presenter's own look and retained frame are used by the
  // worker thread alone and have no lock.
  bool has_viewport = false;
  std::uint32_t retained_width = 0, retained_height = 0;
  std::mutex done_lock;
  std::condition_variable done_changed;
  bool done = false;
};

// The run stays here after its thread is joined, so the last worker's counters can still be read
// and logged until the next successful start replaces it.
struct WorkerSlot {
  std::mutex lock;
  std::thread thread;
  std::shared_ptr<WorkerRun> run;
};
WorkerSlot& worker_slot() {
  static WorkerSlot slot;
  return slot;
}

struct Identity {
  std::uint64_t session = 0, epoch = 0, nonce = 0;
};
// Reads the three numbers while holding both locks, gate first, so a change made under either lock
// cannot fall between the loads and give a mixed identity.
Identity current_identity() {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  return {l.session.load(), l.epoch.load(), l.admitted_handoff_nonce.load()};
}

// A zero session or nonce never matches, even when the current one is zero too. The epoch counts
// only if the frame carries one: with session 4, nonce 9 and epoch 3 current, a frame {4, 9}
// without an epoch passes and one with epoch 2 does not.
bool frame_is_current(const NativePresentFrame& f, const Identity& id) {
  return f.session != 0 && f.handoff_nonce != 0 && f.session == id.session && f.handoff_nonce == id.nonce &&
         (!f.epoch || *f.epoch == id.epoch);
}

// A Live frame is drawn only once its producer published it. A producer that never finishes
// (it died, or stalls) loses the frame after a bounded wait instead of holding presentation.
bool wait_until_ready(NativePresentTicket& ticket) {
  std::unique_lock l(ticket.lock);
  ticket.changed.wait_for(l, kNativePresentTicketWait, [&] {
    return ticket.state != NativePresentTicket::Waiting && ticket.state != NativePresentTicket::Finishing;
  });
  // Marking the ticket tells its producer that nobody waits any more. A ticket still Finishing at
  // the time limit keeps its state, but its frame is given up as well, since only Ready returns
  // true.
  if (ticket.state == NativePresentTicket::Waiting) ticket.state = NativePresentTicket::Abandoned;
  return ticket.state == NativePresentTicket::Ready;
}

class Presenter {
 public:
  explicit Presenter(WorkerRun& run) : run_(run) {}

  // The viewport is handled first so that a frame arriving with it is drawn in the new look, with
  // one draw for both. A frame that is abandoned or rejected falls through, and the new viewport
  // then redraws the older retained frame.
  void take(std::optional<PendingNativeViewport> viewport, std::optional<NativePresentFrame> frame) {
    const Identity id = current_identity();
    bool redraw = false;
    const double ratio = viewport ? viewport->payload.device_pixel_ratio : 1;
    // Identity is tested along with the ratio, so a stale viewport is dropped silently instead of
    // being reported as bad geometry. NaN, infinity, zero and negative ratios are refused, and the
    // previous look stays in use.
    if (viewport && viewport->session == id.session && viewport->handoff_nonce == id.nonce &&
        !(std::isfinite(ratio) && ratio > 0)) {
      log::warn(kPresentLog, "native present pane geometry rejected",
                {{"error", "invalid native present device pixel ratio: " + std::to_string(ratio)}});
      note_native_viewport_disposition(NativeViewportDisposition::GeometryRejected);
    } else if (viewport && viewport->session == id.session && viewport->handoff_nonce == id.nonce) {
      look_ = viewport->payload;
      count(&NativePresentCounters::viewports);
      std::lock_guard p(run_.probe_lock);
      run_.has_viewport = true;
      redraw = true;
    }
    if (frame) {
      const bool live = frame->ticket != nullptr;
      if (frame->ticket && !wait_until_ready(*frame->ticket)) {
        count(&NativePresentCounters::abandoned);
      } else if (const Identity now = current_identity(); !frame_is_current(*frame, now)) {
        count(&NativePresentCounters::rejected);
        note_native_present_outcome(NativePresentOutcome::Rejected, live, std::nullopt, std::nullopt);
      } else {
        // The frame is kept before drawing, so even if the draw fails or the canvas has no size
        // yet, a later viewport can show it.
        retained_ = std::move(*frame);
        {
          std::lock_guard p(run_.probe_lock);
          run_.retained_width = retained_->width;
          run_.retained_height = retained_->height;
        }
        Drawn drawn = draw();
        // Shown but not recorded (the identity moved on, or the sequence ran out) counts as failed.
        if (drawn.shown && !record_native_present_presented(retained_->session, now.epoch, retained_->handoff_nonce)) {
          drawn.shown = false;
          drawn.failed = true;
          // draw() has already counted a frame whose composing threw, and such a frame is not
          // marked shown, so no failure is counted twice.
          count(&NativePresentCounters::failed);
        }
        // A canvas not laid out yet shows nothing: the frame waits, retained, for the next draw.
        if (drawn.shown || drawn.failed)
          note_native_present_outcome(drawn.shown ? NativePresentOutcome::Presented : NativePresentOutcome::Failed,
                                      live, drawn.compose, drawn.show);
        if (drawn.shown) count(&NativePresentCounters::presented);
        if (redraw) note_native_viewport_disposition(NativeViewportDisposition::Applied);
        return;
      }
    }
    // A new viewport alone shows the retained frame in its new place.
    if (!redraw) return;
    // A frame from another session is not shown again; the viewport is only remembered for the
    // next frame.
    if (!retained_ || retained_->session != id.session) {
      note_native_viewport_disposition(NativeViewportDisposition::Applied);
      return;
    }
    const Drawn drawn = draw();
    if (drawn.failed) log::warn(kPresentLog, "re-present after viewport update failed");
    note_native_viewport_disposition(drawn.shown    ? NativeViewportDisposition::Presented
                                     : drawn.failed ? NativeViewportDisposition::PresentFailed
                                                    : NativeViewportDisposition::Applied);
  }

 private:
  // Both flags false means the canvas had no size and nothing was tried. The two durations are set
  // only when the picture was handed over.
  struct Drawn {
    bool shown = false, failed = false;
    std::optional<std::chrono::steady_clock::duration> compose, show;
  };
  // Needs a retained frame. Standard exceptions from composing or showing end here as a failed
  // draw, so the worker goes on to its next item.
  Drawn draw() {
    Drawn drawn;
    const NativeCanvas::Size size = run_.canvas->pixel_size();
    if (!size.width || !size.height) return drawn;
    const NativePresentFrame& f = *retained_;
    // Without a viewport so far, a default look is worked out from the canvas and frame sizes. It
    // is not stored in look_, so it follows later size changes.
    const NativeViewportPayload look =
        look_ ? *look_ : default_native_viewport(size.width, size.height, f.width, f.height);
    // The surroundings are composed again only when the look or the size changed.
    if (surroundings_ && !(surroundings_size_.width == size.width && surroundings_size_.height == size.height &&
                           same_native_surroundings(surroundings_look_, look)))
      surroundings_.reset();
    try {
      const auto began = std::chrono::steady_clock::now();
      NativeCanvasPicture picture =
          compose_native_canvas(size.width, size.height, look, {f.payload, f.width, f.height, f.color_space}, surroundings_);
      // The surroundings are stored with the look and size they were made for, which the check
      // above compares next time. If composing throws, the cache is either empty or still matches
      // its old key.
      surroundings_ = picture.surroundings;
      surroundings_look_ = look;
      surroundings_size_ = size;
      // Only the first drawing of a frame times its way to the screen; a re-present is not timed.
      picture.handed_at = std::exchange(retained_->handed_at, {});
      const auto composed = std::chrono::steady_clock::now();
      run_.canvas->show(std::move(picture));
      drawn.compose = composed - began;
      drawn.show = std::chrono::steady_clock::now() - composed;
      drawn.shown = true;
    } catch (const std::exception& e) {
      log::warn(kPresentLog, "native present failed; frame dropped", {{"error", e.what()}});
      count(&NativePresentCounters::failed);
      drawn.failed = true;
    }
    return drawn;
  }

  void count(std::uint64_t NativePresentCounters::*field) {
    std::lock_guard l(run_.counters_lock);
    ++(run_.counters.*field);
  }

  WorkerRun& run_;
  std::optional<NativeViewportPayload> look_;
  std::optional<NativePresentFrame> retained_;
  std::shared_ptr<const Bytes> surroundings_;
  NativeViewportPayload surroundings_look_;
  NativeCanvas::Size surroundings_size_;
};

void run_native_present_worker(WorkerRun& run) {
  NativePresenterShared& shared = *run.shared;
  Presenter presenter(run);
  for (;;) {
    std::optional<PendingNativeViewport> viewport;
    std::optional<NativePresentFrame> frame;
    {
      std::unique_lock l(shared.mailbox_lock);
      shared.wake.wait(l, [&] { return !shared.running || shared.mailbox || shared.pending_viewport; });
      // Tested before anything is taken, so a stop leaves waiting items in the mailbox instead of
      // drawing them.
      if (!shared.running) break;
      viewport = std::move(shared.pending_viewport);
      // A moved-from optional still holds a value; without the resets the wait would return at
      // once, again and again, with emptied items.
      shared.pending_viewport.reset();
      frame = std::move(shared.mailbox);
      shared.mailbox.reset();
      // Raised under the same lock as the taking, so a reader holding that lock finds an item
      // either in the mailbox or in these counts, never in neither.
      if (frame) ++shared.in_flight_frames[frame->session];
      if (viewport) ++shared.in_flight_viewports[viewport->session];
      std::lock_guard c(run.counters_lock);
      // Copied, not added: the shared number is already a running total.
      run.counters.displaced = shared.displaced_frames;
    }
    // The sessions are noted now because take() moves both items away, and the counts must be
    // lowered even if it throws.
    const std::optional<std::uint64_t> frame_session = frame ? std::optional(frame->session) : std::nullopt;
    const std::optional<std::uint64_t> viewport_session = viewport ? std::optional(viewport->session) : std::nullopt;
    try {
      presenter.take(std::move(viewport), std::move(frame));
    } catch (const std::exception& e) {
      log::error(kPresentLog, "native presentation work panicked; worker recovered", {{"error", e.what()}});
    }
    {
      std::lock_guard l(shared.mailbox_lock);
      // An entry is erased when it reaches zero, so the map names only sessions with work in
      // flight.
      auto lower = [](std::map<std::uint64_t, std::uint32_t>& counts, std::optional<std::uint64_t> key) {
        if (!key) return;
        auto it = counts.find(*key);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
      };
      lower(shared.in_flight_frames, frame_session);
      lower(shared.in_flight_viewports, viewport_session);
    }
    shared.wake.notify_all();
  }
}

// Where the frames went, stage by stage: taken from the mailbox or displaced in it, composed
// and handed to the canvas, replaced there before the screen took them, painted.
// With the hand-off-to-painted delays of this worker's frames, in milliseconds.
void log_stages(WorkerRun& run, std::string_view message) {
  NativeCanvas::Tally tally = run.canvas->tally();
  std::vector<float>& delays = tally.paint_delays_ms;
  // Pictures timed since this worker started; the delays before them are cut from the front of the
  // list. With 100 timed before, 130 now and 50 delays kept, own is 30 and the first 20 go. If
  // fewer than own are kept, all stay.
  const std::uint64_t own = tally.timed - std::min(tally.timed, run.timed_before);
  delays.erase(delays.begin(), delays.end() - std::ptrdiff_t(std::min<std::uint64_t>(own, delays.size())));
  std::sort(delays.begin(), delays.end());
  // Picks the sorted delay at the rounded-down position q * (n - 1), without interpolation: for 11
  // delays, 0.5 gives index 5 and 0.95 gives 9. No delays give 0.
  auto at = [&](double q) { return delays.empty() ? 0.0 : double(delays[std::size_t(q * double(delays.size() - 1))]); };
  std::lock_guard c(run.counters_lock);
  const NativePresentCounters& n = run.counters;
  log::info(kPresentLog, message,
            {{"presented", n.presented}, {"displaced", n.displaced}, {"rejected", n.rejected},
             {"abandoned", n.abandoned}, {"failed", n.failed}, {"canvasHanded", tally.handed},
             {"canvasReplaced", tally.replaced}, {"canvasPainted", tally.painted},
             {"handedToPaintedFrames", std::uint64_t(delays.size())}, {"handedToPaintedP50Ms", at(0.5)},
             {"handedToPaintedP95Ms", at(0.95)}, {"handedToPaintedP99Ms", at(0.99)}});
}

}  // namespace

Status<> start_native_present_worker(std::uint64_t session, std::shared_ptr<NativeCanvas> canvas) {
  // Called before the slot is locked below, because it takes the same non-recursive lock itself.
  stop_native_present_worker();
  forget_native_present_drain_proof();
  auto run = std::make_shared<WorkerRun>();
  run->canvas = std::move(canvas);
  // Read before the thread exists, so every picture this worker hands over falls after the mark.
  // The canvas must not be null.
  run->timed_before = run->canvas->tally().timed;
  run->shared = publish_native_presenter(session);
  WorkerSlot& slot = worker_slot();
  std::lock_guard l(slot.lock);
  try {
    slot.thread = std::thread([run] {
      pthread_setname_np(pthread_self(), "qv-native-pres");
      run_native_present_worker(*run);
      std::lock_guard d(run->done_lock);
      run->done = true;
      run->done_changed.notify_all();
    });
  } catch (const std::system_error& e) {
    // Takes back the presenter published above, since no thread would consume its mailbox.
    withdraw_native_presenter();
    log::warn(kPresentLog, "could not start native presentation worker", {{"error", e.what()}});
    return Err{std::string("native presentation worker unavailable")};
  }
  slot.run = std::move(run);
  return ok_unit;
}

void stop_native_present_worker() {
  WorkerSlot& slot = worker_slot();
  std::lock_guard l(slot.lock);
  if (!slot.thread.joinable()) return;
  // Must come before the wait: the loop ends only once it sees running turned off.
  withdraw_native_presenter();
  {
    std::unique_lock d(slot.run->done_lock);
    if (!slot.run->done_changed.wait_for(d, kWorkerJoinWait, [&] { return slot.run->done; }))
      log::warn(kPresentLog, "native presentation worker still running after 10 s; waiting for it");
  }
  // The slot lock is held through the wait and the join, so meanwhile the layer probe answers busy
  // and the other calls here block. After the join the logged counters are final.
  slot.thread.join();
  log_stages(*slot.run, "native presentation worker stopped");
}

void log_native_present_stages(std::string_view message) {
  WorkerSlot& slot = worker_slot();
  std::lock_guard l(slot.lock);
  if (slot.run) log_stages(*slot.run, message);
}

// False as soon as the loop has ended, even if the thread is not joined yet.
bool native_present_worker_running() {
  WorkerSlot& slot = worker_slot();
  std::lock_guard l(slot.lock);
  if (!slot.run) return false;
  std::lock_guard d(slot.run->done_lock);
  return slot.thread.joinable() && !slot.run->done;
}

NativePresentLayerFacts probe_native_present_layer() {
  NativePresentLayerFacts facts;
  WorkerSlot& slot = worker_slot();
  std::unique_lock l(slot.lock, std::try_to_lock);
  if (!l.owns_lock()) {
    facts.busy = true;
    return facts;
  }
  // No worker: neither busy nor known is set, which tells this case from a held lock.
  if (!slot.run || !slot.thread.joinable()) return facts;
  std::unique_lock p(slot.run->probe_lock, std::try_to_lock);
  if (!p.owns_lock()) {
    facts.busy = true;
    return facts;
  }
  facts.known = true;
  facts.has_viewport = slot.run->has_viewport;
  facts.retained_width = slot.run->retained_width;
  facts.retained_height = slot.run->retained_height;
  const NativeCanvas::Size size = slot.run->canvas->pixel_size();
  facts.configured_width = size.width;
  facts.configured_height = size.height;
  facts.attached = slot.run->canvas->on_screen();
  return facts;
}

NativePresentCounters native_present_counters() {
  WorkerSlot& slot = worker_slot();
  std::lock_guard l(slot.lock);
  if (!slot.run) return {};
  std::lock_guard c(slot.run->counters_lock);
  return slot.run->counters;
}

}  // namespace qv
