/*
 * Works out the bytes in a camera frame and picks the devices to use: the selected ones, else the
 * test camera, else the loopback nodes. The mutex guards the selection; the fallback is looked up
 * afresh on each call.
 */
#include "output/camera_sink.hpp"

#include <mutex>

namespace qv {

namespace {

std::mutex g_devices_mutex;
std::shared_ptr<CameraDevices> g_devices;

}  // namespace

std::size_t camera_frame_bytes(const CameraFormat& format) {
  std::size_t per_pixel = format.pixels == CameraPixelFormat::Yuyv ? 2 : 4;
  return std::size_t{format.width} * format.height * per_pixel;
}

void select_camera_devices(std::shared_ptr<CameraDevices> devices) {
  std::lock_guard lock(g_devices_mutex);
  g_devices = std::move(devices);
}

std::shared_ptr<CameraDevices> selected_camera_devices() {
  std::lock_guard lock(g_devices_mutex);
  if (g_devices) return g_devices;
  auto test = test_camera_devices();
  return test ? test : loopback_camera_devices();
}

}  // namespace qv
