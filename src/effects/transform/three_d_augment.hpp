// The 3D augment effect: the input becomes a lit relief surface, a height field taken from the
// image (or its edges) rendered as a material under a key and an ambient light, seen through an
// orbiting camera over a chosen background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::document {
struct Scene3DDescriptor;
}

namespace qv::effects {

// Read as given: no text is checked against the looks and sources the effect knows, no colour
// is parsed and no number clamped.
struct ThreeDAugmentParameters {
  std::string mode = "auto";          // "auto" stands for resolvedMode
  std::string heightSource = "auto";  // "auto" stands for resolvedHeightSource
  float depth = 0.1f;
  float smoothness = 0.35f;
  float contrast = 0.5f;
  bool invert = false;
  float lightAngle = -35.0f;  // yaw, degrees
  float lightElevation = 38.0f;
  float lightIntensity = 1.0f;
  std::string lightColor = "#ffffff";
  float ambient = 0.38f;
  std::string ambientColor = "#ffffff";
  std::string background = "input";
  std::string backgroundColor = "#000000";
  float specular = 0.38f;
  float roughness = 0.56f;
  float tiltX = 0.0f;  // camera orbit, degrees
  float tiltY = 0.0f;
  float panX = 0.0f;
  float panY = 0.0f;
  float panZ = 0.0f;
  float roll = 0.0f;
  float distance = 1.2071068f;  // 0.5 / tan(22.5°): the image fills a 45° view
  float fov = 45.0f;
  // Filled by the page when it resolves "auto"; the render path reads only the two resolved ones.
  std::optional<std::string> autoProfile;
  std::optional<std::string> autoSourceEffectId;
  std::optional<std::string> autoSourceLabel;
  std::optional<std::string> resolvedMode;
  std::optional<std::string> resolvedHeightSource;
};
const json::RecordDesc& record_desc(const ThreeDAugmentParameters*);

Result<ThreeDAugmentParameters, json::JsonError> three_d_augment_parameters_from_value(const json::Value& parameters);

// The small scene the effect hands to the 3D renderer: camera, key light, material, the input as
// an image plane, a height field of the input and the operator tying the field to the plane.
document::Scene3DDescriptor build_three_d_augment_scene(const ThreeDAugmentParameters& p, std::uint32_t width,
                                                        std::uint32_t height);

// The input rendered as that scene; for the "edges" height source the field is the input's
// Sobel edges, worked out here. Size errors name "3D augment"; the renderer's errors pass as they are.
Result<Bytes> apply_three_d_augment_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                           const ThreeDAugmentParameters& p);
// The resident lane: every height source but "edges", whose field is worked out on the CPU.
bool three_d_augment_resident(const json::Value& parameters);
Result<std::optional<gpu::GpuLayerBuffer>> encode_three_d_augment_resident(const ThreeDAugmentParameters& p,
                                                                          const ResidentKernelCall& call);
Result<CpuEffectOutput> run_three_d_augment_cpu(const CpuEffectCall& call, const ThreeDAugmentParameters& params);

}  // namespace qv::effects
