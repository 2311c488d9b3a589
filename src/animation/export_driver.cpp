/*
 * Turns an animation project into a video file and reports progress on the way.
 * run_animation_export checks the request, opens an export session and takes one of two routes:
 * PNG files in a folder that ffmpeg reads afterwards, or raw frames piped to ffmpeg while
 * rendering goes on. Both get their frames from produce_frames, which renders serially for
 * temporal effects and otherwise in parallel, through a pipeline or in batches. On the folder
 * route the session and the files outlive a failed or cancelled run, and retry_encode_animation
 * encodes them again without rendering.
 */
#include "animation/export_driver.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "animation/animated_frame.hpp"
#include "animation/export_video_prefetch.hpp"
#include "animation/ffmpeg_encode.hpp"
#include "animation/sidecar.hpp"
#include "animation/temporal_history.hpp"
#include "host/app_handle.hpp"
#include "image/color_convert.hpp"
#include "image/export_codec.hpp"
#include "logging/logging.hpp"
#include "render/stack_queries.hpp"
#include "state/activity_guard.hpp"
#include "state/export_reveal.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv {

namespace fs = std::filesystem;
using document::RenderAnimationProject;
using document::StackItem;

namespace {

constexpr const char* kTarget = "quorvane::export";
constexpr const char* kRenderTarget = "quorvane::render::animation";
// Bytes of finished frames to aim at when choosing how many to work on at once: 512 MiB. It is a
// target rather than a hard limit, because the window is never smaller than the number of threads.
constexpr std::uint64_t kFrameBudget = 536870912;

// Sends progress events with an estimate of the time left. The clock restarts when the status
// changes, so the speed of one phase does not distort the estimate for the next.
class ProgressClock {
 public:
  ProgressClock(AppHandle& app) : app_(app) {}
  void emit(std::string_view status, std::uint32_t current, std::uint32_t total,
            std::optional<std::string> message = std::nullopt) {
    std::chrono::steady_clock::time_point since;
    {
      // Pool threads can call emit together. The lock covers just the status and its start time;
      // the start is copied out so that the event is sent without holding the lock.
      std::lock_guard lock(mutex_);
      if (status != status_) {
        status_ = std::string(status);
        start_ = std::chrono::steady_clock::now();
      }
      since = start_;
    }
    AnimationProgress p{current, total, std::nullopt, status, std::move(message)};
    // Time per finished frame times the frames left: 40 of 100 frames in 10 seconds give 10 / 40 *
    // 60 = 15 seconds. At 0 there is no speed to measure yet, and at the total nothing is left.
    if (current > 0 && current < total) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
      if (elapsed > 0) p.remaining = elapsed / current * (total - current);
    }
    if (!p.message) p.message = "Rendering frame " + std::to_string(current) + " of " + std::to_string(total);
    emit_animation_progress_event(app_, p);
  }

