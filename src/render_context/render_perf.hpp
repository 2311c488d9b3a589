// Opt-in timing of rendering, video and procedural textures. Callers record samples at fixed
// points; every 60 samples a window is summarised in one debug event under "quorvane::perf"
// and starts again. While that target's debug events are filtered out (the default), each
// recorder costs one filter test and records nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.hpp"
#include "utils/guarded.hpp"

namespace qv {

using PerfDuration = std::chrono::nanoseconds;

// Whole microseconds (truncated), saturating; a negative duration counts as 0.
std::uint64_t perf_micros(PerfDuration d);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

struct DurationStat {
  std::uint64_t count = 0;
  std::uint64_t total_us = 0;
  std::uint64_t max_us = 0;

  void add(PerfDuration d);
  void add_stat(const DurationStat& o);  // counts and totals summed, maxima raised
  double mean_ms() const { return count == 0 ? 0.0 : double(total_us) / double(count) / 1000.0; }
  double max_ms() const { return double(max_us) / 1000.0; }
};

struct AnimationRenderWindow {
  std::uint64_t frames = 0, walk_total_us = 0, walk_max_us = 0;
  DurationStat respond, bare_composite, native_upload, native_render, video_hit, video_miss;
  std::uint64_t video_deadline_holds = 0;
  DurationStat video_gpu_upload_cpu_stage;  // its count is the upload misses
  std::uint64_t video_gpu_upload_hits = 0, video_gpu_upload_bytes = 0;
  DurationStat video_gpu_encode_submit;
  DurationStat decode_spawn_first, decode_read, decode_color_conversion;
  std::uint64_t stream_restarts = 0;
};

struct ProceduralTextureWindow {
  std::uint64_t frames = 0, bytecode_total_us = 0, bytecode_max_us = 0;
  DurationStat setup, submit;
  std::uint64_t cache_hits = 0, native_frames = 0, mono_single_frames = 0;
  std::uint64_t operations_total = 0, operations_max = 0;
};

// One live frame's GPU video work, or the sum over a window of them.
struct LiveGpuFrameSample {
  std::uint64_t upload_misses = 0, upload_cpu_total_us = 0, upload_cpu_max_us = 0;
  std::uint64_t upload_hits = 0, upload_bytes = 0;
  DurationStat encode_submit;

  void add(const LiveGpuFrameSample& o);
};

struct LiveGpuFrameWindow {
  bool armed = false;
  LiveGpuFrameSample current, accumulated;
  std::uint64_t frames = 0;
};

// A due summary: the event's message and its fields in order.
struct PerfSummary {
  std::string message;
  std::vector<log::Field> fields;
};

struct ProceduralTextureFrame {
  PerfDuration bytecode{}, setup{}, submit{};
  bool cache_hit = false;
  bool interpreted = false;
  std::uint8_t mode = 0;  // 2: the three channel programs are identical
  std::uint64_t operations = 0;
  std::uint32_t width = 0, height = 0;
};

// The windows behind the process-wide lock. Each note answers the summary that became due
// (the window is then already zeroed); the free recorders below log it.
struct RenderPerfState {
  AnimationRenderWindow animation;
  ProceduralTextureWindow procedural;

  std::optional<PerfSummary> note_animation_render_frame(PerfDuration walk, PerfDuration respond);
  std::optional<PerfSummary> note_procedural_texture_frame(const ProceduralTextureFrame& f);
  void note_video_gpu_upload(bool hit, PerfDuration cpu_stage, std::uint64_t bytes);
};

Guarded<RenderPerfState>& render_perf_state();
// Whether debug events of "quorvane::perf" pass the log filter, asked anew at every call.
bool perf_logging_enabled();

// The recorders; the duration of a sample that could not be measured is passed as zero.
void note_animation_render_frame(PerfDuration walk, PerfDuration respond);
void note_bare_composite(PerfDuration d);
void note_video_frame_fetch(bool hit, PerfDuration d, std::uint64_t frame);
void note_video_deadline_hold(std::uint64_t requested, bool held);
void note_video_stream_restart(const std::string& video_id, std::uint64_t missed_frame);
void note_video_batch_decode(std::optional<PerfDuration> spawn_first, PerfDuration read, PerfDuration conversion,
                             std::uint64_t start_frame, std::uint64_t frames);
void log_video_prefetch_stream_lifecycle(std::uint64_t start_frame, std::uint8_t bucket,
                                         std::optional<PerfDuration> spawn_first, std::uint64_t frames_emitted,
                                         std::string_view exit_reason);
void note_video_gpu_upload(bool hit, PerfDuration cpu_stage, std::uint64_t bytes);
void note_video_gpu_encode_submit(PerfDuration d);
void note_procedural_texture_frame(const ProceduralTextureFrame& f);

// The live render pump's frame on this thread: the outer begin owns the frame; upload and
// encode samples of this thread go to it while it is armed.
bool begin_live_gpu_frame();
void end_live_gpu_frame(bool owned);
void cancel_live_gpu_frame(bool owned);
// This thread's live window (for the pump's own checks and tests).
LiveGpuFrameWindow& live_gpu_frame_window();
// Folds the armed frame into the window; answers the summary due at the 60th frame.
std::optional<PerfSummary> end_live_gpu_frame_in(LiveGpuFrameWindow& w, bool owned);

}  // namespace qv
