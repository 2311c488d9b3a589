// The environment that lights a 3D scene: an equirectangular radiance map (one of twelve built-in
// presets or an imported HDR picture resampled), prefiltered into a specular chain whose levels
// stand for increasing roughness, and a small diffuse irradiance map. This is the CPU half; the
// mesh renderer uploads the levels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::scene3d {

// RGBA floats, row 0 straight up.
struct EnvironmentImage {
  std::uint32_t width = 0, height = 0;
  std::vector<float> pixels;
};

struct EnvironmentQuality {
  std::uint32_t base_width, base_height;
  std::uint32_t samples;
  std::uint32_t irradiance_width, irradiance_height;
};
// Index 0, 1 or 2 (others read as 0).
EnvironmentQuality environment_quality(std::uint32_t index);

// Known names; every other name (and "custom" without a usable picture) is "neutral_studio".
bool is_environment_preset(std::string_view name);
EnvironmentImage procedural_environment(std::string_view preset, std::uint32_t width, std::uint32_t height);
EnvironmentImage resample_environment_map(const EnvironmentImage& source, std::uint32_t width, std::uint32_t height);

struct PrefilteredEnvironment {
  std::vector<EnvironmentImage> specular;  // level 0 is the base map
  EnvironmentImage irradiance;
  // 8 bytes a texel over every level, as the half-float textures hold them.
  std::uint64_t byte_size() const;
};
PrefilteredEnvironment prefilter_environment(EnvironmentImage base, const EnvironmentQuality& quality);

}  // namespace qv::scene3d
