#include "output/camera_bridge.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/matrix_shaper.hpp"
#include "json/writer.hpp"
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

struct Frame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  bool display_p3 = false;
};

struct Bridge {
  // Start, stop and clear one at a time.
  std::mutex control;

  // The newest pushed frame and a buffer for the next push; `generation` fences a tick that
  // took a frame before a stop or clear.
  std::mutex frame_lock;
  std::optional<Frame> pending;
  std::vector<std::uint8_t> spare;
  std::uint64_t generation = 0;

  std::atomic<bool> running{false};

  // Held by every tick and by the feed's set-up and teardown.
  std::mutex feed_lock;
  std::condition_variable wake;
  bool quit = false;
  std::thread ticker;
  std::unique_ptr<CameraSink> sink;
  std::vector<std::uint8_t> last;  // BGRA at the camera's size, repeated while nothing new comes
  bool has_last = false;
  std::optional<Clock::time_point> stalled_since;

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

// The frame as the camera's picture, in BGRA.
void letterbox(Frame& frame, std::vector<std::uint8_t>& out) {
  if (frame.display_p3) {
    static const image::MatrixShaper8 to_srgb(image::kDisplayP3Primaries, image::kSrgbPrimaries);
    to_srgb.apply(frame.rgba.data(), frame.rgba.data(), std::size_t{frame.width} * frame.height);
  }
  letterbox_for_camera(frame.rgba.data(), frame.width, frame.height, out);
}

// Consumers keep showing the last frame written, so an ended or cleared feed leaves black.
CameraWrite write_black(CameraSink& sink) {
  std::vector<std::uint8_t> black(std::size_t{kCameraWidth} * kCameraHeight * 4, 0);
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  return sink.write(black);
}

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
  b.spare.clear();
  b.spare.shrink_to_fit();
}

// Under feed_lock.
void tick(Bridge& b) {
  if (!b.running.load(std::memory_order_acquire) || !b.sink) return;
  std::optional<Frame> frame;
  std::uint64_t generation;
  {
    std::lock_guard lock(b.frame_lock);
    frame = std::exchange(b.pending, std::nullopt);
    generation = b.generation;
  }
  if (frame) {
    std::vector<std::uint8_t> picture;
    letterbox(*frame, picture);
    std::lock_guard lock(b.frame_lock);
    if (generation != b.generation || !b.running.load(std::memory_order_acquire)) return;
    b.spare = std::move(frame->rgba);
    b.last = std::move(picture);
    b.has_last = true;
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

// Under control: the feed's thread gone (it may have ended itself on a stall).
void join_ticker(Bridge& b) {
  {
    std::lock_guard lock(b.feed_lock);
    b.quit = true;
  }
  b.wake.notify_all();
  if (b.ticker.joinable()) b.ticker.join();
  std::lock_guard lock(b.feed_lock);
  b.quit = false;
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
  qv::join_ticker(b);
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
    b.running.store(true, std::memory_order_release);
  }
  b.ticker = std::thread([&b] { qv::run_ticks(b); });
  return 1;
}

void quorvane_camera_push(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int display_p3) {
  qv::Bridge& b = bridge();
  if (!b.running.load(std::memory_order_acquire)) return;
  std::lock_guard lock(b.frame_lock);
  if (!b.running.load(std::memory_order_acquire)) return;
  std::size_t length = std::size_t{width} * height * 4;
  if (!b.pending) {
    b.pending.emplace();
    b.pending->rgba = std::move(b.spare);
  }
  b.pending->rgba.assign(rgba, rgba + length);
  b.pending->width = width;
  b.pending->height = height;
  b.pending->display_p3 = display_p3 == 1;
}

void quorvane_camera_stop(void) {
  qv::Bridge& b = bridge();
  std::lock_guard control(b.control);
  b.running.store(false, std::memory_order_release);
  qv::drop_frames(b);
  qv::join_ticker(b);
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