 private:
  AppHandle& app_;
  std::mutex mutex_;
  std::string status_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// State of one raw-pipe encode, shared by write_raw_frame and the export that reads it afterwards.
// The config is borrowed and must outlive it. After an error, failed, process and start_failure
// let the export tell an encoder problem from a render problem.
struct RawPipeEncoder {
  const AnimationExportConfig* config = nullptr;
  ExportFiles files;
  std::optional<std::string> ffmpeg;
  std::uint32_t total = 0;
  ExportHandles handles;
  bool started = false, failed = false;
  std::uint32_t width = 0, height = 0;
  std::optional<FfmpegEncodeProcess> process;
  // Kept apart because the sink's Status carries just the message, while the final error needs the
  // full details.
  std::optional<FfmpegEncodeFailure> start_failure;
};

// Uses no lock, so calls must come one at a time and in frame order, as the serial last stage of
// pipe_frames and the temporal loop make them.
Status<> write_raw_frame(RawPipeEncoder& e, const RenderedPixels& frame) {
  if (e.handles.cancel->load()) return Err{kAnimationRenderCancelled};
  // ffmpeg starts with the first frame, because the size it must be told is known only then.
  if (!e.started) {
    auto p =
        spawn_ffmpeg_encode(RawRgbaInput{frame.width, frame.height}, *e.config, e.files, e.ffmpeg, nullptr, e.total,
                            e.handles);
    if (!p.ok()) {
      e.failed = true;
      e.start_failure = p.error();
      return Err{p.error().message};
    }
    e.process.emplace(std::move(*p));
    e.started = true;
    e.width = frame.width;
    e.height = frame.height;
  }
  // Raw video has no marks between frames: ffmpeg cuts the stream by the size given at the start,
  // so a frame of another size would shift all that follow.
  if (frame.width != e.width || frame.height != e.height) {
    e.failed = true;
    return Err{"Raw-pipe export frame dimensions changed from " + std::to_string(e.width) + "x" +
               std::to_string(e.height) + " to " + std::to_string(frame.width) + "x" + std::to_string(frame.height)};
  }
  if (e.process->stdin_fd < 0) return Err{"ffmpeg stdin is closed"};
  if (auto s = write_all_fd(e.process->stdin_fd, frame.pixels.data(), frame.pixels.size()); !s.ok()) {
    e.failed = true;
    return Err{"Failed to write raw frame to FFmpeg: " + s.error()};
  }
  return ok_unit;
}

std::string frame_file_name(std::uint32_t i) {
  char name[32];
  // Frame 7 becomes frame_000007.png. Numbers above 999999 simply get longer, and even ten digits
  // fit the buffer.
  std::snprintf(name, sizeof name, "frame_%06u.png", i);
  return name;
}

Status<> write_frame_png(const fs::path& path, const RenderedPixels& frame) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Err{"Failed to create frame " + path.string() + ": " + std::strerror(errno)};
  image::ByteSink sink = [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    if (std::fwrite(d, 1, n, f) != n) return Err{std::string(std::strerror(errno))};
    return ok_unit;
  };
  auto s = image::write_export_png(frame.pixels, frame.width, frame.height, CanvasColorSpace::Srgb, sink);
  // fclose writes out what is still buffered, so a full disk may show up only here. It runs before
  // either error is returned, so the handle is released in both cases.
  const bool closed = std::fclose(f) == 0;
  if (!s.ok()) return Err{"PNG data write failed for " + path.string() + ": " + s.error()};
  if (!closed) return Err{"PNG finish failed for " + path.string() + ": " + std::strerror(errno)};
  return ok_unit;
}

// What one run of produce_frames needs. Exactly one of folder and sink is to be set, and it
// decides where frames go. The references and the sink pointer are borrowed, so their owners must
// outlive the run.
struct Production {
  AppHandle& app;
  const RenderAnimationProject& project;
  std::vector<StackItem> enabled;
  std::uint32_t total = 0;
  ExportHandles handles;
  ProgressClock& clock;
  std::optional<fs::path> folder;  // frames-folder mode
  const FrameSink* sink = nullptr;  // raw-pipe mode: every output frame in frame order
  std::string video_scope;          // the export's prefetch consumers serve renders in this scope
};

// Renders on this thread belong to the export's video prefetch while it lives.
struct ExportDecodeScope {
  explicit ExportDecodeScope(const std::string& scope) : previous(enter_video_decode_scope(scope)) {}
  ~ExportDecodeScope() { restore_video_decode_scope(std::move(previous)); }
  // What the thread had before. The destructor puts it back, so that a pool thread does not stay
  // in the export's scope when it takes up other work.
  std::optional<std::string> previous;
};

