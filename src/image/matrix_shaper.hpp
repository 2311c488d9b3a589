// RGBA8 between two RGB spaces with the D65 white and the sRGB curve on every channel (sRGB and
// Display P3), as integer arithmetic: each channel to linear light in 14-bit fixed point through
// a table, the 3x3 matrix between the primaries in the same fixed point, clamped to 0..1, and back
// through the curve's inverse by a second table. These are the steps, roundings and clamps of
// lcms2's 8-bit transform between such profiles, so the bytes are its bytes (the tests compare
// every colour) at a small part of its time. Alpha is copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::image {

// The chromaticities (x, y) of a space's red, green and blue primaries.
struct Primaries {
  double x[3], y[3];
};
inline constexpr Primaries kSrgbPrimaries{{0.64, 0.30, 0.15}, {0.33, 0.60, 0.06}};
inline constexpr Primaries kDisplayP3Primaries{{0.680, 0.265, 0.150}, {0.320, 0.690, 0.060}};
inline constexpr double kD65x = 0.3127, kD65y = 0.3290;

// The widest code this processor runs; every level gives the same bytes. The AVX-512 level
// needs its byte and byte-permute extensions too (VBMI: Ice Lake, Zen 4 and later).
enum class SimdLevel { Plain, Avx2, Avx512 };
SimdLevel best_simd_level();

class MatrixShaper8 {
 public:
  static constexpr std::int32_t kOne = 1 << 14;
  struct Tables {
    std::array<std::int32_t, 256> linear;  // a byte's linear light, kOne for 1
    // The same split into its low and high bytes, for lookups by byte permutes.
    alignas(64) std::array<std::uint8_t, 256> linear_low, linear_high;
    std::array<std::int32_t, 9> matrix;  // row-major, to = matrix * from, kOne for 1
    // A linear light 0 .. kOne to its byte, with three spare bytes so that a lane may read four.
    std::array<std::uint8_t, kOne + 4> encoded;
  };

  MatrixShaper8(const Primaries& from, const Primaries& to);
  // `pixels` pixels from `in` into `out`, which may be `in`.
  void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, SimdLevel level = best_simd_level()) const;

 private:
  Tables tables_;
};

}  // namespace qv::image
