// The presentation worker's composition of one full-HD picture (a full-HD frame scaled over the
// checkerboard into a canvas rectangle, over surroundings composed once), timed against a plain
// copy of the rectangle's bytes (the least a hand-over of the picture costs), and the
// surroundings' own composition (paid when the look changes). Prints the medians and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "live/native_present_compose.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 120;
  constexpr std::uint32_t w = 1920, h = 1080;
  qv::Bytes frame(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31);
  qv::NativeViewportPayload look = qv::default_native_viewport(w, h, w, h);
  look.x = 40, look.y = 30, look.width = w - 80, look.height = h - 60;
  look.grid_color = {1, 1, 1, 0.2f};
  look.grid_spacing = 20, look.grid_line_width = 1.5;
  qv::Bytes copy(frame.size());
  std::vector<double> composed[2], copied, surrounded;
  const auto surroundings = std::make_shared<const qv::Bytes>(qv::compose_native_surroundings(w, h, look));
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    qv::NativeCanvasPicture out = qv::compose_native_canvas(w, h, look, {frame, w, h, std::uint8_t(r % 2)}, surroundings);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), out.rect_rgba.data(), out.rect_rgba.size());
    auto t2 = std::chrono::steady_clock::now();
    qv::Bytes again = qv::compose_native_surroundings(w, h, look);
    auto t3 = std::chrono::steady_clock::now();
    composed[r % 2].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    copied.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    surrounded.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto p95 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 95 / 100];
  };
  for (int space = 0; space < 2; ++space)
    std::printf("compose 1920x1080, %s frame: median %.2f ms, p95 %.2f ms, %.1f x the copy\n",
                space ? "Display P3" : "sRGB", median(composed[space]), p95(composed[space]),
                median(composed[space]) / median(copied));
  std::printf("plain copy of the rectangle: median %.2f ms\n", median(copied));
  std::printf("the surroundings alone: median %.2f ms\n", median(surrounded));
}
