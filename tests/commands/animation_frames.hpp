// Animated stacks and projects as the page sends them, and the preview frames' byte layout.
#pragma once

#include <cstring>
#include <string>

#include "render_frames.hpp"

namespace qv::testing {

// A project of `duration` seconds at `rate` frames a second holding the given tracks.
inline std::string project(double duration, double rate, const std::string& tracks, int step = 1,
                           std::string_view id = "p1") {
  return R"({"id":")" + std::string(id) + R"(","name":"P","duration":)" + std::to_string(duration) +
         R"(,"frameRate":)" + std::to_string(rate) + R"(,"frameStep":)" + std::to_string(step) + R"(,"tracks":[)" +
         tracks + R"(],"createdAt":"","updatedAt":""})";
}

// A track of `path` on `target` from `from` at 0 s to `to` at `end` seconds.
inline std::string ramp(std::string_view target, std::string_view path, std::string_view from, std::string_view to,
                        double end, std::string_view interpolation = "linear") {
  return R"({"id":"tr-)" + std::string(target) + std::string(path) + R"(","effectId":")" + std::string(target) +
         R"(","parameterPath":")" + std::string(path) + R"(","keyframes":[{"id":"a","timestamp":0,"value":)" +
         std::string(from) + R"(,"interpolation":"linear"},{"id":"b","timestamp":)" + std::to_string(end) +
         R"(,"value":)" + std::string(to) + R"(,"interpolation":")" + std::string(interpolation) + R"("}]})";
}

struct PreviewImage {
  std::uint32_t width = 0, height = 0;
  std::uint8_t space = 0;
  Bytes pixels;
};

inline PreviewImage preview_image(const std::uint8_t* p, std::size_t size) {
  PreviewImage f;
  if (size < 9) return f;
  std::memcpy(&f.width, p, 4);
  std::memcpy(&f.height, p + 4, 4);
  f.space = p[8];
  f.pixels.assign(p + 9, p + size);
  return f;
}

}  // namespace qv::testing
