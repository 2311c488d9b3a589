/*
 * Collects timing samples from rendering, video decoding and GPU uploads into running windows and
 * turns each full window into one debug event. The free recorders test the log filter, then add to
 * the process-wide state under its lock; its member functions do the sums and hand back a summary
 * at the 60th frame. GPU upload and submit samples have a second path: while a live frame is armed
 * on the calling thread, they go to a thread-local window instead. That path depends on order:
 * begin arms the frame, the samples follow, and end or cancel disarms it, given the flag that
 * begin returned.
 */
#include "render_context/render_perf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace qv {

namespace {

constexpr std::string_view kTarget = "quorvane::perf";
// Windows close on a frame count, not on elapsed time, so when frames stop coming a part-filled
// window keeps its numbers until more arrive.
constexpr std::uint64_t kWindowFrames = 60;

std::string decimals(double v, int n) { return fmt::format("{:.{}f}", v, n); }
// Goes through whole microseconds, so the rest is dropped before formatting: 1,234,567 ns becomes
// 1234 us and prints as "1.2" with n = 1.
std::string ms(PerfDuration d, int n) { return decimals(double(perf_micros(d)) / 1000.0, n); }
// Mean in milliseconds of a total in microseconds: 30000 us over 60 frames gives 0.5. A count of
// zero answers 0.0, because a window can close without a single upload miss.
double ratio_ms(std::uint64_t total_us, std::uint64_t count) {
  return count == 0 ? 0.0 : double(total_us) / double(count) / 1000.0;
}
double mib(std::uint64_t bytes) { return double(bytes) / 1048576.0; }

void raise(std::uint64_t& max, std::uint64_t v) { max = std::max(max, v); }

void log_summary(const PerfSummary& s) { log::write(log::Level::Debug, kTarget, s.message, s.fields); }

// Runs `f` on the process-wide windows; a poisoned lock records nothing.
template <class F>
void with_state(F&& f) {
  // `f` runs while the lock is held, and so does whatever it calls, log_summary included, so the
  // work done in it should stay short.
  auto lock = render_perf_state().lock();
  if (lock.ok()) f(**lock);
}

}  // namespace

// Zero and negative durations leave first, so the cast to unsigned cannot turn a negative count
// into a huge one. The division truncates: 1999 ns counts as 1 us and 999 ns as 0.
std::uint64_t perf_micros(PerfDuration d) {
  if (d.count() <= 0) return 0;
  return std::uint64_t(d.count()) / 1000;  // nanoseconds fit: 2^63 ns / 1000 never saturates
}

// Compares with max - b, which cannot wrap, instead of testing a sum that may already have
// wrapped. At the top the result sticks at the maximum, so a counter does not fall back to a small
// number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void DurationStat::add(PerfDuration d) {
  const std::uint64_t us = perf_micros(d);
  // A sample shorter than 1 us still counts although it adds 0 to the total, so it lowers the
  // mean.
  count = saturating_add(count, 1);
  total_us = saturating_add(total_us, us);
  raise(max_us, us);
}

// Totals and counts are summed instead of averaging two means, so a frame with three submits
// weighs three times as much as a frame with one.
void DurationStat::add_stat(const DurationStat& o) {
  count = saturating_add(count, o.count);
  total_us = saturating_add(total_us, o.total_us);
  raise(max_us, o.max_us);
}

// Called on the window's sum with one frame's sample. Maxima are raised and not added, so the
// result keeps the longest single stage, not the longest frame total.
void LiveGpuFrameSample::add(const LiveGpuFrameSample& o) {
  upload_misses = saturating_add(upload_misses, o.upload_misses);
  upload_cpu_total_us = saturating_add(upload_cpu_total_us, o.upload_cpu_total_us);
  raise(upload_cpu_max_us, o.upload_cpu_max_us);
  upload_hits = saturating_add(upload_hits, o.upload_hits);
  upload_bytes = saturating_add(upload_bytes, o.upload_bytes);
  encode_submit.add_stat(o.encode_submit);
}