// Every frame, one after another: a pre-roll pass over the whole loop fills the ring, so that
// frame 0 of the output continues from the loop's end; the output pass then delivers the frames.
Status<> produce_temporal_frames(Production& p, const StablePrefixSnapshot* snap, bool convert) {
  auto& image_state = p.app.state().get<ImageStateManager>();
  const char* mode = p.folder ? "temporal animation export" : "temporal raw-pipe export";
  if (p.folder)
    log::info(kRenderTarget, "temporal animation export requested; rendering full sequence serially",
              {{"total_frames", p.total}, {"frame_step", p.project.frame_step}});
  log::info(kRenderTarget, std::string(mode) + " loop pre-roll started", {{"total", p.total}});
  TemporalHistoryRing ring;
  // One scope covers both passes, because all rendering here happens on the calling thread.
  const ExportDecodeScope scope(p.video_scope);
  // These frames are rendered for their effect on the ring and then dropped, so a loop of 300
  // frames costs 600 renders in all.
  for (std::uint32_t i = 0; i < p.total; ++i) {
    if (p.handles.cancel->load()) return Err{kAnimationRenderCancelled};
    p.clock.emit("temporal-preroll", i + 1, p.total,
                 "Preparing temporal history " + std::to_string(i + 1) + " / " + std::to_string(p.total));
    auto frame = render_frame_on_temporal_ring(ring, p.project, i, p.enabled, snap, p.app, image_state, 1.0f);
    if (!frame.ok()) return Err{frame.error()};
  }
  // Read just for the log line; it stays empty if the pre-roll left nothing in the ring.
  std::optional<std::uint32_t> seeded;
  if (!ring.entries.empty()) seeded = ring.entries.front().frame_number;
  log::info(kRenderTarget, std::string(mode) + " loop pre-roll complete",
            {{"total", p.total}, {"seeded_previous_frame", seeded}});
  // The ring is carried over from the pre-roll without being cleared; clearing it would leave the
  // first output frames without history.
  for (std::uint32_t i = 0; i < p.total; ++i) {
    if (p.handles.cancel->load()) return Err{kAnimationRenderCancelled};
    auto frame = render_frame_on_temporal_ring(ring, p.project, i, p.enabled, snap, p.app, image_state, 1.0f);
    if (!frame.ok()) return Err{frame.error()};
    if (convert)
      if (auto s = image::convert_rgba_color_space(frame->pixels, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb);
          !s.ok())
        return Err{"Cannot construct Display P3 to sRGB export transform"};
    // Each output frame gets its own file here, held ones included, so the copying step of
    // produce_frames is not needed on this path.
    if (p.folder) {
      if (auto s = write_frame_png(*p.folder / frame_file_name(i), *frame); !s.ok()) return s;
    } else if (auto s = (*p.sink)(*frame); !s.ok()) {
      return s;
    }
    p.clock.emit("rendering", i + 1, p.total);
  }
  log::info(
      kRenderTarget,
      p.folder ? "temporal animation export render complete" : "temporal raw-pipe animation export render complete",
      {{"rendered", p.total}, {"total", p.total}, {"frame_step", p.project.frame_step}});
  return ok_unit;
}

using FrameRender = std::function<Result<RenderedPixels>(std::uint32_t)>;

// Raw-pipe frames stream through a pipeline: the pool renders up to `window` key frames ahead
// while the frames before them go to ffmpeg in frame order, so ffmpeg starts on the first frame
// and never waits for a whole batch, and at most `window` frames are held.
Status<> pipe_frames(Production& p, const std::vector<std::uint32_t>& keys, std::uint32_t step, std::size_t window,
                     const FrameRender& render) {
  // One key frame on its way through the pipeline. The frame stays empty when the render failed or
  // was skipped, and send then passes over it.
  struct Slot {
    std::uint32_t key = 0;
    std::optional<RenderedPixels> frame;
  };
  std::once_flag error_once;
  std::string error;
  std::atomic<bool> stop{false};
  // Several renders can fail at once; the first text is kept. It is written before stop is set and
  // read only after the pipeline has ended, so the reader needs no lock.
  const auto fail = [&](std::string e) {
    std::call_once(error_once, [&] { error = std::move(e); });
    stop.store(true);
  };
  using Token = std::shared_ptr<Slot>;
  // Plain counters are enough: next is used just by take and written just by send, and neither
  // stage runs on two threads at once.
  std::size_t next = 0;
  std::uint32_t written = 0;
  const auto take = [&](tbb::flow_control& fc) -> Token {
    if (!stop.load() && p.handles.cancel->load()) fail(kAnimationRenderCancelled);
    // Ends the input after the last key or an error. The null token returned with stop() is not
    // passed on to the later stages.
    if (stop.load() || next == keys.size()) {
      fc.stop();
      return nullptr;
    }
    auto slot = std::make_shared<Slot>();
    slot->key = keys[next++];
    return slot;
  };
  // Hands the slot on in all cases, failed or not, because the ordered stage after it takes the
  // tokens in turn and expects each one.
  const auto draw = [&](Token slot) {
    if (stop.load()) return slot;
    if (p.handles.cancel->load()) {
      fail(kAnimationRenderCancelled);
      return slot;
    }
    auto frame = render(slot->key);
    if (!frame.ok())
      fail(frame.error());
    else
      slot->frame = std::move(*frame);
    return slot;
  };
  // A key frame stands for the frames up to the next one.
  const auto send = [&](Token slot) {
    if (stop.load() || !slot->frame) return;
    // With step 4 and 10 frames in total, key 8 ends at min(12, 10) = 10 and is sent twice, as
    // frames 8 and 9. The sum is taken in 64 bits so that a large step cannot wrap.
    const auto end = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(slot->key) + step, p.total));
    for (std::uint32_t j = slot->key; j < end; ++j) {
      if (auto s = (*p.sink)(*slot->frame); !s.ok()) return fail(s.error());
      ++written;
    }
    // Counts output frames, held ones included, whereas the folder batches in produce_frames count
    // key frames.
    p.clock.emit("rendering", written, p.total);
  };
  // The first stage hands out keys in order and the last keeps that order, whatever order the
  // renders finish in. The window limits the tokens in flight, so a slow sink holds back the
  // renders as well.
  tbb::parallel_pipeline(window, tbb::make_filter<void, Token>(tbb::filter_mode::serial_in_order, take) &
                                     tbb::make_filter<Token, Token>(tbb::filter_mode::parallel, draw) &
                                     tbb::make_filter<Token, void>(tbb::filter_mode::serial_in_order, send));
  if (stop.load()) return Err{error};
  return ok_unit;
}

