// The dither's serial error diffusions: raster scans with a named kernel, the variable-coefficient
// scan whose weights follow the pixel's brightness, and the Riemersma walk along a Hilbert curve.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "effects/texture_print/dither_quantizer.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

struct DiffusionTap {
  int dx, dy;
  float weight;
};
struct DiffusionKernel {
  std::vector<DiffusionTap> taps;  // applied in this order
  float divisor = 16;
  float jitter = 0;  // only "gaussian"
};

// Every unknown name gives Floyd-Steinberg.
DiffusionKernel diffusion_kernel_by_name(std::string_view kernel);

Bytes error_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& quantizer,
                    const DiffusionKernel& kernel, float strength, bool serpentine);

Bytes variable_coefficient_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const Quantizer& quantizer, float strength, bool serpentine);

// Visits every cell of the rectangle spanned by (ax, ay) and (bx, by) from (x, y) once, in
// generalized Hilbert order.
void generalized_hilbert_walk(std::int64_t x, std::int64_t y, std::int64_t ax, std::int64_t ay, std::int64_t bx,
                              std::int64_t by, const std::function<void(std::int64_t, std::int64_t)>& visit);

Bytes hilbert_diffuse(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& quantizer,
                      float strength);

}  // namespace qv::effects
