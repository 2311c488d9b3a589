// The camera feed's tick jitter: 10 s of the bridge's 30 Hz writes into a sink that copies
// each YUYV picture as a device write does and notes when each write came, while a frame
// (1280x720, or WIDTH HEIGHT from the command line) is pushed every 33 ms, so the bridge's
// conversion thread runs beside the tick. Paired, interleaved, with a plain thread that sleeps
// to the same 30 Hz grid and does the same work each tick (the copy) while the caller converts
// the same frame every 33 ms: what a timed sleep gives on this machine. Prints writes, and the
// p50/p95/max of how far each interval strays from 33.3 ms, for three rounds of each, and what
// each push costs its caller. Run pinned to one core to see the threads share it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "output/camera_bridge.hpp"
#include "output/camera_letterbox.hpp"
#include "output/camera_sink.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct TickLog {
  std::mutex lock;
  std::vector<Clock::time_point> at;
};

class TimedSink : public qv::CameraSink {
 public:
  explicit TimedSink(TickLog& log) : log_(log) {}
  qv::CameraPixelFormat pixels() const override { return qv::CameraPixelFormat::Yuyv; }
  qv::CameraWrite write(std::span<const std::uint8_t> yuyv) override {
    std::copy(yuyv.begin(), yuyv.end(), yuyv_.begin());  // what a device write costs
    std::lock_guard g(log_.lock);
    log_.at.push_back(Clock::now());
    return qv::CameraWrite::Written;
  }

 private:
  TickLog& log_;
  std::vector<std::uint8_t> yuyv_ = std::vector<std::uint8_t>(std::size_t{qv::kCameraWidth} * qv::kCameraHeight * 2);
};

class TimedDevices : public qv::CameraDevices {
 public:
  TickLog log;
  std::vector<std::string> matching_nodes() override { return {"/dev/video-bench"}; }
  qv::Result<std::unique_ptr<qv::CameraSink>> open(const std::string&, const qv::CameraFormat&) override {
    return std::unique_ptr<qv::CameraSink>(std::make_unique<TimedSink>(log));
  }
};

}  // namespace

std::vector<double> offsets(const std::vector<Clock::time_point>& at, std::size_t skip_last) {
  std::vector<double> off;
  for (std::size_t i = 1; i + skip_last < at.size(); ++i)
    off.push_back(std::abs(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count() - 1000.0 / 30));
  std::sort(off.begin(), off.end());
  return off;
}

void report(const char* who, std::size_t writes, const std::vector<double>& off) {
  auto rank = [&](double p) { return off[std::min(off.size() - 1, std::size_t(std::ceil(off.size() * p)) - 1)]; };
  std::printf("%-14s writes %zu  interval off the 33.3 ms grid p50 %.2f p95 %.2f max %.2f ms\n", who, writes,
              rank(0.5), rank(0.95), off.back());
}

std::uint32_t g_width = 1280, g_height = 720;
std::vector<std::uint8_t> g_frame;

bool camera_round() {
  auto devices = std::make_shared<TimedDevices>();
  qv::select_camera_devices(devices);
  if (!quorvane_camera_start()) {
    std::printf("camera did not start\n");
    return false;
  }
  auto end = Clock::now() + std::chrono::seconds(10);
  std::vector<double> push_ms;
  for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(33)) {
    auto t0 = Clock::now();
    quorvane_camera_push(g_frame.data(), g_width, g_height, 0);
    push_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_until(next);
  }
  std::sort(push_ms.begin(), push_ms.end());
  std::printf("camera push   p50 %.2f p95 %.2f ms (the publisher's cost)\n", push_ms[push_ms.size() / 2],
              push_ms[push_ms.size() * 95 / 100]);
  quorvane_camera_stop();
  qv::select_camera_devices(nullptr);
  std::lock_guard g(devices->log.lock);
  report("camera", devices->log.at.size(), offsets(devices->log.at, 1));  // the last write is the black one
  return true;
}

void plain_round() {
  std::vector<std::uint8_t> picture, bgra, device(std::size_t{qv::kCameraWidth} * qv::kCameraHeight * 2);
  qv::camera_picture(g_frame.data(), g_width, g_height, qv::CameraPixelFormat::Yuyv, picture, bgra);
  std::vector<Clock::time_point> at;
  const auto period = std::chrono::nanoseconds(1'000'000'000 / 30);
  const auto start = Clock::now();
  std::atomic<bool> converting{true};
  std::thread converter([&] {
    std::vector<std::uint8_t> out, scratch;
    for (auto next = Clock::now(); converting; next += std::chrono::milliseconds(33)) {
      qv::camera_picture(g_frame.data(), g_width, g_height, qv::CameraPixelFormat::Yuyv, out, scratch);
      std::this_thread::sleep_until(next);
    }
  });
  for (auto next = start; next < start + std::chrono::seconds(10); next += period) {
    std::this_thread::sleep_until(next);
    std::copy(picture.begin(), picture.end(), device.begin());
    at.push_back(Clock::now());
  }
  converting = false;
  converter.join();
  report("plain sleeper", at.size(), offsets(at, 0));
}

int main(int argc, char** argv) {
  if (argc == 3) {
    g_width = static_cast<std::uint32_t>(std::atoi(argv[1]));
    g_height = static_cast<std::uint32_t>(std::atoi(argv[2]));
  }
  g_frame.assign(std::size_t{g_width} * g_height * 4, 200);
  for (int round = 0; round < 3; ++round) {
    if (!camera_round()) return 1;
    std::thread(plain_round).join();
  }
  return 0;
}