// Does the work shared by all frames first: the prefix snapshot, the colour decision and the video
// prefetch. Then it picks the route: serial for temporal effects, the pipeline for a sink, batches
// of PNG files for a folder. An error ends production, and cancelling is reported as the text
// kAnimationRenderCancelled, which callers compare.
Status<> produce_frames(Production& p) {
  auto& image_state = p.app.state().get<ImageStateManager>();
  const StablePrefix prefix = find_stable_prefix(p.enabled, p.project.tracks);
  log::info(kRenderTarget, p.folder ? "animation export start" : "animation raw-pipe export start",
            {{"total_frames", p.total}, {"stack_len", p.enabled.size()}, {"animated_count", prefix.animated.size()}});
  auto snapshot = build_stable_prefix_snapshot(p.enabled, prefix.first_dependent, p.app, image_state, 1.0f);
  if (!snapshot.ok()) return Err{snapshot.error()};
  auto space = image_state.image_color_space();
  if (!space.ok()) return Err{space.error()};
  if (!*space) return Err{"No image loaded"};
  // Decided once for the whole run. Frames of a Display P3 document are converted just before they
  // leave, because write_frame_png writes its pixels as sRGB.
  const bool convert = **space == CanvasColorSpace::DisplayP3;
  auto size = image_state.image_dimensions();
  if (!size.ok() || !*size) return Err{"No image loaded"};
  // Points into the local snapshot, which therefore has to stay in place until the last frame is
  // rendered. Null means that frames start from a blank canvas.
  const StablePrefixSnapshot* snap = *snapshot ? &**snapshot : nullptr;
  // The videos the stack shows are decoded ahead by one running decoder each, not sought per frame.
  const ExportVideoPrefetch prefetch =
      schedule_export_video_prefetch(p.app.state().get<VideoSourceStore>(), p.enabled, 1.0f, **space);
  // Stops the prefetch on each way out below, errors and cancelling included. It is declared after
  // prefetch, so it is destroyed first and its reference is still valid.
  struct StopPrefetch {
    const ExportVideoPrefetch& prefetch;
    ~StopPrefetch() { stop_export_video_prefetch(prefetch); }
  } stop_prefetch{prefetch};
  // Must be set before the first render, since the scopes made later take their name from it.
  p.video_scope = prefetch.consumer_id;
  // Such frames read the results of earlier ones, so they cannot be rendered in parallel.
  if (stack_uses_temporal_effects(p.enabled)) return produce_temporal_frames(p, snap, convert);

  const std::uint32_t step = std::max<std::uint32_t>(p.project.frame_step, 1);
  std::vector<std::uint32_t> keys;
  // Ten frames with step 4 give the keys 0, 4 and 8. The counter has 64 bits, so adding the step
  // near the 32-bit limit cannot wrap and loop for ever.
  for (std::uint64_t k = 0; k < p.total; k += step) keys.push_back(std::uint32_t(k));
  const std::uint64_t frame_bytes =
      std::max<std::uint64_t>(1, (*size)->first) * std::max<std::uint64_t>(1, (*size)->second) * 4;
  const std::size_t pool = std::max(1u, std::thread::hardware_concurrency());
  // A 1920x1080 frame takes 8294400 bytes, so the budget allows 64. At 3840x2160 it allows 16,
  // which holds on 8 threads but rises to 24 on 24 threads, so that no thread lacks work. The
  // upper limit is 64 in any case.
  const std::size_t window =
      std::min<std::size_t>(64, std::max<std::size_t>(pool, std::max<std::uint64_t>(1, kFrameBudget / frame_bytes)));
  const FrameRender render = [&](std::uint32_t f) -> Result<RenderedPixels> {
    // Set anew for each frame, because the render may run on any thread of the pool.
    const ExportDecodeScope scope(p.video_scope);
    auto frame = render_animated_stack_frame(p.project, f, p.enabled, snap, p.app, image_state, 1.0f);
    if (!frame.ok() || !convert) return frame;
    if (!image::convert_rgba_color_space(frame->pixels, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok())
      return Err{std::string("Cannot construct Display P3 to sRGB export transform")};
    return frame;
  };
  if (p.sink) {
    if (auto s = pipe_frames(p, keys, step, window, render); !s.ok()) return s;
    log::info(kRenderTarget, "animation raw-pipe render complete", {{"total", p.total}, {"frame_step", step}});
    return ok_unit;
  }

  std::uint32_t completed = 0;
  std::mutex progress_mutex;
  // From here on frames go to the folder. parallel_for returns when its whole batch is done, so
  // cancelling and errors are also looked at between batches.
  for (std::size_t first = 0; first < keys.size(); first += window) {
    if (p.handles.cancel->load()) return Err{kAnimationRenderCancelled};
    const std::size_t count = std::min(window, keys.size() - first);
    // Made new for each batch, since a once_flag cannot be reset.
    std::once_flag error_once;
    std::string error;
    std::atomic<bool> stop{false};
    tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) {
      // Items that have not started yet are skipped after an error; renders already running still
      // finish.
      if (stop.load()) return;
      auto fail = [&](std::string e) {
        std::call_once(error_once, [&] { error = std::move(e); });
        stop.store(true);
      };
      if (p.handles.cancel->load()) return fail(kAnimationRenderCancelled);
      const std::uint32_t f = keys[first + i];
      auto frame = render(f);
      if (!frame.ok()) return fail(frame.error());
      // The name comes from the frame number, so the order in which threads finish does not
      // matter.
      if (auto s = write_frame_png(*p.folder / frame_file_name(f), *frame); !s.ok()) return fail(s.error());
      // Counted and sent under one lock, so the page sees the count rise from every pool thread.
      std::lock_guard lock(progress_mutex);
      p.clock.emit("rendering", ++completed, std::uint32_t(keys.size()));
    });
    if (stop.load()) return Err{error};
  }
  // Output frames between key frames repeat their key frame's file.
  for (std::uint32_t j = 0; j < p.total; ++j) {
    // With step 4, output frame 6 belongs to key 4 * (6 / 4) = 4, so frame_000004.png is copied to
    // frame_000006.png.
    const std::uint32_t k = step * (j / step);
    const fs::path key = *p.folder / frame_file_name(k);
    if (!fs::exists(key)) return Err{"missing rendered key frame " + std::to_string(k)};
    if (j == k) continue;
    std::error_code ec;
    // Overwrites, because the folder's name depends on the project id alone and files of an
    // earlier export may still be in it.
    fs::copy_file(key, *p.folder / frame_file_name(j), fs::copy_options::overwrite_existing, ec);
    if (ec) return Err{"Failed to copy held frame " + std::to_string(j) + ": " + ec.message()};
  }
  log::info(kRenderTarget, "animation export render complete", {{"total", p.total}, {"frame_step", step}});
  return ok_unit;
}

