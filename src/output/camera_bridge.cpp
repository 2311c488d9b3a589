#include "output/camera_bridge.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/matrix_shaper.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "output/camera_install.hpp"
#include "output/camera_letterbox.hpp"
#include "output/camera_sink.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTickInterval = std::chrono::nanoseconds(33'333'333);
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr char kNotInstalled[] = "Install and enable the quorvane camera extension first.";
constexpr char kStalled[] = "The camera stopped accepting frames. Stop and start it again.";
constexpr char kDisconnected[] = "Camera disconnected. Stop and start the virtual camera again.";

constexpr auto kCameraJoinWait = std::chrono::seconds(5);
constexpr std::string_view kCameraLog = "quorvane::realtime_output";
constexpr std::size_t kCameraSpareFrames = 2;

struct Frame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  bool display_p3 = false;
};

// Three threads meet here: publishers hand frames over, the conversion thread turns the newest
// into the sink's format, and the tick writes the newest converted picture. Each takes
// `frame_lock` only to swap a buffer, so no one scales or copies under it.
struct Bridge {
  // Start, stop and clear one at a time.
  std::mutex control;

  std::mutex frame_lock;
  std::condition_variable frame_waiting;  // a pending frame or the end, for the conversion thread
  std::unique_ptr<Frame> pending;         // the newest push, not yet converted
  std::vector<std::unique_ptr<Frame>> spares;
  std::vector<std::uint8_t> ready;  // the newest converted picture, while `has_ready`
  bool has_ready = false;
  // Fences a conversion or push that began before a stop or clear.
  std::uint64_t generation = 0;
  bool conversions_end = false;
  CameraPixelFormat pixels = CameraPixelFormat::Yuyv;  // the open sink's

  std::atomic<bool> running{false};

  // Held by every tick and by the feed's set-up and teardown.
  std::mutex feed_lock;
  std::condition_variable wake;
  bool quit = false;
  std::thread ticker, converter;
  std::unique_ptr<CameraSink> sink;
  std::vector<std::uint8_t> last;  // the picture in the sink's format, repeated while nothing new comes
  bool has_last = false;
  std::optional<Clock::time_point> stalled_since;

  // How many of the feed's two threads have not yet returned, for a bounded wait before joining.
  std::mutex threads_lock;
  std::condition_variable thread_ended;
  int live_threads = 0;

  std::mutex error_lock;
  std::optional<std::string> last_error;
};

Bridge& bridge() {
  static Bridge* b = new Bridge;  // never destroyed: a feed thread may outlive static teardown
  return *b;
}

void set_error(Bridge& b, std::optional<std::string> text) {
  std::lock_guard lock(b.error_lock);
  b.last_error = std::move(text);
}

// Consumers keep showing the last frame written, so an ended or cleared feed leaves black.
CameraWrite write_black(CameraSink& sink) { return sink.write(camera_black(sink.pixels())); }

// Under feed_lock.
void close_sink(Bridge& b) {
  if (b.sink) (void)write_black(*b.sink);
  b.sink.reset();
  b.has_last = false;
  b.last.clear();
  b.stalled_since.reset();
}

void drop_frames(Bridge& b) {
  std::lock_guard lock(b.frame_lock);
  ++b.generation;
  b.pending.reset();
  b.spares.clear();
  b.has_ready = false;
}

void thread_returned(Bridge& b) {
  std::lock_guard lock(b.threads_lock);
  --b.live_threads;
  b.thread_ended.notify_all();
}

