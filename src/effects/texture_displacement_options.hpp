// The option texts of the texture displacement effect and their resolution. The effect's full
// parameter record and kernels are built with the stylize effects; these five texts already
// decide whether the effect may join the GPU-resident path.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace qv {

struct TextureDisplacementParameters {
  std::string mapSource = "self";
  std::string displaceMode = "scalar";
  std::string boundary = "clamp";
  std::string channel = "luminance";
  std::string formType = "fbm";
};

enum class DisplacementMapSource { Self, Procedural, Form, Asset, Fracture, Drops };
enum class DisplaceMode { Scalar, Gradient, Curl };
enum class DisplacementBoundary { Clamp, Wrap, Transparent };
enum class DisplacementChannel { Luminance, Red, Green, Blue, Alpha };
enum class DisplacementFormType { Fbm, Curl, Contours, Ribbons, Soap };

struct TextureDisplacementOptions {
  DisplacementMapSource map_source;
  DisplaceMode displace_mode;
  DisplacementBoundary boundary;
  DisplacementChannel channel;
  DisplacementFormType form_type;
  TextureDisplacementParameters parameters;
};

// Resolves the five texts in order; fails at the first unknown one.
Result<TextureDisplacementOptions> resolve_texture_displacement_options(TextureDisplacementParameters parameters);

// Whether the effect may join the GPU-resident path: all five texts are known.
bool texture_displacement_options_resolve(TextureDisplacementParameters parameters);

}  // namespace qv
