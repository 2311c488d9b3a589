#include "gpu/embedded_shaders.hpp"

#include <array>

namespace qv::gpu {
namespace {

#include "shaders/embedded_shader_table.inc"

}  // namespace

std::span<const EmbeddedShader> embedded_shaders() { return shaders; }

std::span<const uint32_t> embedded_shader(std::string_view name) {
  for (const auto& s : shaders)
    if (s.name == name) return s.spirv;
  return {};
}

}  // namespace qv::gpu
