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

constexpr uint32_t place_spv[] = {
#include "shaders/place.spv.inc"
};
constexpr uint32_t resize_downsample_spv[] = {
#include "shaders/resize.downsample.spv.inc"
};
constexpr uint32_t resize_upsample_spv[] = {
#include "shaders/resize.upsample.spv.inc"
};
constexpr uint32_t resize_nearest_spv[] = {
#include "shaders/resize.nearest.spv.inc"
};
constexpr uint32_t resize_cell_downsample_spv[] = {
#include "shaders/resize.cell.downsample.spv.inc"
};
constexpr uint32_t resize_cell_nearest_upsample_spv[] = {
#include "shaders/resize.cell.nearest_upsample.spv.inc"
};

constexpr uint32_t triangle_resize_vertical_spv[] = {
#include "shaders/triangle_resize.vertical.spv.inc"
};
constexpr uint32_t triangle_resize_horizontal_spv[] = {
#include "shaders/triangle_resize.horizontal.spv.inc"
};

constexpr uint32_t linear_rgba_field_blur_spv[] = {
#include "shaders/linear_rgba_field.blur.spv.inc"
};
constexpr uint32_t linear_rgba_field_directional_spv[] = {
#include "shaders/linear_rgba_field.directional.spv.inc"
};
constexpr uint32_t linear_rgba_field_resize_downsample_spv[] = {
#include "shaders/linear_rgba_field.resize.downsample.spv.inc"
};
constexpr uint32_t linear_rgba_field_resize_upsample_spv[] = {
#include "shaders/linear_rgba_field.resize.upsample.spv.inc"
};

constexpr uint32_t scalar_blur_spv[] = {
#include "shaders/scalar_blur.spv.inc"
};
constexpr uint32_t scalar_dir_directional_spv[] = {
#include "shaders/scalar_dir.directional.spv.inc"
};
constexpr uint32_t scalar_resize_downsample_spv[] = {
#include "shaders/scalar_resize.downsample.spv.inc"
};
constexpr uint32_t scalar_resize_upsample_spv[] = {
#include "shaders/scalar_resize.upsample.spv.inc"
};

constexpr std::array shaders{
    EmbeddedShader{"per_pixel", per_pixel_spv},
    EmbeddedShader{"composite", composite_spv},
    EmbeddedShader{"rgba_blur", rgba_blur_spv},
    EmbeddedShader{"place", place_spv},
    EmbeddedShader{"resize.downsample", resize_downsample_spv},
    EmbeddedShader{"resize.upsample", resize_upsample_spv},
    EmbeddedShader{"resize.nearest", resize_nearest_spv},
    EmbeddedShader{"resize.cell.downsample", resize_cell_downsample_spv},
    EmbeddedShader{"resize.cell.nearest_upsample", resize_cell_nearest_upsample_spv},
    EmbeddedShader{"triangle_resize.vertical", triangle_resize_vertical_spv},
    EmbeddedShader{"triangle_resize.horizontal", triangle_resize_horizontal_spv},
    EmbeddedShader{"linear_rgba_field.blur", linear_rgba_field_blur_spv},
    EmbeddedShader{"linear_rgba_field.directional", linear_rgba_field_directional_spv},
    EmbeddedShader{"linear_rgba_field.resize.downsample", linear_rgba_field_resize_downsample_spv},
    EmbeddedShader{"linear_rgba_field.resize.upsample", linear_rgba_field_resize_upsample_spv},
    EmbeddedShader{"scalar_blur", scalar_blur_spv},
    EmbeddedShader{"scalar_dir.directional", scalar_dir_directional_spv},
    EmbeddedShader{"scalar_resize.downsample", scalar_resize_downsample_spv},
    EmbeddedShader{"scalar_resize.upsample", scalar_resize_upsample_spv},
};

}  // namespace

std::span<const EmbeddedShader> embedded_shaders() { return shaders; }

std::span<const uint32_t> embedded_shader(std::string_view name) {
  for (const auto& s : shaders)
    if (s.name == name) return s.spirv;
  return {};
}

}  // namespace qv::gpu
