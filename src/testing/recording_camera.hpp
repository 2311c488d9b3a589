// A camera device for tests: records every write the bridge makes (when, in which format, how
// many bytes, their SHA-256, and whether the device took it), keeps the first frames as written,
// and plays the device's failures: a consumer that stops reading, a device that disappears,
// no device and two devices with our card name.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "output/camera_sink.hpp"

namespace qv::testing {

struct CameraWriteRecord {
  std::chrono::steady_clock::time_point at;
  CameraPixelFormat format;
  std::size_t size = 0;
  std::string sha256;  // lower-case hex of the bytes written
  CameraWrite outcome = CameraWrite::Written;
};

enum class RecordingCameraMode { Accepting, Stalled, Vanished, NoNode, TwoNodes };

class RecordingCamera final : public CameraDevices {
 public:
  explicit RecordingCamera(std::size_t kept_frames = 3) : kept_frames_(kept_frames) {}

  void set_mode(RecordingCameraMode mode);
  void set_format(CameraPixelFormat pixels);
  std::vector<CameraWriteRecord> writes() const;
  std::vector<std::vector<std::uint8_t>> first_frames() const;
  // The bytes of the most recent write.
  std::vector<std::uint8_t> last_frame() const;

  std::vector<std::string> matching_nodes() override;
  Result<std::unique_ptr<CameraSink>> open(const std::string& node, const CameraFormat& format) override;

  CameraWrite record(std::span<const std::uint8_t> frame, const CameraFormat& format);

 private:
  mutable std::mutex mutex_;
  std::size_t kept_frames_;
  RecordingCameraMode mode_ = RecordingCameraMode::Accepting;
  CameraPixelFormat pixels_ = CameraPixelFormat::Yuyv;
  std::vector<CameraWriteRecord> writes_;
  std::vector<std::vector<std::uint8_t>> first_frames_;
  std::vector<std::uint8_t> last_frame_;
};

}  // namespace qv::testing
