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

// A module specialised when the build compiled it (spirv_specialise.hpp): the shared per-pixel
// kernel's, keyed by kernel id, and the fused run's, keyed by its set of kernels (one bit per id).
struct SpecialisedShader {
  std::string_view name;
  uint64_t key;
  std::span<const uint32_t> spirv;
};

std::span<const SpecialisedShader> specialised_shaders();
// Empty where the build made none.
std::span<const uint32_t> specialised_shader(std::string_view name, uint64_t key);

}  // namespace qv::gpu
