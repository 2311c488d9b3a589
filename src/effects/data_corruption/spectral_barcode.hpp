// Spectral barcode, of the data-corruption family: the image as parallel bars whose thickness
// follows each pixel's brightness, ink on paper or darkening the image, optionally with colour
// fringes. One pass of the shared per-pixel kernel, with its CPU twin.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct SpectralBarcodeParameters {
  float barSpacing = 1.5f;  // a length
  std::string barSpacingUnit = "%";
  float barAngle = 0;
  std::string barMode = "lines";
  float barDepth = 1;
  float barChromatic = 0;               // a number, not a switch
  std::string barInkColor = "#000000";  // hexadecimal colour texts
  std::string barPaperColor = "#ffffff";
};
const json::RecordDesc& record_desc(const SpectralBarcodeParameters*);

Result<SpectralBarcodeParameters, json::JsonError> spectral_barcode_parameters_from_value(
    const json::Value& parameters);

// The spacing in pixels of the shorter side (at least 1, not rounded), the angle as its cosine and
// sine, depth and chromatic held to 0..1, the colours 0..255 (an unreadable text is black).
gpu::PerPixelParams spectral_barcode_per_pixel_params(const SpectralBarcodeParameters& parameters, std::uint32_t width,
                                                      std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_spectral_barcode_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const SpectralBarcodeParameters& parameters);

}  // namespace qv::effects
