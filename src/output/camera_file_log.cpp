// A camera for end-to-end tests of the whole editor, where no loopback module can be loaded:
// with QUORVANE_TEST_CAMERA_LOG set to a file, the bridge finds one node of ours and every write
// appends a line "<steady ms> <yuyv|bgra> <bytes> <black|picture>" to that file (cheap enough to
// keep the camera's 30 a second); writes 0, 15 and 30 are kept beside it as <file>.<n>.raw, as a
// consumer would have read them.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "output/camera_sink.hpp"

namespace qv {

namespace {

constexpr int kKeptFrames = 3, kKeepEvery = 15;

// Black as the format writes it: Y 16 and Cb, Cr 128 in YUYV; B, G, R 0 in BGRA.
bool is_black(std::span<const std::uint8_t> bytes, CameraPixelFormat pixels) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t want = pixels == CameraPixelFormat::Yuyv ? (i % 2 ? 128 : 16) : (i % 4 == 3 ? bytes[i] : 0);
    if (bytes[i] != want) return false;
  }
  return true;
}

class FileLogCamera;

class FileLogSink final : public CameraSink {
 public:
  FileLogSink(FileLogCamera& camera, const CameraFormat& format) : camera_(camera), format_(format) {}
  CameraPixelFormat pixels() const override { return format_.pixels; }
  CameraWrite write(std::span<const std::uint8_t> frame) override;

 private:
  FileLogCamera& camera_;
  CameraFormat format_;
};

class FileLogCamera final : public CameraDevices {
 public:
  explicit FileLogCamera(std::string path) : path_(std::move(path)) {}

  std::vector<std::string> matching_nodes() override { return {"/dev/video-test"}; }

  Result<std::unique_ptr<CameraSink>> open(const std::string&, const CameraFormat& format) override {
    return std::unique_ptr<CameraSink>(std::make_unique<FileLogSink>(*this, format));
  }

  CameraWrite record(std::span<const std::uint8_t> bytes, CameraPixelFormat pixels) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::lock_guard lock(mutex_);
    std::ofstream log(path_, std::ios::app);
    log << ms.count() << (pixels == CameraPixelFormat::Yuyv ? " yuyv " : " bgra ") << bytes.size()
        << (is_black(bytes, pixels) ? " black\n" : " picture\n");
    if (writes_++ % kKeepEvery == 0 && kept_ < kKeptFrames) {
      std::ofstream frame(path_ + "." + std::to_string(kept_++) + ".raw", std::ios::binary | std::ios::trunc);
      frame.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return log ? CameraWrite::Written : CameraWrite::Failed;
  }

 private:
  std::mutex mutex_;
  std::string path_;
  int kept_ = 0, writes_ = 0;
};

CameraWrite FileLogSink::write(std::span<const std::uint8_t> frame) { return camera_.record(frame, format_.pixels); }

}  // namespace

std::shared_ptr<CameraDevices> test_camera_devices() {
  static const std::shared_ptr<CameraDevices> devices = []() -> std::shared_ptr<CameraDevices> {
    const char* path = std::getenv("QUORVANE_TEST_CAMERA_LOG");
    if (!path || !*path) return nullptr;
    return std::make_shared<FileLogCamera>(path);
  }();
  return devices;
}

}  // namespace qv
