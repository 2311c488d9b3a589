// The camera's picture scaling, one core: the float version it replaced against the current
// one, interleaved on the same frames, medians of 15 rounds; also the largest difference
// between them (it must stay within one level), and the whole conversion the bridge's thread
// makes of a frame (scaling and YUYV). Prints one line per source size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "output/camera_letterbox.hpp"
#include "output/camera_sink.hpp"

namespace {

using qv::kCameraHeight;
using qv::kCameraWidth;

// The float version, kept here only to pair against.
void float_letterbox(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  // Start from opaque black; the picture is then drawn over the middle and whatever it leaves
  // uncovered forms the bars.
  out.assign(std::size_t{kCameraWidth} * kCameraHeight * 4, 0);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  double w = width, h = height;
  // The smaller ratio lets the whole source fit. For a 64x48 source in a 1280x720 picture the
  // ratios are 20 and 15; 15 gives 960x720, with bars of 160 columns on either side.
  double s = std::min(kCameraWidth / w, kCameraHeight / h);
  double ox = (kCameraWidth - w * s) / 2, oy = (kCameraHeight - h * s) / 2;
  auto x0 = static_cast<std::uint32_t>(std::lround(ox)), x1 = static_cast<std::uint32_t>(std::lround(ox + w * s));
  auto y0 = static_cast<std::uint32_t>(std::lround(oy)), y1 = static_cast<std::uint32_t>(std::lround(oy + h * s));
  // Two neighbouring source positions and the weight of the second: the result is (1 - t) of a
  // plus t of b.
  struct Tap {
    std::uint32_t a, b;
    float t;
  };
  auto taps = [](std::uint32_t from, std::uint32_t to, double offset, double scale, std::uint32_t size) {
    std::vector<Tap> v;
    for (std::uint32_t d = from; d < to; ++d) {
      // Maps pixel centres, not corners. At scale 2 without offset, output 1 lies at 1.5 / 2 - 0.5
      // = 0.25, a quarter of the way from source 0 to 1. Output 0 would lie at -0.25 and is
      // clamped to the edge.
      double at = std::clamp((d + 0.5 - offset) / scale - 0.5, 0.0, size - 1.0);
      auto a = static_cast<std::uint32_t>(at);
      // On the last source pixel b equals a, so the read stays inside the row.
      v.push_back({a, std::min(a + 1, size - 1), static_cast<float>(at - a)});
    }
    return v;
  };
  std::vector<Tap> xs = taps(x0, x1, ox, s, width), ys = taps(y0, y1, oy, s, height);
  const std::size_t stride = std::size_t{width} * 4, cols = xs.size();
  std::vector<float> upper(cols * 3), lower(cols * 3);
  // UINT32_MAX marks a buffer that holds no source row yet, so the first output row fills both.
  std::uint32_t upper_row = UINT32_MAX, lower_row = UINT32_MAX;
  // Scales one source row horizontally into three floats per pixel, already weighted by alpha,
  // which amounts to blending over black. Opaque neighbours 200 and 100 with t = 0.25 give 175; at
  // zero alpha they give 0.
  auto across = [&](std::uint32_t sy, std::vector<float>& dst) {
    const std::uint8_t* line = src + sy * stride;
    for (std::size_t i = 0; i < cols; ++i) {
      const std::uint8_t *p = line + xs[i].a * 4, *q = line + xs[i].b * 4;
      float wp = (1 - xs[i].t) * p[3] / 255.0f, wq = xs[i].t * q[3] / 255.0f;
      for (int ch = 0; ch < 3; ++ch) dst[i * 3 + ch] = wp * p[ch] + wq * q[ch];
    }
  };
  for (std::uint32_t yi = 0; yi < ys.size(); ++yi) {
    const Tap& ty = ys[yi];
    // Source rows never go backwards, so the old lower row often becomes the new upper one.
    // Swapping the buffers together with their row numbers reuses it instead of scaling it again.
    if (ty.a != upper_row) {
      if (ty.a == lower_row) {
        std::swap(upper, lower);
        std::swap(upper_row, lower_row);
      } else {
        across(ty.a, upper);
        upper_row = ty.a;
      }
    }
    if (ty.b != lower_row) {
      across(ty.b, lower);
      lower_row = ty.b;
    }
    std::uint8_t* row = out.data() + (std::size_t{y0 + yi} * kCameraWidth + x0) * 4;
    for (std::size_t i = 0; i < cols; ++i, row += 4) {
      const float* u = upper.data() + i * 3;
      const float* l = lower.data() + i * 3;
      // Red and blue change places through 2 - ch. Adding 0.5 makes the cast round to nearest, and
      // the cap at 255 keeps it in a byte's range. Alpha is not written and stays 255.
      for (int ch = 0; ch < 3; ++ch)
        row[2 - ch] = static_cast<std::uint8_t>(std::min(255.0f, (1 - ty.t) * u[ch] + ty.t * l[ch] + 0.5f));
    }
  }
}

// Takes the middle of an odd count, here the eighth of 15 rounds; the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{64, 48}, {1280, 720}, {1920, 1080}, {1080, 1080}, {1081, 1080}, {3840, 2160}};
  // A fixed seed gives the same noise on each run, so the largest difference can be compared
  // between runs.
  std::mt19937 rng(7);
  for (const Size& size : sizes) {
    // Noise, with the lower half's alpha varying too: the worst case for rounding.
    std::vector<std::uint8_t> frame(std::size_t{size.w} * size.h * 4);
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = (i % 4 == 3 && i < frame.size() / 2) ? 255 : static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> a, b, yuyv, scratch;
    std::vector<double> old_ms, new_ms, yuyv_ms;
    auto time = [](auto&& f) {
      auto t0 = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int round = 0; round < 15; ++round) {
      // The three conversions take turns on one frame, so a change in machine load falls on all of
      // them. Their output vectors live across rounds, which lets later rounds reuse the memory.
      old_ms.push_back(time([&] { float_letterbox(frame.data(), size.w, size.h, a); }));
      new_ms.push_back(time([&] { qv::letterbox_for_camera(frame.data(), size.w, size.h, b); }));
      yuyv_ms.push_back(time(
          [&] { qv::camera_picture(frame.data(), size.w, size.h, qv::CameraPixelFormat::Yuyv, yuyv, scratch); }));
    }
    // Compares the outputs of the last round byte by byte, bars and alpha included. The result is
    // printed but does not affect the exit status.
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    std::printf("%ux%u  float %.2f ms  fixed %.2f ms  largest difference %d  YUYV picture %.2f ms\n", size.w, size.h,
                median(old_ms), median(new_ms), worst, median(yuyv_ms));
  }
  return 0;
}
