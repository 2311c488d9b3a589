#include "gpu/embedded_shaders.hpp"

#include <array>

namespace qv::gpu {
namespace {

#include "shaders/embedded_shader_table.inc"
#include "shaders/per_pixel_specialised.inc"

}  // namespace

std::span<const EmbeddedShader> embedded_shaders() { return shaders; }

std::span<const SpecialisedShader> specialised_shaders() { return per_pixel_specialised; }

std::span<const uint32_t> specialised_shader(std::string_view name, uint64_t key) {
  for (const auto& s : per_pixel_specialised)
    if (s.name == name && s.key == key) return s.spirv;
  return {};
}

std::span<const uint32_t> embedded_shader(std::string_view name) {
  for (const auto& s : shaders)
    if (s.name == name) return s.spirv;
  return {};
}

}  // namespace qv::gpu