// Counts the frames that drive the animation window. Other recorders add their statistics to the
// same window between frames; these are reported and cleared together when this method sees the
// 60th frame, however many samples each has.
std::optional<PerfSummary> RenderPerfState::note_animation_render_frame(PerfDuration walk, PerfDuration respond) {
  AnimationRenderWindow& a = animation;
  a.frames = saturating_add(a.frames, 1);
  a.walk_total_us = saturating_add(a.walk_total_us, perf_micros(walk));
  raise(a.walk_max_us, perf_micros(walk));
  a.respond.add(respond);
  if (a.frames < kWindowFrames) return std::nullopt;
  // Copied before clearing, because the summary reads `w` while the live window must already be
  // zero for the next sample.
  const AnimationRenderWindow w = a;
  a = {};
  // Walk times are divided by the frame count, the other means by their own sample counts. Two
  // video misses of 40 ms within 60 frames show a miss mean of 40.0, not 1.3.
  return PerfSummary{"animation render perf summary",
                     {{"frames", w.frames},
                      {"walk_mean_ms", decimals(ratio_ms(w.walk_total_us, w.frames), 2)},
                      {"walk_max_ms", decimals(double(w.walk_max_us) / 1000.0, 2)},
                      {"respond_mean_ms", decimals(w.respond.mean_ms(), 2)},
                      {"respond_max_ms", decimals(w.respond.max_ms(), 2)},
                      {"bare_composite_mean_ms", decimals(w.bare_composite.mean_ms(), 2)},
                      {"bare_composite_max_ms", decimals(w.bare_composite.max_ms(), 2)},
                      {"native_upload_mean_ms", decimals(w.native_upload.mean_ms(), 2)},
                      {"native_upload_max_ms", decimals(w.native_upload.max_ms(), 2)},
                      {"native_render_mean_ms", decimals(w.native_render.mean_ms(), 2)},
                      {"native_render_max_ms", decimals(w.native_render.max_ms(), 2)},
                      {"video_hits", w.video_hit.count},
                      {"video_hit_mean_ms", decimals(w.video_hit.mean_ms(), 3)},
                      {"video_misses", w.video_miss.count},
                      {"video_deadline_holds", w.video_deadline_holds},
                      {"video_miss_mean_ms", decimals(w.video_miss.mean_ms(), 1)},
                      {"video_miss_max_ms", decimals(w.video_miss.max_ms(), 1)},
                      {"video_gpu_upload_hits", w.video_gpu_upload_hits},
                      {"video_gpu_upload_misses", w.video_gpu_upload_cpu_stage.count},
                      {"video_gpu_upload_cpu_stage_mean_ms", decimals(w.video_gpu_upload_cpu_stage.mean_ms(), 2)},
                      {"video_gpu_upload_cpu_stage_max_ms", decimals(w.video_gpu_upload_cpu_stage.max_ms(), 2)},
                      {"video_gpu_upload_mib", decimals(mib(w.video_gpu_upload_bytes), 1)},
                      {"video_gpu_encode_submit_count", w.video_gpu_encode_submit.count},
                      {"video_gpu_cpu_encode_submit_mean_ms", decimals(w.video_gpu_encode_submit.mean_ms(), 2)},
                      {"video_gpu_cpu_encode_submit_max_ms", decimals(w.video_gpu_encode_submit.max_ms(), 2)},
                      {"decode_spawn_first_mean_ms", decimals(w.decode_spawn_first.mean_ms(), 1)},
                      {"decode_read_mean_ms", decimals(w.decode_read.mean_ms(), 1)},
                      {"decode_qcms_mean_ms", decimals(w.decode_color_conversion.mean_ms(), 1)},
                      {"stream_restarts", w.stream_restarts}}};
}

