// The size check of effects that take one straight RGBA frame, with the text they answer:
// "<label>: image size mismatch (expected N bytes for W×H RGBA, got M)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::effects {

inline Status<> check_rgba_frame_size(std::string_view label, std::size_t size, std::uint32_t width,
                                      std::uint32_t height, std::string_view times = "×") {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (size == expected) return ok_unit;
  return Err{std::string(label) + ": image size mismatch (expected " + std::to_string(expected) + " bytes for " +
             std::to_string(width) + std::string(times) + std::to_string(height) + " RGBA, got " +
             std::to_string(size) + ")"};
}

}  // namespace qv::effects
