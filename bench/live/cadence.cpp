// The pump's frames against the ideal cadence grid, as the page sees them, interleaved with a
// plain condition-variable sleeper on the same grid. Prints percentiles, ratios and the gate.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/live_pump_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv;
using namespace qv::testing;

// Rate of the sleeper's grid and of the light pump run; the heavy mode takes its target rate from
// the command line instead.
constexpr double kFps = 60;
// Three CPU effects over a full-HD canvas: the heavy scenario.
constexpr std::string_view kHeavyStack =
    R"([{"kind":"effect","id":"c","type":"image_correction","enabled":true,"order":0,"parameters":{"exposure":{"exposure":1}}},)"
    R"({"kind":"effect","id":"l","type":"lut","enabled":true,"order":1,"parameters":{"preset":"fujiVelvia50"}},)"
    R"({"kind":"effect","id":"v","type":"surface","enabled":true,"order":2,"parameters":{"effectType":"vignette","amount":1,"softness":0.5,"radius":0.5}}])";

// Sorts its own copy, so the caller's samples keep their order of arrival. The rank is p times the
// count, cut to a whole number: 0.95 of 600 samples reads index 570, and p = 1 is held to the last
// index. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// What one block measured. The pump's run fills all of it; the sleeper fills just the lateness and
// the frame count, and the rest keeps its defaults.
struct Block {
  std::vector<double> lateness_ms;
  std::vector<double> ahead_ms;  // deadline minus render start: how old the sampled inputs are
  std::vector<double> interval_periods;  // between consecutive frames, in frame periods
  std::vector<double> render_ms;
  // Slots count from 0, so a run that reached last_slot had last_slot + 1 of them. last_slot comes
  // from the frames seen here, rendered from the pump's own counters.
  std::uint64_t last_slot = 0, rendered = 0;
  bool ordered = true;
  std::size_t gaps_checked = 0, gaps_wrong = 0, frames = 0;
};

// One pump run for `seconds`, settling every frame as the page does.
Block pump_block(Harness& h, const std::string& request, double seconds) {
  Block b;
  const auto prepared = parsed(answer_text(h, "prepare_live_render_pump", request));
  const std::uint64_t id = u64_at(prepared, "runId");
  struct Starts {
    std::mutex lock;
    std::vector<double> ahead_ms;
  };
  // Shared with the render hook, which holds its own reference: the vector and its lock outlive
  // this function if the hook does.
  auto starts = std::make_shared<Starts>();
  {
    // The registry lock covers just the installing of the hook and is released at the end of this
    // scope, before the arm command goes out.
    auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
    std::lock_guard l(pump.registry_lock);
    if (!pump.active_slot) return b;
    // Set between prepare and arm: prepare makes the run whose slot takes the hook, and arming
    // comes after, so the first frames are measured too.
    pump.active_slot->on_frame_render = [starts](std::uint64_t, Clock::time_point deadline) {
      // Positive when rendering starts before its deadline, negative when it starts after: a start
      // 12 ms early records 12, one 3 ms late records -3.
      const double ahead = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
      std::lock_guard l(starts->lock);
      starts->ahead_ms.push_back(ahead);
    };
  }
  // Anything but the bare answer "true" means the run was not armed, and the block comes back
  // empty.
  if (answer_text(h, "arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}") != "true") return b;
  std::uint64_t last_slot = 0, last_seq = 0;
  bool first = true;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    // The 200 ms limit brings the loop back to its end-time check even when no frame arrives, so a
    // silent pump cannot hold the block open.
    if (!h.app.wait_for_event("live-render-pump-frame", std::chrono::milliseconds(200))) continue;
    for (const auto& e : h.app.take_events()) {
      if (e.name != "live-render-pump-frame") continue;
      json::Value frame = parsed(e.payload);
      // A frame the previous block's run announced just before its stop may still be queued.
      if (u64_at(frame, "runId") != id) continue;
      // Settling a frame may hand over the next one directly in its answer. Such frames are
      // followed here until an answer carries none; then the outer loop waits for an event again.
      for (;;) {
        const std::uint64_t seq = u64_at(frame, "sequence"), slot = u64_at(frame, "cadenceSlot");
        if (!first) {
          // Once false it stays false: one repeated or backward slot marks the whole block as
          // unordered.
          b.ordered = b.ordered && slot > last_slot;
          // A frame's skip count is compared with the slot gap just for neighbouring sequence
          // numbers; across a missed frame the gap would also span slots that this count need not
          // cover.
          if (seq == last_seq + 1) {
            ++b.gaps_checked;
            b.interval_periods.push_back(static_cast<double>(slot - last_slot));
            // From slot 10 to slot 13 the gap is 3, so the frame must report 2 skipped deadlines;
            // any other number counts as a wrong gap.
            if (slot - last_slot != u64_at(frame, "skippedDeadlines") + 1) ++b.gaps_wrong;
          }
        }
        first = false;
        last_slot = slot;
        last_seq = seq;
        ++b.frames;
        b.lateness_ms.push_back(*frame.find("latenessMs")->as_f64());
        b.render_ms.push_back(*frame.find("renderMs")->as_f64());
        const auto settled = parsed(answer_text(h, "settle_live_render_pump_presentation",
                                                R"({"runId":)" + std::to_string(id) + R"(,"sequence":)" +
                                                    std::to_string(seq) + R"(,"disposition":"presented"})"));
        const json::Value* next = settled.find("nextFrame");
        if (!next) break;
        // `next` points into `settled`, which ends with this iteration, so the value has to be
        // copied out first.
        frame = *next;
      }
    }
  }
  // Stopping comes before the results are gathered because its answer carries the final counters;
  // finalizing the presentation follows last.
  const auto stopped = parsed(answer_text(h, "stop_live_render_pump", "{}"));
  {
    // The hook writes this vector under the same lock, so the copy cannot meet a half-made append.
    std::lock_guard l(starts->lock);
    b.ahead_ms = starts->ahead_ms;
  }
  b.last_slot = last_slot;
  // Without counters in the answer, rendered stays 0 and the heavy report shows 0 % produced.
  if (const json::Value* status = stopped.find("counters")) b.rendered = u64_at(*status, "renderedFrames");
  (void)answer_text(h, "finalize_live_render_pump_presentation", R"({"runId":)" + std::to_string(id) + "}");
  return b;
}

