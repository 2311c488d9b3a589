/*
 * Plays a camera device in memory: open() yields a sink that passes each frame back to the camera,
 * which records it and answers with the outcome its current mode calls for. One mutex guards the
 * mode, format and records, so the mode can be switched while another thread writes.
 */
#include "testing/recording_camera.hpp"

#include <array>

#include "utils/digest.hpp"

namespace qv::testing {

namespace {

// Holds a reference, so the camera must outlive its sinks. The format is fixed at opening; a later
// set_format() affects only sinks opened after it.
class RecordingSink final : public CameraSink {
 public:
  RecordingSink(RecordingCamera& camera, CameraFormat format) : camera_(camera), format_(format) {}
  CameraPixelFormat pixels() const override { return format_.pixels; }
  CameraWrite write(std::span<const std::uint8_t> frame) override { return camera_.record(frame, format_); }

 private:
  RecordingCamera& camera_;
  CameraFormat format_;
};

}  // namespace

void RecordingCamera::set_mode(RecordingCameraMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void RecordingCamera::set_format(CameraPixelFormat pixels) {
  std::lock_guard lock(mutex_);
  pixels_ = pixels;
}

std::vector<CameraWriteRecord> RecordingCamera::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::vector<std::uint8_t>> RecordingCamera::first_frames() const {
  std::lock_guard lock(mutex_);
  return first_frames_;
}

std::vector<std::uint8_t> RecordingCamera::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_frame_;
}

std::vector<std::string> RecordingCamera::matching_nodes() {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case RecordingCameraMode::NoNode:
    case RecordingCameraMode::Vanished: return {};
    case RecordingCameraMode::TwoNodes: return {"/dev/video4", "/dev/video5"};
    default: return {"/dev/video4"};
  }
}

Result<std::unique_ptr<CameraSink>> RecordingCamera::open(const std::string&, const CameraFormat& format) {
  std::lock_guard lock(mutex_);
  if (mode_ == RecordingCameraMode::Vanished) return Err{"Could not open the quorvane camera input queue."};
  CameraFormat chosen = format;
  // The camera's own pixel format replaces the requested one, so a writer must ask the sink's
  // pixels().
  chosen.pixels = pixels_;
  return std::unique_ptr<CameraSink>(std::make_unique<RecordingSink>(*this, chosen));
}

CameraWrite RecordingCamera::record(std::span<const std::uint8_t> frame, const CameraFormat& format) {
  std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
  CameraWriteRecord r{std::chrono::steady_clock::now(), format.pixels, bytes.size(), sha256_hex(bytes)};
  std::lock_guard lock(mutex_);
  // The mode is read at each write, so an open sink starts failing once the mode changes. Refused
  // frames are recorded too.
  if (mode_ == RecordingCameraMode::Stalled) r.outcome = CameraWrite::WouldBlock;
  if (mode_ == RecordingCameraMode::Vanished) r.outcome = CameraWrite::Failed;
  writes_.push_back(r);
  if (first_frames_.size() < kept_frames_) first_frames_.push_back(bytes);
  last_frame_ = std::move(bytes);
  return r.outcome;
}

}  // namespace qv::testing