Status<AnimationExportError> check_positive(double v, std::string_view what) {
  // The isfinite test is needed for infinity, which would pass the comparison with 0.
  if (std::isfinite(v) && v > 0) return ok_unit;
  return Err{
      plain_export_error("config", std::string(what) + " must be a finite positive value; got " + plain_number(v))};
}

// Does nothing without a folder. A failed removal is never returned as an error; it is logged if a
// warning text is given and otherwise ignored.
void remove_folder(const std::optional<fs::path>& dir, const char* warning) {
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
  if (ec && warning) log::warn(kTarget, warning, {{"error", ec.message()}, {"path", dir->string()}});
}

AnimationExportError state_error(const std::string& e) { return plain_export_error("io", e); }

// A start that fails counts as a failed encode.
FfmpegEncodeOutcome encode_frames_folder(AppHandle& app, const fs::path& folder, const AnimationExportConfig& config,
                                         const ExportFiles& files, std::uint32_t total, const ExportHandles& handles) {
  auto process = spawn_ffmpeg_encode(FramesFolderInput{folder}, config, files, resolve_bundled_sidecar("ffmpeg"), &app,
                                     total, handles);
  if (!process.ok()) return {FfmpegEncodeOutcome::Kind::Failed, process.error()};
  return wait_ffmpeg_encode(std::move(*process));
}

}  // namespace

