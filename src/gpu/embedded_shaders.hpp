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

}  // namespace qv::gpu
