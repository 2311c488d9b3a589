#include "output/camera_sink.hpp"

#include <cmath>
#include <mutex>

namespace qv {

namespace {

std::mutex g_devices_mutex;
std::shared_ptr<CameraDevices> g_devices;

// BT.709 limited range in 16-bit fixed point.
constexpr int kFix = 1 << 16;
constexpr int fixed(double v) { return static_cast<int>(v * kFix + (v < 0 ? -0.5 : 0.5)); }
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr int kYr = fixed(219.0 / 255.0 * kKr), kYg = fixed(219.0 / 255.0 * kKg), kYb = fixed(219.0 / 255.0 * kKb);
constexpr double kCbScale = 224.0 / 255.0 / (2.0 * (1.0 - kKb)), kCrScale = 224.0 / 255.0 / (2.0 * (1.0 - kKr));
constexpr int kUr = fixed(-kKr * kCbScale), kUg = fixed(-kKg * kCbScale), kUb = fixed((1.0 - kKb) * kCbScale);
constexpr int kVr = fixed((1.0 - kKr) * kCrScale), kVg = fixed(-kKg * kCrScale), kVb = fixed(-kKb * kCrScale);

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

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

void bgra_to_yuyv(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> yuyv) {
  std::size_t pairs = std::size_t{width} / 2 * height;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t* p = bgra.data() + i * 8;
    int b0 = p[0], g0 = p[1], r0 = p[2], b1 = p[4], g1 = p[5], r1 = p[6];
    int y0 = (kYr * r0 + kYg * g0 + kYb * b0 + kFix / 2) / kFix + 16;
    int y1 = (kYr * r1 + kYg * g1 + kYb * b1 + kFix / 2) / kFix + 16;
    int r = r0 + r1, g = g0 + g1, b = b0 + b1;  // twice the pair's mean
    int u = (kUr * r + kUg * g + kUb * b + 257 * kFix) / (2 * kFix);
    int v = (kVr * r + kVg * g + kVb * b + 257 * kFix) / (2 * kFix);
    std::uint8_t* out = yuyv.data() + i * 4;
    out[0] = clamp_byte(y0);
    out[1] = clamp_byte(u);
    out[2] = clamp_byte(y1);
    out[3] = clamp_byte(v);
  }
}

}  // namespace qv
