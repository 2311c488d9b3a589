// The anisotropic Kuwahara filter: a painterly smoothing along the image's structure, with an
// optional oil-paint finish (strokes, bristles, impasto and light). Its record is read as given;
// the set-up resolves the two lengths and applies the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/filter/kuwahara_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct AnisotropicKuwaharaParameters {
  float kernelRadius = 0.6f;  // a length
  std::string kernelRadiusUnit = "%";
  float sharpness = 8;
  float tensorBlurSigma = 0.2f;  // a length
  std::string tensorBlurSigmaUnit = "%";
  float eccentricity = 1;
  float oilStrength = 0;
  float strokeScale = 6;
  float bristleContrast = 0.6f;
  float impastoDepth = 0.3f;
  float specularIntensity = 0.22f;
  float ambientLight = 0.9f;
  std::uint32_t iterations = 1;
};
const json::RecordDesc& record_desc(const AnisotropicKuwaharaParameters*);

Result<AnisotropicKuwaharaParameters, json::JsonError> anisotropic_kuwahara_parameters_from_value(
    const json::Value& parameters);

// The record at a frame size: the two lengths in pixels (percent of the shorter side), every value
// within its range, the pass count within 1..8.
struct KuwaharaSettings {
  gpu::AnisotropicParams block;
  float tensor_sigma = 0.1f;  // pixels
  std::uint32_t iterations = 1;
};
KuwaharaSettings resolve_anisotropic_kuwahara(const AnisotropicKuwaharaParameters& p, std::uint32_t width,
                                              std::uint32_t height);

// Each pass on the GPU when there is one, else on the CPU (structure tensor, then the sector
// filter), each pass reading the previous one's output.
Result<Bytes> run_anisotropic_kuwahara_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const AnisotropicKuwaharaParameters& params);

// The CPU form of one pass.
Bytes anisotropic_kuwahara_cpu_pass(const Bytes& pixels, const KuwaharaSettings& settings);

// Every pass (tensor, then sector filter) recorded on the resident buffer.
Result<gpu::GpuLayerBuffer> record_anisotropic_kuwahara_kernel(const AnisotropicKuwaharaParameters& params,
                                                               const ResidentKernelCall& call);

}  // namespace qv::effects