// Rounds up, so a last frame that is only partly covered still counts: 2.5 seconds at 30 give 75
// frames, 1.01 seconds give 30.3 and so 31. On success the count is at least 1.
Result<std::uint32_t, AnimationExportError> count_output_frames(const RenderAnimationProject& project) {
  if (auto s = check_positive(project.duration, "Animation duration"); !s.ok()) return Err{std::move(s).error()};
  if (auto s = check_positive(project.frame_rate, "Animation frame rate"); !s.ok()) return Err{std::move(s).error()};
  if (project.frame_step == 0) return Err{plain_export_error("config", "Animation frame step must be at least 1; got 0")};
  const double product = project.duration * project.frame_rate;
  // Two finite factors can still overflow to infinity when multiplied.
  if (!std::isfinite(product))
    return Err{plain_export_error("config", "Animation duration and frame rate produce a non-finite frame count")};
  const double c = std::ceil(product);
  // Both factors are above 0 here, so this catches a product so small that it underflows to 0.
  if (c <= 0) return Err{plain_export_error("config", "Animation duration and frame rate produce zero frames")};
  // The largest 32-bit value. Converting a larger double to that type would be undefined, so the
  // test must come before the cast.
  if (c > 4294967295.0)
    return Err{
        plain_export_error("config", "Animation duration and frame rate produce too many frames: " + plain_number(c))};
  return std::uint32_t(c);
}

Status<AnimationExportError> check_export_resolution(const AnimationExportConfig& config) {
  const auto [w, h] = config.resolution;
  if (w == 0 || h == 0) return ok_unit;  // the rendered size is kept
  if (auto s = check_image_size("Export resolution", w, h); !s.ok()) return Err{plain_export_error("config", s.error())};
  return ok_unit;
}

// The same id gives the same folder each time, which lets a new export of a project reuse its
// folder. Other characters become underscores: "a/b c" ends in "a_b_c", so an id cannot add path
// levels.
fs::path animation_frames_folder(std::string_view project_id) {
  std::string safe;
  for (char c : project_id)
    safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
  // An id made of dots alone, such as "..", turns into as many underscores.
  if (safe.find_first_not_of('.') == std::string::npos) safe = std::string(safe.size(), '_');
  return fs::temp_directory_path() / ("quorvane_animation_" + safe);
}

// Renders the project into the caller's sink without ffmpeg and without an export session. Its
// handles are created here and not handed out, so the caller ends a run early by returning an
// error from the sink.
Status<> render_export_frames(AppHandle& app, const RenderAnimationProject& project,
                              const std::vector<StackItem>& items, const FrameSink& sink) {
  auto total = count_output_frames(project);
  if (!total.ok()) return Err{total.error().message};
  ProgressClock clock(app);
  Production production{app, project, collect_enabled_stack_items(items, 0), *total, new_export_handles(), clock, {},
                        &sink, {}};
  return produce_frames(production);
}

