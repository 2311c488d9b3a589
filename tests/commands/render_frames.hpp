// Frames and stacks of the render commands as the page sends and receives them: the answer's
// header decoded, stack items written as JSON text, a filled canvas.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "../app/support.hpp"
#include "render/layer_blend.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv::testing {

struct Frame {
  std::uint32_t width = 0, height = 0;
  std::uint8_t space = 0, delivery = 0;
  std::uint64_t generation = 0;
  Bytes pixels;
};

inline Frame decode(const Answer& a) {
  Frame f;
  EXPECT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
  if (a.bytes.size() < 18) return f;
  std::memcpy(&f.width, a.bytes.data(), 4);
  std::memcpy(&f.height, a.bytes.data() + 4, 4);
  f.space = a.bytes[8];
  std::memcpy(&f.generation, a.bytes.data() + 9, 8);
  f.delivery = a.bytes[17];
  f.pixels.assign(a.bytes.begin() + 18, a.bytes.end());
  return f;
}

inline std::string effect(std::string_view id, std::string_view type, std::string_view params,
                          std::string_view extra = "") {
  return R"({"kind":"effect","id":")" + std::string(id) + R"(","type":")" + std::string(type) +
         R"(","enabled":true,"order":0,"parameters":)" + std::string(params) + std::string(extra) + "}";
}

// The item with its "order" (0 as written above) set to `order`.
inline std::string ordered(std::string item, int order) {
  const auto at = item.find(R"("order":0)");
  return item.replace(at, 9, R"("order":)" + std::to_string(order));
}

inline std::string bit_plane(std::string_view id, std::string_view mode, int plane, std::string_view extra = "") {
  return effect(id, "data_corruption",
                R"({"effectType":"bit_plane","bitPlaneMode":")" + std::string(mode) + R"(","plane":)" +
                    std::to_string(plane) + "}",
                extra);
}

inline std::string render_args(const std::string& items, std::string_view extra = "") {
  return R"({"items":[)" + items + R"(],"scale":1)" + std::string(extra) + "}";
}

inline Bytes solid(std::size_t pixels, Rgba8 px) {
  Bytes b(pixels * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = px[i % 4];
  return b;
}

// A filled canvas, as a blank project leaves it (`create_blank_canvas` itself has no fill).
inline void fill_canvas(Harness& h, std::uint32_t w, std::uint32_t hgt, Rgba8 fill) {
  auto size = h.app.state().get<ImageStateManager>().create_blank_canvas_image(w, hgt, CanvasColorSpace::Srgb, fill);
  ASSERT_TRUE(size.ok()) << size.error();
}

}  // namespace qv::testing
