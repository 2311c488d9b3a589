// The camera feed's tick jitter: 10 s of the bridge's 30 Hz writes into a sink that converts
// to YUYV as the device's does and notes when each write came, while a 1280x720 frame is
// pushed every 33 ms (so ticks also scale). Prints writes, and the p50/p95/max of how far each
// interval strays from 33.3 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "output/camera_bridge.hpp"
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
  qv::CameraWrite write(std::span<const std::uint8_t> bgra) override {
    qv::bgra_to_yuyv(bgra, qv::kCameraWidth, qv::kCameraHeight, yuyv_);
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

int main() {
  auto devices = std::make_shared<TimedDevices>();
  qv::select_camera_devices(devices);
  if (!quorvane_camera_start()) {
    std::printf("camera did not start\n");
    return 1;
  }
  std::vector<std::uint8_t> frame(std::size_t{1280} * 720 * 4, 200);
  auto end = Clock::now() + std::chrono::seconds(10);
  for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(33)) {
    quorvane_camera_push(frame.data(), 1280, 720, 0);
    std::this_thread::sleep_until(next);
  }
  quorvane_camera_stop();
  qv::select_camera_devices(nullptr);
  std::vector<double> off;
  {
    std::lock_guard g(devices->log.lock);
    const auto& at = devices->log.at;
    for (std::size_t i = 1; i + 1 < at.size(); ++i)  // the last write is the black one on stop
      off.push_back(std::abs(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count() - 1000.0 / 30));
    std::printf("writes %zu", at.size());
  }
  std::sort(off.begin(), off.end());
  auto rank = [&](double p) { return off[std::min(off.size() - 1, std::size_t(std::ceil(off.size() * p)) - 1)]; };
  std::printf("  interval off the 33.3 ms grid p50 %.2f p95 %.2f max %.2f ms\n", rank(0.5), rank(0.95), off.back());
  return 0;
}