// Adds one frame and answers a summary at the 60th. Only native frames are counted; the
// interpreter figure is the rest, so 45 native of 60 reports 15. Width and height are those of the
// frame that closed the window, since sizes are not accumulated.
std::optional<PerfSummary> RenderPerfState::note_procedural_texture_frame(const ProceduralTextureFrame& f) {
  ProceduralTextureWindow& p = procedural;
  p.frames = saturating_add(p.frames, 1);
  p.bytecode_total_us = saturating_add(p.bytecode_total_us, perf_micros(f.bytecode));
  raise(p.bytecode_max_us, perf_micros(f.bytecode));
  p.setup.add(f.setup);
  p.submit.add(f.submit);
  if (f.cache_hit) p.cache_hits = saturating_add(p.cache_hits, 1);
  if (!f.interpreted) p.native_frames = saturating_add(p.native_frames, 1);
  if (f.mode == 2) p.mono_single_frames = saturating_add(p.mono_single_frames, 1);
  p.operations_total = saturating_add(p.operations_total, f.operations);
  raise(p.operations_max, f.operations);
  if (p.frames < kWindowFrames) return std::nullopt;
  const ProceduralTextureWindow w = p;
  p = {};
  // `w.frames` has reached the window length here, so the ops mean needs no test for zero. The
  // std::min keeps the unsigned subtraction from wrapping.
  return PerfSummary{"procedural texture perf summary",
                     {{"frames", w.frames},
                      {"width", f.width},
                      {"height", f.height},
                      {"native", w.native_frames},
                      {"interpreter", w.frames - std::min(w.native_frames, w.frames)},
                      {"cache_hits", w.cache_hits},
                      {"mono_single", w.mono_single_frames},
                      {"ops_mean", decimals(double(w.operations_total) / double(w.frames), 1)},
                      {"ops_max", w.operations_max},
                      {"bytecode_mean_ms", decimals(ratio_ms(w.bytecode_total_us, w.frames), 3)},
                      {"bytecode_max_ms", decimals(double(w.bytecode_max_us) / 1000.0, 3)},
                      {"setup_mean_ms", decimals(w.setup.mean_ms(), 3)},
                      {"setup_max_ms", decimals(w.setup.max_ms(), 3)},
                      {"submit_mean_ms", decimals(w.submit.mean_ms(), 3)},
                      {"submit_max_ms", decimals(w.submit.max_ms(), 3)}}};
}

// For a hit the duration and byte count are ignored. A miss has no counter of its own and is
// counted by its cpu-stage sample, which must therefore be added even when the duration is zero.
void RenderPerfState::note_video_gpu_upload(bool hit, PerfDuration cpu_stage, std::uint64_t bytes) {
  if (hit) {
    animation.video_gpu_upload_hits = saturating_add(animation.video_gpu_upload_hits, 1);
    return;
  }
  animation.video_gpu_upload_cpu_stage.add(cpu_stage);
  animation.video_gpu_upload_bytes = saturating_add(animation.video_gpu_upload_bytes, bytes);
}

Guarded<RenderPerfState>& render_perf_state() {
  // Built on the first call; C++ initialises a function-local static once even if several threads
  // arrive together.
  static Guarded<RenderPerfState> state{"render perf state poisoned"};
  return state;
}

bool perf_logging_enabled() { return log::enabled(log::Level::Debug, kTarget); }

void note_animation_render_frame(PerfDuration walk, PerfDuration respond) {
  // Tested before the lock is taken, so with logging off a frame neither waits for another thread
  // nor touches the window.
  if (!perf_logging_enabled()) return;
  with_state([&](RenderPerfState& s) {
    if (auto summary = s.note_animation_render_frame(walk, respond)) log_summary(*summary);
  });
}

// Adds to the animation window but cannot close it; the sample is reported when the animation
// frames reach their count.
void note_bare_composite(PerfDuration d) {
  if (!perf_logging_enabled()) return;
  with_state([&](RenderPerfState& s) { s.animation.bare_composite.add(d); });
}