// The peer: a thread that waits on a condition variable until each deadline of the grid.
Block sleeper_block(double seconds) {
  Block b;
  std::mutex m;
  std::condition_variable cv;
  const auto origin = Clock::now();
  const auto frames = static_cast<std::uint64_t>(seconds * kFps);
  // Nothing ever notifies this condition variable: waits end by timeout or spuriously, and the
  // loop around the wait sends a spurious wake back to sleep.
  std::unique_lock l(m);
  for (std::uint64_t n = 0; n < frames; ++n) {
    // Computed from the origin rather than from the previous wake-up, so one late wake does not
    // shift the later deadlines. Slot 3 falls at 50 ms.
    const auto deadline = origin + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * n / kFps));
    while (Clock::now() < deadline) cv.wait_until(l, deadline);
    b.lateness_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - deadline).count());
    ++b.frames;
  }
  return b;
}

}  // namespace

// The heavy stack's request; `animated` ramps the first effect's exposure over the timeline, so
// every frame renders all three effects (a still stack renders once, as its stable prefix).
std::string heavy_request(const LiveSession& s, double fps, bool animated) {
  // The track's effectId "c" has to match the first effect's id in kHeavyStack. Its linear ramp
  // runs from 0 to 2 over 4 seconds, so the exposure is 0.5 at 1 second. A still request leaves
  // the track list empty.
  const std::string track =
      animated ? R"({"id":"t","effectId":"c","parameterPath":"exposure.exposure","keyframes":[{"id":"a","timestamp":0,"value":0,"interpolation":"linear"},{"id":"b","timestamp":4,"value":2,"interpolation":"linear"}]})"
               : "";
  return R"({"request":{"project":{"id":"p","name":"P","duration":4,"frameRate":60,"frameStep":1,"tracks":[)" + track +
         R"(],"createdAt":"","updatedAt":""},"effects":)" + std::string(kHeavyStack) +
         R"(,"scale":1,"startTimeSeconds":0,"targetFps":)" + std::to_string(fps) + R"(,"nativePresentSession":)" +
         std::to_string(s.session) + R"(,"nativePresentEpoch":)" + std::to_string(s.epoch) +
         R"(,"nativePresentHandoffNonce":)" + std::to_string(s.nonce) + "}}";
}

