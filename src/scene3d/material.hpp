// The physically based material of one mesh.
#pragma once

#include <cstdint>

#include "scene3d/mesh.hpp"

namespace qv::scene3d {

struct SceneMaterial {
  Vec4 base_color{1, 1, 1, 1};  // sRGB, straight alpha
  float roughness = 0.62f;
  float metallic = 0.0f;
  float specular = 0.35f;
  float normal_strength = 0.25f;
  float texture_scale = 2.5f;
  float texture_rotation = 0.0f;
  float grain_strength = 0.55f;
  float anisotropy = 0.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.0f;
  Vec3 attenuation_color{1, 1, 1};
  float attenuation_distance = 20.0f;
  float dispersion = 0.0f;
  float environment_strength = 1.0f;
  float map_scale = 1.0f;
  float map_rotation = 0.0f;
  float normal_map_strength = 1.0f;
  Vec3 emissive_color{1, 1, 1};
  float emissive_strength = 0.0f;
  // -3: opaque default; -2: opaque as the model says; -1: blended; otherwise the mask cutoff.
  float alpha_cutoff = -3.0f;
  std::uint32_t preset = 0;
};

// Linear light to the sRGB curve, for colours given in linear space.
float linear_to_srgb(float v);

}  // namespace qv::scene3d