// The conversion thread: the newest pending frame becomes the ready picture. A stop or clear
// during a conversion leaves its result unused.
void run_conversions(Bridge& b) {
  std::vector<std::uint8_t> picture, bgra;
  std::unique_lock lock(b.frame_lock);
  for (;;) {
    b.frame_waiting.wait(lock, [&] { return b.conversions_end || b.pending; });
    if (b.conversions_end) break;
    std::unique_ptr<Frame> frame = std::move(b.pending);
    const std::uint64_t generation = b.generation;
    const CameraPixelFormat pixels = b.pixels;
    lock.unlock();
    if (frame->display_p3) {
      static const image::MatrixShaper8 to_srgb(image::kDisplayP3Primaries, image::kSrgbPrimaries);
      to_srgb.apply(frame->rgba.data(), frame->rgba.data(), std::size_t{frame->width} * frame->height);
    }
    camera_picture(frame->rgba.data(), frame->width, frame->height, pixels, picture, bgra);
    lock.lock();
    if (generation != b.generation) continue;
    std::swap(b.ready, picture);
    b.has_ready = true;
    if (b.spares.size() < kCameraSpareFrames) b.spares.push_back(std::move(frame));
  }
  lock.unlock();
  thread_returned(b);
}

// Under feed_lock.
void tick(Bridge& b) {
  if (!b.running.load(std::memory_order_acquire) || !b.sink) return;
  {
    std::lock_guard lock(b.frame_lock);
    if (b.has_ready) {
      std::swap(b.last, b.ready);
      b.has_ready = false;
      b.has_last = true;
    }
  }
  if (!b.has_last) return;
  CameraWrite written = b.sink->write(b.last);
  if (written == CameraWrite::Written) {
    b.stalled_since.reset();
    return;
  }
  Clock::time_point now = Clock::now();
  if (!b.stalled_since) b.stalled_since = now;
  if (now - *b.stalled_since <= kStallLimit) return;
  set_error(b, kStalled);
  b.running.store(false, std::memory_order_release);
  drop_frames(b);
  close_sink(b);
}

void run_ticks(Bridge& b) {
  {
    std::unique_lock lock(b.feed_lock);
    Clock::time_point next = Clock::now();
    while (!b.quit && b.running.load(std::memory_order_acquire)) {
      tick(b);
      next += kTickInterval;
      // After a long hold-up the timer restarts from now instead of sending a burst.
      if (Clock::now() - next > kTickInterval * 3) next = Clock::now();
      b.wake.wait_until(lock, next, [&] { return b.quit; });
    }
  }
  thread_returned(b);
}

// Under control: the feed's threads gone (the tick may have ended itself on a stall).
void join_feed(Bridge& b) {
  {
    std::lock_guard lock(b.feed_lock);
    b.quit = true;
  }
  b.wake.notify_all();
  {
    std::lock_guard lock(b.frame_lock);
    b.conversions_end = true;
  }
  b.frame_waiting.notify_all();
  {
    std::unique_lock lock(b.threads_lock);
    if (!b.thread_ended.wait_for(lock, kCameraJoinWait, [&] { return b.live_threads == 0; }))
      log::warn(kCameraLog, "camera feed threads still running after 5 s; waiting for them");
  }
  if (b.ticker.joinable()) b.ticker.join();
  if (b.converter.joinable()) b.converter.join();
  std::lock_guard lock(b.feed_lock);
  b.quit = false;
  std::lock_guard frames(b.frame_lock);
  b.conversions_end = false;
}

std::string status_json(Bridge& b) {
  std::vector<std::string> nodes = selected_camera_devices()->matching_nodes();
  bool installed = nodes.size() == 1;
  std::string installation = camera_install_phase().value_or(installed ? "installed" : "notInstalled");
  std::optional<std::string> error;
  {
    std::lock_guard lock(b.error_lock);
    error = b.last_error;
  }
  std::string out = R"({"running":)";
  out += b.running.load(std::memory_order_acquire) ? "true" : "false";
  out += R"(,"installation":)";
  json::append_quoted(out, installation);
  out += R"(,"bundled":true,"error":)";
  if (error)
    json::append_quoted(out, *error);
  else
    out += "null";
  if (!installed) {
    out += R"(,"setupMessage":)";
    json::append_quoted(out, kCameraSetupHint);
  }
  out += "}";
  return out;
}

}  // namespace

}  // namespace qv