// Checks come first, then the session, then one of the two routes. Each route turns its end into
// one result: completed, cancelled, failed encode or failed render. The folder route leaves its
// session in place unless it completes; the raw-pipe route takes it away in each case.
Status<AnimationExportError> run_animation_export(AppHandle& app, const RenderAnimationProject& project,
                                                  const std::vector<StackItem>& items,
                                                  const AnimationExportConfig& config, const ExportFiles& files) {
  for (const auto& item : items)
    if (stack_item_uses_live_input(item))
      return Err{plain_export_error("render",
                                    "Live Video cannot be rendered as an offline animation. Disable the live layer or "
                                    "replace it with recorded footage before exporting.")};
  // Like the live input check, these run before the session is touched, so a rejected request
  // leaves the frames of an earlier export available for a retry.
  if (auto s = check_positive(config.frameRate, "Export frame rate"); !s.ok()) return s;
  if (auto s = check_export_resolution(config); !s.ok()) return s;
  auto counted = count_output_frames(project);
  if (!counted.ok()) return Err{std::move(counted).error()};
  const std::uint32_t total = *counted;

  auto& state = app.state().get<AnimationExportState>();
  const fs::path folder = animation_frames_folder(project.id);
  // Takes the earlier session out of the state. Its folder is not deleted: the same project writes
  // into it again, and another project's folder stays on disk with a warning.
  auto previous = take_export_session(state);
  if (!previous.ok()) return Err{state_error(previous.error())};
  if (*previous && **previous != folder)
    log::warn(kTarget, "previous export's frames left in place; new export uses a different directory",
              {{"prev_dir", (*previous)->string()}});
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return Err{plain_export_error("io", "Failed to create temp directory " + folder.string() + ": " + ec.message())};
  // The session must exist before rendering starts: its handles carry the cancel flag that the
  // production and the encoder both poll.
  auto handles = begin_export_session(state, project.id, folder, total);
  if (!handles.ok()) return Err{state_error(handles.error())};
  log::info(kTarget, "export start",
            {{"project_id", project.id},
             {"total_frames", total},
             {"format", format_text(config.format)},
             {"codec", codec_text(config.codec)},
             {"output", config.outputPath}});
  ProgressClock clock(app);
  Production production{app, project, collect_enabled_stack_items(items, 0), total, *handles, clock, {}, nullptr, {}};
  // keepFrames matters for runs that do not complete, because finish_completed removes the folder
  // on this route as well. GIF output goes through the folder whatever the flag says.
  const bool folder_mode = config.keepFrames || config.format == AnimationExportFormat::Gif;
  // Common end of both routes. The encoded file is already finished, so trouble with the session
  // or the folder does not turn the result into an error. The completed event goes out after the
  // clean-up.
  auto finish_completed = [&](const char* folder_warning) -> Status<AnimationExportError> {
    register_export_for_reveal(config.outputPath);
    auto taken = take_export_session(state);
    if (taken.ok()) remove_folder(*taken, folder_warning);
    clock.emit("completed", total, total, "Export completed!");
    return ok_unit;
  };

  if (folder_mode) {
    production.folder = folder;
    auto produced = produce_frames(production);
    if (!produced.ok()) {
      // Cancelling travels as an ordinary error text, so it has to be told apart from real render
      // errors here.
      if (produced.error() == kAnimationRenderCancelled) {
        log::info(kTarget, "render cancelled");
        return Err{cancelled_export_error(folder.string(), total)};
      }
      log::error(kTarget, "frame render failed", {{"error", produced.error()}});
      return Err{plain_export_error("render", produced.error())};
    }
    // The new status restarts the progress clock, so the encode's estimate does not include the
    // render time.
    clock.emit("encoding", 0, total, "Starting encode\u2026");
    FfmpegEncodeOutcome outcome = encode_frames_folder(app, folder, config, files, total, *handles);
    if (outcome.kind == FfmpegEncodeOutcome::Kind::Completed) {
      log::info(kTarget, "export complete");
      return finish_completed("failed to remove temp frames after successful export");
    }
    if (outcome.kind == FfmpegEncodeOutcome::Kind::Cancelled) {
      log::info(kTarget, "encode cancelled");
      return Err{cancelled_export_error(folder.string(), total)};
    }
    log::warn(kTarget, "encode failed; preserving frames for retry",
              {{"exit_code", outcome.failure.exit_code.value_or(-1)}});
    // The session is not taken here, so retry_encode_animation can find the folder and encode the
    // same PNG files again, also with other settings.
    return Err{encode_failure_error(std::move(outcome.failure), folder.string(), total)};
  }

  // Encoder and the sink that refers to it are locals of this function; they are used until
  // produce_frames returns and must not be moved into a narrower block.
  RawPipeEncoder encoder;
  encoder.config = &config;
  encoder.files = files;
  encoder.ffmpeg = resolve_bundled_sidecar("ffmpeg");
  encoder.total = total;
  encoder.handles = *handles;
  const FrameSink to_ffmpeg = [&](const RenderedPixels& frame) { return write_raw_frame(encoder, frame); };
  production.sink = &to_ffmpeg;
  auto produced = produce_frames(production);
  std::optional<FfmpegEncodeOutcome> outcome;
  // Waited for even when production failed: after a broken pipe, ffmpeg's own outcome says more
  // than the write error does.
  if (encoder.process) outcome = wait_ffmpeg_encode(std::move(*encoder.process));
  // No frame files exist on this route, so there is nothing to retry and both the session and its
  // folder go. The null warning keeps a failed removal quiet.
  auto drop_session = [&] {
    if (auto taken = take_export_session(state); taken.ok()) remove_folder(*taken, nullptr);
  };
  if (produced.ok()) {
    // The first successful write starts the process, so success without one means that the sink
    // was never called.
    if (!outcome) {
      drop_session();
      log::warn(kTarget, "raw-pipe encode failed");
      return Err{encode_failure_error(
          {"No frames were written to FFmpeg", "<raw-pipe encoder not started>", std::nullopt, {}, ""}, std::nullopt,
          total)};
    }
    if (outcome->kind == FfmpegEncodeOutcome::Kind::Completed) {
      log::info(kTarget, "raw-pipe export complete");
      return finish_completed("failed to remove temp directory after raw-pipe export");
    }
    drop_session();
    if (outcome->kind == FfmpegEncodeOutcome::Kind::Cancelled) {
      log::info(kTarget, "raw-pipe encode cancelled");
      return Err{cancelled_export_error(std::nullopt, total)};
    }
    log::warn(kTarget, "raw-pipe encode failed", {{"exit_code", outcome->failure.exit_code.value_or(-1)}});
    return Err{encode_failure_error(std::move(outcome->failure), std::nullopt, total)};
  }
  drop_session();
  // Tested before the encoder's state, so a cancelled render is reported as cancelled even if
  // ffmpeg failed as a result.
  if (produced.error() == kAnimationRenderCancelled) {
    log::info(kTarget, "raw-pipe render cancelled");
    return Err{cancelled_export_error(std::nullopt, total)};
  }
  if (encoder.failed) {
    // The process never started, so there is no outcome and the stored start failure supplies the
    // details.
    if (!outcome && encoder.start_failure)
      return Err{encode_failure_error(std::move(*encoder.start_failure), std::nullopt, total)};
    // A write can also fail because cancelling ended ffmpeg; the user then sees a cancelled
    // export, not a broken pipe.
    if (outcome && outcome->kind == FfmpegEncodeOutcome::Kind::Cancelled)
      return Err{cancelled_export_error(std::nullopt, total)};
    if (outcome && outcome->kind == FfmpegEncodeOutcome::Kind::Failed) {
      log::warn(kTarget, "raw-pipe encode failed", {{"exit_code", outcome->failure.exit_code.value_or(-1)}});
      return Err{encode_failure_error(std::move(outcome->failure), std::nullopt, total)};
    }
  }
  // Reached by render errors, and by a change of frame size when ffmpeg still completed the frames
  // it had received.
  log::error(kTarget, "raw-pipe frame render failed", {{"error", produced.error()}});
  return Err{plain_export_error("render", produced.error())};
}