void note_video_frame_fetch(bool hit, PerfDuration d, std::uint64_t frame) {
  if (!perf_logging_enabled()) return;
  // Misses are logged one by one, before the lock is taken, so writing the event does not hold up
  // other recorders. Hits appear in the summary alone.
  if (!hit)
    log::debug(kTarget, "video frame cache MISS (synchronous batch decode on the render path)",
               {{"frame", frame}, {"decode_ms", ms(d, 1)}});
  // The conditional yields a reference to one of the two statistics, so add changes the window
  // itself and not a copy.
  with_state([&](RenderPerfState& s) { (hit ? s.animation.video_hit : s.animation.video_miss).add(d); });
}

void note_video_deadline_hold(std::uint64_t requested, bool held) {
  if (!perf_logging_enabled()) return;
  log::debug(kTarget, "video deadline missed; retaining the last decoded frame",
             {{"requested", requested}, {"held", held}});
  // The count rises for either value of `held`; that flag reaches the event alone.
  with_state([&](RenderPerfState& s) {
    s.animation.video_deadline_holds = saturating_add(s.animation.video_deadline_holds, 1);
  });
}

void note_video_stream_restart(const std::string& video_id, std::uint64_t missed_frame) {
  if (!perf_logging_enabled()) return;
  with_state([&](RenderPerfState& s) { s.animation.stream_restarts = saturating_add(s.animation.stream_restarts, 1); });
  log::debug(kTarget, "video schedule prefetch exited — self-healing restart",
             {{"video_id", video_id}, {"missed_frame", missed_frame}});
}

void note_video_batch_decode(std::optional<PerfDuration> spawn_first, PerfDuration read, PerfDuration conversion,
                             std::uint64_t start_frame, std::uint64_t frames) {
  if (!perf_logging_enabled()) return;
  // Without a spawn time there is neither a breakdown event nor a spawn sample, while read and
  // conversion are still recorded. Their counts can therefore exceed the spawn count.
  if (spawn_first)
    log::debug(kTarget, "video batch decode breakdown",
               {{"start_frame", start_frame},
                {"frames", frames},
                {"spawn_first_ms", ms(*spawn_first, 1)},
                {"read_ms", ms(read, 1)},
                {"qcms_ms", ms(conversion, 1)}});
  with_state([&](RenderPerfState& s) {
    if (spawn_first) s.animation.decode_spawn_first.add(*spawn_first);
    s.animation.decode_read.add(read);
    s.animation.decode_color_conversion.add(conversion);
  });
}

void log_video_prefetch_stream_lifecycle(std::uint64_t start_frame, std::uint8_t bucket,
                                         std::optional<PerfDuration> spawn_first, std::uint64_t frames_emitted,
                                         std::string_view exit_reason) {
  // Writes one event and leaves the windows alone, so no lock is taken. An absent spawn time is
  // written as "none" to keep it apart from a measured 0.0.
  if (!perf_logging_enabled()) return;
  log::debug(kTarget, "video prefetch stream lifecycle",
             {{"start_frame", start_frame},
              {"bucket", unsigned(bucket)},
              {"frames_emitted", frames_emitted},
              {"spawn_first_ms", spawn_first ? ms(*spawn_first, 1) : std::string("none")},
              {"exit_reason", exit_reason}});
}

LiveGpuFrameWindow& live_gpu_frame_window() {
  // One window per thread: a live frame begun here does not draw in samples from other threads,
  // and access needs no lock.
  thread_local LiveGpuFrameWindow window;
  return window;
}