// `heavy <fps> <seconds> [still|animated]`: the three-effect full-HD stack, still and animated
// (or only the one named): slots produced and intervals.
int heavy(double fps, double seconds, std::string_view only) {
  Harness h;
  if (!h.app.state().get<ImageStateManager>().create_blank_canvas_image(1920, 1080, CanvasColorSpace::Srgb, Rgba8{90, 120, 150, 255}).ok())
    return 1;
  const LiveSession s = open_live_session();
  bool gate = true;
  for (bool animated : {false, true}) {
    if (!only.empty() && only != (animated ? "animated" : "still")) continue;
    Block b = pump_block(h, heavy_request(s, fps, animated), seconds);
    // With last_slot 599 and 597 frames rendered, 597 of 600 slots gives 99.5 %.
    const double produced =
        b.last_slot ? 100.0 * static_cast<double>(b.rendered) / static_cast<double>(b.last_slot + 1) : 0;
    // Intervals are whole numbers of periods, 1 meaning no slot was skipped. The 1.2 limit
    // therefore asks for a 95th percentile of exactly 1, as the next possible value is 2.
    const double i95 = percentile(b.interval_periods, 0.95), i99 = percentile(b.interval_periods, 0.99);
    std::printf("heavy %.0f fps %s: %llu of %llu slots produced (%.2f %%); interval p95 %.2f p99 %.2f periods; render p50 %.1f ms p95 %.1f ms\n",
                fps, animated ? "animated" : "still", static_cast<unsigned long long>(b.rendered),
                static_cast<unsigned long long>(b.last_slot + 1), produced, i95, i99, percentile(b.render_ms, 0.5),
                percentile(b.render_ms, 0.95));
    const bool holds = produced >= 99.0 && i95 <= 1.2;
    std::printf("  render start to deadline (input age) p50 %.1f ms p95 %.1f ms\n", percentile(b.ahead_ms, 0.5),
                percentile(b.ahead_ms, 0.95));
    // The p99 target is printed for information; the gate and the exit status do not depend on it.
    std::printf("  gate (>= 99 %% of slots, interval p95 <= 1.2 periods): %s; target p99 <= 2 periods: %s\n",
                holds ? "holds" : "FAILS", i99 <= 2 ? "met" : "missed");
    gate = gate && holds;
  }
  // Both variants use the same harness and session, so the runs are ended once, after the loop.
  end_live_runs(h);
  return gate ? 0 : 2;
}

// Exit status 0 means the gate held, 2 that it failed, and 1 that the canvas could not be created.
int main(int argc, char** argv) {
  if (argc > 3 && std::string_view(argv[1]) == "heavy")
    return heavy(std::atof(argv[2]), std::atof(argv[3]), argc > 4 ? argv[4] : "");
  const double total = argc > 1 ? std::atof(argv[1]) : 60;
  // Short blocks let both sides meet the same changes in machine load: 60 seconds become six pump
  // blocks alternating with six sleeper blocks.
  const double block = std::min(10.0, total);
  Harness h;
  if (!h.app.state().get<ImageStateManager>().create_blank_canvas_image(64, 48, CanvasColorSpace::Srgb, std::nullopt).ok())
    return 1;
  const LiveSession s = open_live_session();
  Block pump, peer;
  for (double done = 0; done < total; done += block) {
    // Declarators are initialized from left to right, so the pump's block has ended before the
    // sleeper's begins and the two do not compete for the processor.
    Block p = pump_block(h, live_request(s, "[]", kFps), block), q = sleeper_block(block);
    // Raw samples are pooled, not the blocks' percentiles: a p99 over the whole run cannot be had
    // from per-block p99s.
    pump.lateness_ms.insert(pump.lateness_ms.end(), p.lateness_ms.begin(), p.lateness_ms.end());
    pump.ahead_ms.insert(pump.ahead_ms.end(), p.ahead_ms.begin(), p.ahead_ms.end());
    peer.lateness_ms.insert(peer.lateness_ms.end(), q.lateness_ms.begin(), q.lateness_ms.end());
    pump.ordered = pump.ordered && p.ordered;
    pump.gaps_checked += p.gaps_checked;
    pump.gaps_wrong += p.gaps_wrong;
    pump.frames += p.frames;
  }
  end_live_runs(h);
  const double p50 = percentile(pump.lateness_ms, 0.5), p95 = percentile(pump.lateness_ms, 0.95),
               p99 = percentile(pump.lateness_ms, 0.99);
  const double q50 = percentile(peer.lateness_ms, 0.5), q95 = percentile(peer.lateness_ms, 0.95),
               q99 = percentile(peer.lateness_ms, 0.99);
  std::printf("frames seen %zu of %.0f slots; slots strictly increasing: %s; gaps checked %zu, wrong %zu\n",
              pump.frames, total * kFps, pump.ordered ? "yes" : "no", pump.gaps_checked, pump.gaps_wrong);
  // The ratio is printed as 0 when the sleeper's p99 is not positive, which avoids a division by
  // zero.
  std::printf("lateness ms   pump p50 %.3f p95 %.3f p99 %.3f | sleeper p50 %.3f p95 %.3f p99 %.3f | p99 ratio %.2f\n",
              p50, p95, p99, q50, q95, q99, q99 > 0 ? p99 / q99 : 0.0);
  std::printf("render start to deadline (input age) ms p50 %.3f p95 %.3f\n", percentile(pump.ahead_ms, 0.5),
              percentile(pump.ahead_ms, 0.95));
  // Pass or fail rests on the pump's own figures; the sleeper is there for comparison and cannot
  // fail the run.
  const bool gate = pump.ordered && pump.gaps_wrong == 0 && p99 <= 2.0;
  std::printf("gate (ordered, gaps = skips + 1, p99 <= 2 ms): %s\n", gate ? "holds" : "FAILS");
  return gate ? 0 : 2;
}
