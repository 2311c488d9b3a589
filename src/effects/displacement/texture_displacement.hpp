// The record of the texture displacement members of the distortion family
// ("texture_displacement", "liquid_flow", "viscous_ribbons", "caustic_ripples"): pixels move
// through a scalar map taken from the image, an asset, noise, the FORM field, fracture cells or
// water drops, optionally shaded as glass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "gpu/displacement/texture_displacement_kernel.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the effect's option resolution checks the five option texts afterwards.
struct TextureDisplacementParameters {
  std::string mapSource = "self";  // "self", "asset", "procedural", "form", "fracture", "drops"
  std::optional<std::string> assetId;
  std::string displaceMode = "gradient";  // "scalar", "gradient", "curl"
  float strength = 5.0f;
  std::string strengthUnit = "%";
  float angle = 0.0f;  // direction of "scalar" displacement, degrees
  float procScale = 120.0f;
  std::uint32_t procSeed = 0;
  std::string formType = "curl";  // "fbm", "curl", "contours", "ribbons", "soap"
  float formRotation = 0.0f;
  float formShift = 0.0f;
  float liquidity = 3.0f;
  float flow = 0.0f;
  float flowDepth = 1.0f;
  float smoothing = 0.0f;
  std::string smoothingUnit = "%";
  std::string boundary = "clamp";     // "clamp", "wrap", "transparent"
  std::string channel = "luminance";  // "luminance", "red", "green", "blue", "alpha"
  float glassRoughness = 0.0f;
  float glassDispersion = 0.0f;
  float glassSpecular = 0.0f;
  float glassFresnel = 0.0f;
  float glassAmbient = 0.0f;
  float glassLightAngle = 0.0f;
  float dropDensity = 0.55f;
  float fractureCrackWidth = 0.08f;
  float fractureSpread = 0.7f;
};
const json::RecordDesc& record_desc(const TextureDisplacementParameters*);

Result<TextureDisplacementParameters, json::JsonError> texture_displacement_parameters_from_value(
    const json::Value& parameters);

// The five option texts as the kernel's codes, in the order of the accepted lists.
struct TextureDisplacementOptions {
  std::uint32_t map_source = 0;  // self, procedural, form, asset, fracture, drops
  std::uint32_t mode = 0;        // scalar, gradient, curl
  std::uint32_t boundary = 0;    // clamp, wrap, transparent
  std::uint32_t channel = 0;     // luminance, red, green, blue, alpha
  std::uint32_t form_type = 0;   // fbm, curl, contours, ribbons, soap
};
inline constexpr std::uint32_t kDisplacementMapAsset = 3;

// Checks map source, mode, boundary, channel and FORM type in that order, exactly; the first
// unknown text fails with "Unknown texture displacement <what>: <text>".
Result<TextureDisplacementOptions> resolve_texture_displacement_options(const TextureDisplacementParameters& p);

// The record at a W x H render as the kernel's block (lengths in pixels, angles in radians,
// ranges held); the map size is the uploaded map's, 0 without one.
gpu::TextureDisplacementParams resolve_texture_displacement_params(const TextureDisplacementParameters& p,
                                                                   const TextureDisplacementOptions& options,
                                                                   std::uint32_t width, std::uint32_t height,
                                                                   std::uint32_t map_width = 0,
                                                                   std::uint32_t map_height = 0);

// The resident walk's set-up: one per-pixel pass, except for an uploaded map (the CPU dispatcher
// looks the asset up and runs the uploaded-map path).
Result<PerPixelSetup> texture_displacement_per_pixel_params(const TextureDisplacementParameters& p, std::uint32_t width,
                                                            std::uint32_t height, float render_scale);
// Resident exactly when the record reads and its five option texts are known.
bool texture_displacement_resident(const json::Value& parameters);

// The uploaded map: RGBA8 bytes and their size.
struct DisplacementSource {
  const Bytes* pixels = nullptr;
  std::uint32_t width = 0, height = 0;
};

// The effect on straight RGBA8: the GPU first (but not while the set-up step builds the
// pipelines), else its CPU rows. "TextureDisplacement: image size mismatch (<len> vs
// <W x H x 4>)" for a wrong length; the option texts' errors as above.
Result<Bytes> texture_displacement_pixels(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const TextureDisplacementParameters& p,
                                          const std::optional<DisplacementSource>& map);
// The CPU dispatcher's entry: looks the map asset up when the record names one.
Result<CpuEffectOutput> run_texture_displacement_effect(const CpuEffectCall& call,
                                                        const TextureDisplacementParameters& p);

}  // namespace qv::effects
