#include "live/live_video_capture.hpp"

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "image/color_convert.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "live/desktop_capture.hpp"
#include "logging/logging.hpp"
#include "utils/flagged_thread.hpp"

namespace qv {

namespace {

// Capture threads are joined, never detached: each ends once its session is gone, and the
// editor's window going joins them before the process tears down what they use.
struct CaptureThreads {
  std::mutex lock;
  std::vector<FlaggedThread> threads;
};
CaptureThreads& capture_threads() {
  static auto* threads = new CaptureThreads;  // never destroyed: a joinable thread must not be
  return *threads;
}

bool session_exists(LiveVideoState& state, const std::string& id) {
  auto sessions = state.sessions->lock_ignoring_poison();
  return sessions->contains(id);
}

// A failed frame is kept in the session (error set, no frame) and told once; the thread ends.
void fail_session(LiveVideoState& state, const std::string& id, const std::string& text,
                  const LiveVideoNoticeSink& notify) {
  {
    auto sessions = state.sessions->lock_ignoring_poison();
    auto it = sessions->find(id);
    if (it == sessions->end()) return;
    it->second.error = text;
    it->second.latest.reset();
  }
  if (auto notice = snapshot_live_video_session(state, id)) (void)notify(live_video_notice_json(*notice));
}

Result<Bytes> fitted_frame(CapturedImage image, const DesktopCaptureSettings& s, std::uint32_t& width,
                           std::uint32_t& height) {
  const auto [w, h] = fit_capture_size(image.width, image.height, s.max_width, s.max_height);
  width = w;
  height = h;
  Bytes pixels = (w == image.width && h == image.height)
                     ? std::move(image.pixels)
                     : resize_rgba_triangle(image.pixels, image.width, image.height, w, h);
  if (s.display_p3 &&
      !image::convert_rgba_color_space(pixels, CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3).ok())
    return Err{std::string("Could not initialize live video color conversion.")};
  return pixels;
}

void run_desktop_capture_worker(LiveVideoState state, std::string id, DesktopCaptureSettings settings,
                                LiveVideoNoticeSink notify, std::shared_ptr<std::promise<Status<>>> started) {
  auto capturer = DesktopCapturer::open(settings.kind, settings.source_id);
  if (!capturer.ok()) {
    started->set_value(Err{capturer.error()});
    return;
  }
  started->set_value(ok_unit);
  started.reset();
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(settings.fps, 1)));
  // Paced to absolute times, so a late frame is made up rather than slowing the rate; after a
  // stall of several frames the schedule starts afresh instead of bursting.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    if (!session_exists(state, id)) return;
    auto image = (*capturer)->capture();
    if (!image.ok()) return fail_session(state, id, image.error(), notify);
    std::uint32_t width = 0, height = 0;
    auto pixels = fitted_frame(std::move(*image), settings, width, height);
    if (!pixels.ok()) return fail_session(state, id, pixels.error(), notify);
    if (auto stored = store_live_video_frame(state, id, width, height, std::move(*pixels)); !stored.ok()) {
      // A session stopped meanwhile ends the thread without a further notice.
      if (!session_exists(state, id)) return;
      return fail_session(state, id, stored.error(), notify);
    }
    if (auto notice = snapshot_live_video_session(state, id); notice && !notify(live_video_notice_json(*notice))) {
      remove_live_video_session(state, id);
      return;
    }
    due += interval;
    if (const auto now = std::chrono::steady_clock::now(); now > due + 4 * interval) due = now;
    std::this_thread::sleep_until(due);
  }
}

}  // namespace

// Written by hand: the page reads the keys in this order, and a JSON object sorts its keys.
std::string live_video_notice_json(const LiveVideoFrameNotice& n) {
  const auto text = [](const std::string& s) { return json::write_compact(json::Value(s)); };
  return R"({"sessionId":)" + text(n.session_id) + R"(,"width":)" + std::to_string(n.width) + R"(,"height":)" +
         std::to_string(n.height) + R"(,"sequence":)" + std::to_string(n.sequence) + R"(,"error":)" +
         (n.error ? text(*n.error) : std::string("null")) + "}";
}

Result<std::string> start_desktop_capture(LiveVideoState& state, const DesktopCaptureSettings& settings,
                                          LiveVideoNoticeSink notify, std::chrono::milliseconds start_limit) {
  auto id = open_live_video_session(state);
  if (!id.ok()) return id;
  auto started = std::make_shared<std::promise<Status<>>>();
  auto report = started->get_future();
  join_desktop_capture_threads(std::nullopt);
  try {
    auto worker = FlaggedThread::start([state, id = *id, settings, notify = std::move(notify), started]() mutable {
      run_desktop_capture_worker(state, id, settings, std::move(notify), std::move(started));
    });
    pthread_setname_np(worker.thread.native_handle(), "live-video-cap");
    std::lock_guard l(capture_threads().lock);
    capture_threads().threads.push_back(std::move(worker));
  } catch (const std::system_error& e) {
    remove_live_video_session(state, *id);
    return Err{std::string(e.what())};
  }
  started.reset();
  // Bounded: a source that never answers must not hold the command (the thread, once it gets
  // there, finds its session gone and ends).
  if (report.wait_for(start_limit) != std::future_status::ready) {
    remove_live_video_session(state, *id);
    return Err{std::string("Desktop capture did not start in time.")};
  }
  Status<> result = Err{std::string("Desktop capture worker stopped during initialization.")};
  try {
    result = report.get();
  } catch (const std::future_error&) {
  }
  if (!result.ok()) {
    remove_live_video_session(state, *id);
    return Err{result.error()};
  }
  return id;
}

void join_desktop_capture_threads(std::optional<std::chrono::steady_clock::duration> wait_for_running) {
  std::vector<FlaggedThread> ending;
  {
    auto& all = capture_threads();
    std::lock_guard l(all.lock);
    for (auto it = all.threads.begin(); it != all.threads.end();) {
      if (wait_for_running || it->finished()) {
        ending.push_back(std::move(*it));
        it = all.threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait_for_running.value_or(std::chrono::seconds(0));
  for (auto& t : ending)
    t.join_by(deadline, [] {
      log::error("quorvane::live_video", "a desktop capture thread outlived its shut-down wait; joining it regardless");
    });
}

}  // namespace qv
