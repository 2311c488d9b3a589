// The stack benchmarks' shared set-up: one command harness per program, the canvas under the
// stack (a blank canvas of one colour: the walk starts from it), stack items as the page sends them, and a
// timed loop rendering a stack whole through `render_effect_stack`.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "support.hpp"

namespace qv::bench {

inline testing::Harness& harness() {
  static testing::Harness h;
  return h;
}

// Answers the error text, empty when the canvas is in place.
inline std::string solid_canvas(std::uint32_t width, std::uint32_t height) {
  auto size = harness().app.state().get<ImageStateManager>().create_blank_canvas_image(
      width, height, CanvasColorSpace::Srgb, Rgba8{200, 100, 51, 255});
  return size.ok() ? std::string() : size.error();
}

inline std::string effect_item(const std::string& id, const std::string& type, const std::string& params, int order,
                               const std::string& extra = "") {
  return R"({"kind":"effect","id":")" + id + R"(","type":")" + type + R"(","enabled":true,"order":)" +
         std::to_string(order) + R"(,"parameters":)" + params + extra + "}";
}

inline std::string bit_plane_item(const std::string& id, const std::string& mode, int plane, int order,
                                  const std::string& extra = "") {
  return effect_item(
      id, "data_corruption",
      R"({"effectType":"bit_plane","bitPlaneMode":")" + mode + R"(","plane":)" + std::to_string(plane) + "}", order,
      extra);
}

// `layers` bit-plane layers, ids `<prefix>0`, `<prefix>1`, ..., each mode and plane in turn.
inline std::string bit_plane_layers(int layers, const std::string& prefix = "l") {
  static const char* modes[] = {"invert", "slice", "gray", "reverse", "clear"};
  std::string items;
  for (int i = 0; i < layers; ++i)
    items += std::string(i ? "," : "") + bit_plane_item(prefix + std::to_string(i), modes[i % 5], i % 8, i);
  return items;
}

inline std::string stack_args(const std::string& items) { return R"({"items":[)" + items + R"(],"scale":1})"; }

inline void set_cache_enabled(bool enabled) {
  harness().call("set_cache_enabled", std::string(R"({"enabled":)") + (enabled ? "true" : "false") + "}");
}

// Renders the stack whole once per iteration; any answer but a frame ends the benchmark.
inline void render_stack(benchmark::State& state, const std::string& args) {
  for (auto _ : state) {
    auto a = harness().call("render_effect_stack", args);
    if (!a || a->kind != Answer::Kind::Bytes) return state.SkipWithError(a ? a->text.c_str() : "no handler");
  }
}

}  // namespace qv::bench
