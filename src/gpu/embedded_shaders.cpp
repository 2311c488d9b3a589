#include "gpu/embedded_shaders.hpp"

#include <array>

namespace qv::gpu {
namespace {

constexpr uint32_t per_pixel_spv[] = {
#include "shaders/per_pixel.spv.inc"
};
constexpr uint32_t composite_spv[] = {
#include "shaders/composite.spv.inc"
};

constexpr uint32_t rgba_blur_spv[] = {
#include "shaders/rgba_blur.spv.inc"
};

constexpr std::array shaders{
    EmbeddedShader{"per_pixel", per_pixel_spv},
    EmbeddedShader{"composite", composite_spv},
    EmbeddedShader{"rgba_blur", rgba_blur_spv},
};

}  // namespace

std::span<const EmbeddedShader> embedded_shaders() { return shaders; }

std::span<const uint32_t> embedded_shader(std::string_view name) {
  for (const auto& s : shaders)
    if (s.name == name) return s.spirv;
  return {};
}

}  // namespace qv::gpu
