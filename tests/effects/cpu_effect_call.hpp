// An effect run through the CPU dispatcher as the page calls it: a type, parameters as JSON text
// and the pixels; the answer is the new pixels or the dispatcher's text.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::testing {

inline Result<Bytes> run_cpu_effect(std::string_view type, std::string_view parameters, const Bytes& pixels,
                                    std::uint32_t width, std::uint32_t height) {
  const json::Value value = json::parse(parameters).value();
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = type, .pixels = pixels, .width = width, .height = height, .parameters = value, .effect_id = "e"});
  if (!out.ok()) return Err{std::move(out).error()};
  return std::move(out->pixels);
}

}  // namespace qv::testing
