// Wavelet smear of the data-corruption family: the image's wavelet detail bands smeared along a
// direction or by noise. Its record is read as given; the set-up resolves the amount and applies
// the ranges. The transform is the reversible integer Haar (S-transform) by lifting, so a zero
// displacement gives the input back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "gpu/data_corruption/wavelet_smear_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WaveletSmearParameters {
  std::uint32_t waveletLevels = 2;
  float smearAmount = 4;  // a length
  std::string smearAmountUnit = "%";
  float smearDirection = 0;               // degrees
  std::string smearMode = "directional";  // "noise" smears by noise; any other word along the direction
  float levelFalloff = 0.5f;
  bool includeApprox = false;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const WaveletSmearParameters*);

Result<WaveletSmearParameters, json::JsonError> wavelet_smear_parameters_from_value(const json::Value& parameters);

struct WaveletSmearSettings {
  std::uint32_t levels = 1;      // 1..3
  std::uint32_t smear_mode = 0;  // 0 directional, 1 noise
  float smear_px = 0;
  float dir_x = 1, dir_y = 0;
  float level_falloff = 0;  // 0..1
  bool include_approx = false;
  std::uint32_t seed = 0;
};
WaveletSmearSettings resolve_wavelet_smear_parameters(const WaveletSmearParameters& parameters, std::uint32_t width,
                                                      std::uint32_t height);

// One lifting step over a run: ceil(n / 2) approximations then floor(n / 2) details, and back.
void haar_forward_lift(std::int32_t* run, std::uint32_t n, std::vector<std::int32_t>& scratch);
void haar_inverse_lift(std::int32_t* run, std::uint32_t n, std::vector<std::int32_t>& scratch);

gpu::WaveletSmearParams wavelet_smear_uniform(const WaveletSmearSettings& settings, std::uint32_t width,
                                              std::uint32_t height);

Result<gpu::GpuLayerBuffer> record_wavelet_smear_kernel(const WaveletSmearParameters& parameters,
                                                        const ResidentKernelCall& call);

// The CPU lane: one task per colour plane; `pixels` holds width x height RGBA8.
Bytes wavelet_smear_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                        const WaveletSmearSettings& settings);

// Tries the kernel first and runs the CPU lane without one. Fails only on a byte length that
// is not the size's.
Result<Bytes> run_wavelet_smear_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const WaveletSmearParameters& parameters);

}  // namespace qv::effects
