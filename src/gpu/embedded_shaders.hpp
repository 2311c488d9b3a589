// SPIR-V compiled from src/gpu/shaders at build time, one module per entry point.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::gpu {

struct EmbeddedShader {
  std::string_view name;
  std::span<const uint32_t> spirv;
};

std::span<const EmbeddedShader> embedded_shaders();
std::span<const uint32_t> embedded_shader(std::string_view name);

// A module specialised on its constant 0 when the build compiled it (spirv_specialise.hpp): the
// shared per-pixel kernel's, one per kernel id.
struct SpecialisedShader {
  std::string_view name;
  uint32_t constant;
  std::span<const uint32_t> spirv;
};

std::span<const SpecialisedShader> specialised_shaders();
// Empty where the build made none.
std::span<const uint32_t> specialised_shader(std::string_view name, uint32_t constant);

}  // namespace qv::gpu