void note_video_gpu_upload(bool hit, PerfDuration cpu_stage, std::uint64_t bytes) {
  if (!perf_logging_enabled()) return;
  LiveGpuFrameWindow& live = live_gpu_frame_window();
  // Outside a live frame the sample goes to the shared animation window. Inside one it stays in
  // `current`, so that cancelling the frame can still drop it.
  if (!live.armed) {
    with_state([&](RenderPerfState& s) { s.note_video_gpu_upload(hit, cpu_stage, bytes); });
    return;
  }
  LiveGpuFrameSample& c = live.current;
  if (hit) {
    c.upload_hits = saturating_add(c.upload_hits, 1);
    return;
  }
  c.upload_misses = saturating_add(c.upload_misses, 1);
  c.upload_cpu_total_us = saturating_add(c.upload_cpu_total_us, perf_micros(cpu_stage));
  raise(c.upload_cpu_max_us, perf_micros(cpu_stage));
  c.upload_bytes = saturating_add(c.upload_bytes, bytes);
}

void note_video_gpu_encode_submit(PerfDuration d) {
  if (!perf_logging_enabled()) return;
  LiveGpuFrameWindow& live = live_gpu_frame_window();
  // Routed like the uploads, so the submits of a live frame are summed in the same window as its
  // uploads.
  if (live.armed)
    live.current.encode_submit.add(d);
  else
    with_state([&](RenderPerfState& s) { s.animation.video_gpu_encode_submit.add(d); });
}

void note_procedural_texture_frame(const ProceduralTextureFrame& f) {
  if (!perf_logging_enabled()) return;
  with_state([&](RenderPerfState& s) {
    if (auto summary = s.note_procedural_texture_frame(f)) log_summary(*summary);
  });
}

// Answers true only to the call that armed the frame. A nested begin gets false and leaves the
// samples gathered so far in place; handing that false to end or cancel makes them do nothing, so
// the outer frame stays open.
bool begin_live_gpu_frame() {
  if (!perf_logging_enabled()) return false;
  LiveGpuFrameWindow& w = live_gpu_frame_window();
  if (w.armed) return false;
  w.armed = true;
  // Clears what a cancelled frame left behind, since cancelling only disarms.
  w.current = {};
  return true;
}

std::optional<PerfSummary> end_live_gpu_frame_in(LiveGpuFrameWindow& w, bool owned) {
  if (!owned || !w.armed) return std::nullopt;
  w.accumulated.add(w.current);
  w.armed = false;
  // A frame without any video work counts too, so the window always spans the same number of ended
  // frames.
  w.frames = saturating_add(w.frames, 1);
  if (w.frames < kWindowFrames) return std::nullopt;
  const LiveGpuFrameSample a = w.accumulated;
  const std::uint64_t frames = w.frames;
  w.accumulated = {};
  w.frames = 0;
  return PerfSummary{
      "Resident Live video GPU host perf summary",
      {{"frames", frames},
       {"video_gpu_upload_hits", a.upload_hits},
       {"video_gpu_upload_misses", a.upload_misses},
       {"video_gpu_upload_cpu_stage_mean_ms", decimals(ratio_ms(a.upload_cpu_total_us, a.upload_misses), 2)},
       {"video_gpu_upload_cpu_stage_max_ms", decimals(double(a.upload_cpu_max_us) / 1000.0, 2)},
       {"video_gpu_upload_mib", decimals(mib(a.upload_bytes), 1)},
       {"video_gpu_encode_submit_count", a.encode_submit.count},
       {"video_gpu_cpu_encode_submit_mean_ms", decimals(a.encode_submit.mean_ms(), 2)},
       {"video_gpu_cpu_encode_submit_max_ms", decimals(a.encode_submit.max_ms(), 2)}}};
}

// The log filter is not tested here: a frame armed while logging was on must be disarmed even if
// logging went off meanwhile, or later begins on this thread would be refused.
void end_live_gpu_frame(bool owned) {
  if (auto summary = end_live_gpu_frame_in(live_gpu_frame_window(), owned)) log_summary(*summary);
}

// The frame's samples never reach the accumulated sums and the frame is not counted towards the
// window.
void cancel_live_gpu_frame(bool owned) {
  if (owned) live_gpu_frame_window().armed = false;
}

}  // namespace qv