using qv::bridge;

extern "C" {

int quorvane_camera_start(void) {
  qv::Bridge& b = bridge();
  std::lock_guard control(b.control);
  if (b.running.load(std::memory_order_acquire)) return 1;
  qv::join_feed(b);
  qv::set_error(b, std::nullopt);
  auto devices = qv::selected_camera_devices();
  std::vector<std::string> nodes = devices->matching_nodes();
  // Two nodes with our card name leave no way to tell which one consumers read.
  if (nodes.size() != 1) {
    qv::set_error(b, qv::kNotInstalled);
    return 0;
  }
  auto sink = devices->open(nodes.front(), qv::CameraFormat{});
  if (!sink.ok()) {
    qv::set_error(b, sink.error());
    return 0;
  }
  {
    std::lock_guard lock(b.feed_lock);
    b.sink = std::move(*sink);
    b.has_last = false;
    b.stalled_since.reset();
    std::lock_guard frames(b.frame_lock);
    b.pixels = b.sink->pixels();
    b.running.store(true, std::memory_order_release);
  }
  {
    std::lock_guard lock(b.threads_lock);
    b.live_threads = 2;
  }
  b.converter = std::thread([&b] { qv::run_conversions(b); });
  b.ticker = std::thread([&b] { qv::run_ticks(b); });
  return 1;
}

void quorvane_camera_push(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int display_p3) {
  qv::Bridge& b = bridge();
  if (!b.running.load(std::memory_order_acquire)) return;
  std::unique_ptr<qv::Frame> frame;
  std::uint64_t generation;
  {
    std::lock_guard lock(b.frame_lock);
    if (!b.running.load(std::memory_order_acquire)) return;
    generation = b.generation;
    if (!b.spares.empty()) {
      frame = std::move(b.spares.back());
      b.spares.pop_back();
    }
  }
  // The copy is the publisher's only cost, made outside the lock.
  if (!frame) frame = std::make_unique<qv::Frame>();
  frame->rgba.assign(rgba, rgba + std::size_t{width} * height * 4);
  frame->width = width;
  frame->height = height;
  frame->display_p3 = display_p3 == 1;
  {
    std::lock_guard lock(b.frame_lock);
    // A stop or clear since the copy began: this frame came before it.
    if (generation != b.generation || !b.running.load(std::memory_order_acquire)) return;
    std::swap(b.pending, frame);
    if (frame && b.spares.size() < qv::kCameraSpareFrames) b.spares.push_back(std::move(frame));
  }
  b.frame_waiting.notify_one();
}

void quorvane_camera_stop(void) {
  qv::Bridge& b = bridge();
  std::lock_guard control(b.control);
  b.running.store(false, std::memory_order_release);
  qv::drop_frames(b);
  qv::join_feed(b);
  std::lock_guard lock(b.feed_lock);
  qv::close_sink(b);
}

void quorvane_camera_clear(void) {
  qv::Bridge& b = bridge();
  std::lock_guard control(b.control);
  qv::drop_frames(b);
  std::lock_guard lock(b.feed_lock);
  if (!b.running.load(std::memory_order_acquire) || !b.sink) return;
  if (qv::write_black(*b.sink) != qv::CameraWrite::Failed) {
    b.has_last = false;
    return;
  }
  // The device went away: the feed cannot go on from a fresh picture.
  qv::set_error(b, qv::kDisconnected);
  b.running.store(false, std::memory_order_release);
  b.sink.reset();
  qv::close_sink(b);
}

void quorvane_camera_install(int remove) {
  (void)qv::request_camera_install(remove != 0, [](std::optional<std::string> error) {
    qv::set_error(bridge(), std::move(error));
  });
}

char* quorvane_camera_status(void) { return strdup(qv::status_json(bridge()).c_str()); }
}
