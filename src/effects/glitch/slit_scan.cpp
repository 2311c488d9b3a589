/*
 * Packs the slit-scan settings into the shared per-pixel parameter block and runs or sets up the
 * effect with it. slit_scan_per_pixel_params does the conversion for both the byte-based run and
 * the per-pixel setup, and an empty result tells either one to leave the picture as it is.
 */
#include "effects/glitch/slit_scan.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SlitScanParameters*) {
  using R = SlitScanParameters;
  static const json::RecordDesc d = json::record<R>(
      "SlitScanParameters",
      {json::field<&R::axis>("axis").defaulted(), json::field<&R::angle>("angle").defaulted(),
       json::field<&R::controlSource>("controlSource").defaulted(), json::field<&R::amount>("amount").defaulted(),
       json::field<&R::amountUnit>("amountUnit").defaulted(), json::field<&R::phase>("phase").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::boundary>("boundary").defaulted(), json::field<&R::bilinear>("bilinear").defaulted()});
  return d;
}

Result<SlitScanParameters, json::JsonError> slit_scan_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SlitScanParameters>(parameters);
}

namespace {

// Lanes held finite and within 2^24, where floats still count pixels.
float slit_lane(float v) { return v == v ? std::clamp(v, -16777216.0f, 16777216.0f) : 0.0f; }

}  // namespace

// The text settings are compared exactly, letter case included, and an unknown name is no error:
// it selects the value 0, as the last branch of each choice.
std::optional<gpu::PerPixelParams> slit_scan_per_pixel_params(const SlitScanParameters& p, std::uint32_t width,
                                                             std::uint32_t height) {
  const float amount = slit_lane(percent_length_to_pixels(p.amountUnit, 0, width, height, p.amount));
  // A shift this small in either direction counts as none. A NaN amount has already become 0 and
  // ends here as well.
  if (width == 0 || height == 0 || !(std::abs(amount) >= 0.0001f)) return std::nullopt;
  constexpr float kPi = 3.14159265358979f;
  // Keeps only the fraction of a turn. Truncation preserves the sign, so a negative rest has 1
  // added when the block is filled: 2.25 gives 0.25 and -0.25 gives 0.75.
  const float turn = std::isfinite(p.phase) ? p.phase - std::trunc(p.phase) : 0.0f;
  const float theta = slit_lane(p.angle) * kPi / 180.0f;
  const float w = float(width), h = float(height);
  // The centre is in pixel indices, so a width of 1920 puts it at 959.5. The noise step is the
  // inverse of the scale, with the scale held to at least 0.1: 0.5 gives 2, while 0, a negative or
  // NaN gives 10. The half diagonal is never below 1, even for a single pixel. Designated
  // initialisers must keep the order in which the struct declares its members.
  return gpu::per_pixel_params(
      gpu::SlitScanParams{.amount = amount,
                          .axis = p.axis == "radial" ? 1.0f : 0.0f,
                          .control = p.controlSource == "perlin" ? 1.0f : p.controlSource == "radial" ? 2.0f : 0.0f,
                          .boundary = p.boundary == "wrap" ? 1.0f : p.boundary == "mirror" ? 2.0f : 0.0f,
                          .phase = turn < 0.0f ? turn + 1.0f : turn,
                          .noise_step = 1.0f / std::max(slit_lane(p.noiseScale), 0.1f),
                          .centre_x = (w - 1.0f) * 0.5f,
                          .centre_y = (h - 1.0f) * 0.5f,
                          .half_diagonal = std::max(0.5f * std::sqrt(w * w + h * h), 1.0f),
                          .interpolate = p.bilinear ? 1.0f : 0.0f,
                          .dx = std::cos(theta),
                          .dy = std::sin(theta),
                          .seed = p.noiseSeed},
      width, height);
}

// Having nothing to do is reported as Unchanged, not as an error. The unnamed last argument has no
// effect on the result.
Result<PerPixelSetup> slit_scan_per_pixel_setup(const SlitScanParameters& p, std::uint32_t width,
                                                std::uint32_t height, float) {
  auto params = slit_scan_per_pixel_params(p, width, height);
  if (!params) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, *params};
}

Result<Bytes> run_slit_scan_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const SlitScanParameters& p) {
  // Widened first, so the product is computed in 64 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Slit-scan: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  auto params = slit_scan_per_pixel_params(p, width, height);
  // Reached only with a matching byte length, so a wrong size is reported even when the amount is
  // zero.
  if (!params) return pixels;
  return run_per_pixel_effect("Slit-scan", pixels, *params);
}

}  // namespace qv::effects
