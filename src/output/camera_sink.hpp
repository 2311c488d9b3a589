// Where the camera bridge's frames go: a camera device found by its card name, opened at one
// size and rate, written one whole frame at a time in the sink's own pixel format (the bridge
// converts before the tick, so a write costs only the copy to the device).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv {

inline constexpr std::uint32_t kCameraWidth = 1920, kCameraHeight = 1080, kCameraFps = 30;
inline constexpr std::string_view kCameraCardName = "quorvane Virtual Camera";
inline constexpr std::string_view kCameraSetupHint =
    R"(pkexec modprobe v4l2loopback exclusive_caps=1 card_label="quorvane Virtual Camera")";

enum class CameraPixelFormat : std::uint8_t { Yuyv, Bgra };

struct CameraFormat {
  std::uint32_t width = kCameraWidth, height = kCameraHeight, fps = kCameraFps;
  CameraPixelFormat pixels = CameraPixelFormat::Yuyv;
};

std::size_t camera_frame_bytes(const CameraFormat& format);

enum class CameraWrite : std::uint8_t { Written, WouldBlock, Failed };

class CameraSink {
 public:
  virtual ~CameraSink() = default;
  virtual CameraPixelFormat pixels() const = 0;
  // One frame of the opened size in `pixels()`.
  virtual CameraWrite write(std::span<const std::uint8_t> frame) = 0;
};

// The camera devices of the machine. Neither call may block: start runs under the Canvas
// Output lock.
class CameraDevices {
 public:
  virtual ~CameraDevices() = default;
  // The nodes whose card is ours.
  virtual std::vector<std::string> matching_nodes() = 0;
  // Fails with the text the status shows.
  virtual Result<std::unique_ptr<CameraSink>> open(const std::string& node, const CameraFormat& format) = 0;
};

// The v4l2loopback nodes under /dev.
std::shared_ptr<CameraDevices> loopback_camera_devices();
// Replaces the devices the bridge uses (nullptr: back to the loopback nodes); tests select a
// recording stand-in. Takes effect at the next start.
void select_camera_devices(std::shared_ptr<CameraDevices> devices);
std::shared_ptr<CameraDevices> selected_camera_devices();
// The file-logging camera of end-to-end tests, when QUORVANE_TEST_CAMERA_LOG names a file; else null.
std::shared_ptr<CameraDevices> test_camera_devices();

}  // namespace qv