// Encodes the PNG files of the last folder export again. The config may differ from the first run,
// while the project id, folder and frame count come from the session.
Status<AnimationExportError> retry_encode_animation(AppHandle& app, const AnimationExportConfig& config,
                                                    const ExportFiles& files) {
  if (auto s = check_export_resolution(config); !s.ok()) return s;
  auto& state = app.state().get<AnimationExportState>();
  // Copied, not taken, so the session is still there if this attempt fails too.
  auto session = copy_export_session(state);
  if (!session.ok()) return Err{state_error(session.error())};
  if (!*session) return Err{plain_export_error("io", "No rendered frames available for retry")};
  const ExportSessionCopy s = **session;
  std::error_code ec;
  // The session is dropped when its folder is gone, as it could not serve a later retry either.
  if (!fs::exists(s.frames_dir, ec)) {
    (void)take_export_session(state);
    return Err{plain_export_error("io", "Rendered frames directory no longer exists: " + s.frames_dir.string())};
  }
  // Begun again with the same folder and count, which gives this attempt its own handles from the
  // state.
  auto handles = begin_export_session(state, s.project_id, s.frames_dir, s.total_frames);
  if (!handles.ok()) return Err{state_error(handles.error())};
  log::info(kTarget, "encode retry start",
            {{"frames_dir", s.frames_dir.string()},
             {"total_frames", s.total_frames},
             {"format", format_text(config.format)},
             {"codec", codec_text(config.codec)}});
  ProgressClock clock(app);
  clock.emit("encoding", 0, s.total_frames, "Starting encode\u2026");
  FfmpegEncodeOutcome outcome = encode_frames_folder(app, s.frames_dir, config, files, s.total_frames, *handles);
  // Only now are the frames deleted. After a cancelled or failed attempt the folder and session
  // stay, and both errors carry the folder's path, so a further retry is possible.
  if (outcome.kind == FfmpegEncodeOutcome::Kind::Completed) {
    register_export_for_reveal(config.outputPath);
    if (auto taken = take_export_session(state); taken.ok())
      remove_folder(*taken, "failed to remove temp frames after retry");
    clock.emit("completed", s.total_frames, s.total_frames, "Export completed!");
    log::info(kTarget, "encode retry complete");
    return ok_unit;
  }
  if (outcome.kind == FfmpegEncodeOutcome::Kind::Cancelled) {
    log::info(kTarget, "encode retry cancelled");
    return Err{cancelled_export_error(s.frames_dir.string(), s.total_frames)};
  }
  log::warn(kTarget, "encode retry failed", {{"exit_code", outcome.failure.exit_code.value_or(-1)}});
  return Err{encode_failure_error(std::move(outcome.failure), s.frames_dir.string(), s.total_frames)};
}

}  // namespace qv
