/*
 * Dithers an RGBA8 frame by the method its parameters name, first on the GPU where a version
 * exists and otherwise, or when that fails, on the CPU. The CPU path checks the size, builds one
 * quantizer, and passes it with the image to a threshold screen or an error diffusion; the
 * modulated diffusion takes its own settings instead. Large cells are handled either by shrinking
 * the image around the scan or, for the matrix and random screens, by widening the threshold cell.
 * A last step puts back the input's alpha where the scan could not keep it.
 */
#include "effects/texture_print/dither.hpp"

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/texture_print/dither_diffusion.hpp"
#include "effects/texture_print/dither_gpu.hpp"
#include "effects/texture_print/dither_levels_screen.hpp"
#include "effects/texture_print/dither_modulated.hpp"
#include "effects/texture_print/dither_screen.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The argument only selects the overload and is never read.
const json::RecordDesc& record_desc(const DitherParameters*) {
  using R = DitherParameters;
  // The three unsigned integers, seed, levels and paletteCount, are read through the lenient form,
  // every other member through the plain one. A new member needs an entry here as well as in the
  // struct, or its key is not read.
  static const json::RecordDesc d = json::record<R>(
      "DitherParameters", {json::field<&R::method>("method").defaulted(),
                           json::field<&R::pattern>("pattern").defaulted(),
                           json::field<&R::kernel>("kernel").defaulted(),
                           json::field<&R::serpentine>("serpentine").defaulted(),
                           json::lenient<&R::seed>("seed").defaulted(),
                           json::field<&R::quantMode>("quantMode").defaulted(),
                           json::lenient<&R::levels>("levels").defaulted(),
                           json::field<&R::channels>("channels").defaulted(),
                           json::field<&R::palette>("palette").defaulted(),
                           json::field<&R::stops>("stops").defaulted(),
                           json::lenient<&R::paletteCount>("paletteCount").defaulted(),
                           json::field<&R::distanceMode>("distanceMode").defaulted(),
                           json::field<&R::paletteCycle>("paletteCycle").defaulted(),
                           json::field<&R::paletteBandMode>("paletteBandMode").defaulted(),
                           json::field<&R::strength>("strength").defaulted(),
                           json::field<&R::luminanceThreshold>("luminanceThreshold").defaulted(),
                           json::field<&R::gamma>("gamma").defaulted(),
                           json::field<&R::dotSize>("dotSize").defaulted(),
                           json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                           json::field<&R::densityMode>("densityMode").defaulted(),
                           json::field<&R::scaleMode>("scaleMode").defaulted(),
                           json::field<&R::dpi>("dpi").defaulted(),
                           json::field<&R::fieldPattern>("fieldPattern").defaulted(),
                           json::field<&R::fieldScale>("fieldScale").defaulted(),
                           json::field<&R::fieldScaleUnit>("fieldScaleUnit").defaulted(),
                           json::field<&R::fieldAngle>("fieldAngle").defaulted(),
                           json::field<&R::fieldIntensity>("fieldIntensity").defaulted(),
                           json::field<&R::fieldPhase>("fieldPhase").defaulted(),
                           json::field<&R::fieldWarpSource>("fieldWarpSource").defaulted(),
                           json::field<&R::fieldWarpAmount>("fieldWarpAmount").defaulted(),
                           json::field<&R::fieldBlendMode>("fieldBlendMode").defaulted(),
                           json::field<&R::fieldSecondaryPattern>("fieldSecondaryPattern").defaulted(),
                           json::field<&R::fieldSecondaryScale>("fieldSecondaryScale").defaulted(),
                           json::field<&R::fieldSecondaryScaleUnit>("fieldSecondaryScaleUnit").defaulted(),
                           json::field<&R::fieldSecondaryAngle>("fieldSecondaryAngle").defaulted(),
                           json::field<&R::fieldSecondaryIntensity>("fieldSecondaryIntensity").defaulted(),
                           json::field<&R::fieldSecondaryPhase>("fieldSecondaryPhase").defaulted(),
                           json::field<&R::diffuseAngle>("diffuseAngle").defaulted(),
                           json::field<&R::contrast>("contrast").defaulted(),
                           json::field<&R::attenuation>("attenuation").defaulted(),
                           json::field<&R::waveAmplitude>("waveAmplitude").defaulted(),
                           json::field<&R::waveCycles>("waveCycles").defaulted(),
                           json::field<&R::baseKernel>("baseKernel").defaulted(),
                           json::field<&R::bleed>("bleed").defaulted(),
                           json::field<&R::smoothing>("smoothing").defaulted(),
                           json::field<&R::contrastAware>("contrastAware").defaulted()});
  return d;
}

Result<DitherParameters, json::JsonError> dither_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DitherParameters>(parameters);
}

// In "dpi" mode the cell is 300 over the dpi, so the default 72 gives 4.17 and then 4 pixels, and
// dotSize and its unit are ignored. Otherwise a percentage is taken of the shorter side: 1 % of
// 800x600 is 6 pixels.
std::uint32_t dither_cell_size(const DitherParameters& p, std::uint32_t width, std::uint32_t height) {
  float c = p.scaleMode == "dpi" ? 300.0f / std::max(p.dpi, 1.0f) : p.dotSize;
  if (p.scaleMode != "dpi" && is_percent_unit(p.dotSizeUnit)) c *= float(std::min(width, height)) / 100.0f;
  const float rounded = std::round(c);
  // NaN and anything below one give one pixel; the cap keeps the cell a whole unsigned number.
  if (!(rounded >= 1)) return 1;
  // The float constant rounds up to 2^32, so any value below it fits, and converting a larger one
  // would be undefined.
  return rounded >= 4294967295.0f ? 4294967295u : std::uint32_t(rounded);
}

namespace {

// Levels against a matrix on an image large enough for the CPU's table screen, which is faster
// than the GPU round trip of the image (and gives the same bytes).
bool cpu_table_screen(const DitherParameters& p, std::uint32_t width, std::uint32_t height) {
  // Only these two methods screen against a matrix. Method "none" uses one too, at zero strength.
  if ((p.method != "none" && p.method != "ordered") || p.quantMode == "palette") return false;
  const std::uint32_t cell = dither_cell_size(p, width, height);
  // Coarsening screens every pixel of the full image, while downsampling screens only one sample
  // per cell, so the payoff is judged on the size really scanned.
  const bool full = p.densityMode == "coarsen" || cell <= 1;
  // Rounds up, so a partial cell at the edge counts: 1001 pixels in cells of 4 make 251. The sum
  // is taken in 64 bits because n + cell - 1 can pass 32.
  const auto side = [&](std::uint32_t n) { return full ? n : std::uint32_t((std::uint64_t(n) + cell - 1) / cell); };
  return levels_table_pays_off(threshold_matrix_by_name(p.pattern).values.size(), side(width), side(height));
}

}  // namespace

Result<Bytes> apply_dither(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                           const DitherParameters& params) {
  const std::string& method = params.method;
  // The GPU is tried before the size check below. A failure here is only logged, so the caller
  // sees an error only if the CPU path fails as well.
  if ((method == "none" || method == "random" || method == "ordered" || method == "procedural") &&
      !cpu_table_screen(params, width, height)) {
    auto gpu_result = gpu_dither_screen(pixels, width, height, params);
    if (gpu_result.ok()) return gpu_result;
    log::warn("quorvane::effects::dither", "GPU dither failed; falling back to CPU", {{"error", gpu_result.error()}});
  }
  // A positive bleed goes straight to the CPU march.
  if (method == "modulated_diffuse" && !(params.bleed > 0)) {
    auto gpu_result = gpu_modulated_diffuse(pixels, width, height, params);
    if (gpu_result.ok()) return gpu_result;
    log::warn("quorvane::effects::dither", "GPU modulated diffuse failed; falling back to CPU",
              {{"error", gpu_result.error()}});
  }
  // The scans below index the pixels by width and height alone, so the length has to match before
  // any of them runs.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Dither: input is " + std::to_string(pixels.size()) + " bytes, expected " + std::to_string(expected) +
               " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  // An empty frame succeeds here even with an unknown method, which is rejected only in the last
  // branch.
  if (width == 0 || height == 0) return pixels;
  // Zero strength makes the amplitude zero, so "none" runs the ordered screen with thresholds that
  // shift nothing, which is plain quantisation.
  const float strength = method == "none" ? 0.0f : std::clamp(params.strength, 0.0f, 1.0f);
  const float gamma = std::clamp(params.gamma, 0.05f, 5.0f);
  const std::vector<Rgb> palette = params.quantMode == "palette" ? resolve_palette_colors(params) : std::vector<Rgb>{};
  const Quantizer q = build_quantizer(params, gamma, palette);
  // Grey levels work on a grey copy; everything else reads the pixels themselves.
  const bool grey = params.quantMode == "levels" && params.channels == "mono";
  // This copy must outlive the reference taken next. Both arms of that choice are const lvalues,
  // so choosing the pixels copies nothing.
  const Bytes grey_copy = grey ? grey_working_copy(pixels) : Bytes{};
  const Bytes& copy = grey ? grey_copy : pixels;
  const std::uint32_t cell = dither_cell_size(params, width, height);
  const bool coarsen = params.densityMode == "coarsen";
  // Offsets are measured in the quantizer's spacing, so a strength of 0.5 gives half a spacing
  // whatever the number of levels.
  const float amplitude = strength * q.spacing;

  // The cell is applied once: either the screen gets it at full size, or the image is shrunk by it
  // and screened with a cell of 1. Doing both would enlarge the dots twice.
  auto screen = [&](ThresholdSource source) {
    if (coarsen) return screen_dither(copy, width, height, q, source, cell, amplitude);
    return run_downsampled(copy, width, height, cell, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
      return screen_dither(px, w, h, q, source, 1, amplitude);
    });
  };
  Bytes out;
  if (method == "none" || method == "ordered") {
    out = screen(threshold_matrix_by_name(params.pattern));
  } else if (method == "random") {
    out = screen(RandomThreshold{params.seed});
  } else if (method == "procedural") {
    // For a procedural field, coarsening means no shrinking at all. The field is built with the
    // full frame size and the cell, so it must get the same cell as the downsampling.
    const std::uint32_t field_cell = coarsen ? 1 : cell;
    const ProceduralField field = build_procedural_field(params, width, height, float(field_cell));
    out = run_downsampled(copy, width, height, field_cell, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
      return screen_dither(px, w, h, q, field, 1, amplitude);
    });
  } else if (method == "modulated_diffuse") {
    const ModulatedDiffuseSettings settings = build_modulated_diffuse_settings(params, width, height);
    // Reads the original pixels, not the grey copy, and uses neither the quantizer nor the
    // strength computed above.
    out = run_downsampled(pixels, width, height, cell, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
      return modulated_diffuse_march(px, w, h, settings);
    });
  } else if (method == "error_diffusion") {
    // Diffusion downsamples by the cell whatever the density mode. Two kernel names choose scans
    // of their own; the others are looked up in the tap tables. The Hilbert walk has no rows, so
    // serpentine does not reach it.
    out = run_downsampled(copy, width, height, cell, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
      if (params.kernel == "hilbert") return hilbert_diffuse(px, w, h, q, strength);
      if (params.kernel == "ostromukhov") return variable_coefficient_diffuse(px, w, h, q, strength, params.serpentine);
      return error_diffuse(px, w, h, q, diffusion_kernel_by_name(params.kernel), strength, params.serpentine);
    });
  } else {
    return Err{"Unknown dither method: " + method};
  }
  // A screen at full size wrote the pixels' own alpha already.
  const bool screened = method == "none" || method == "ordered" || method == "random";
  if (!screened || (cell > 1 && !coarsen))
    for (std::size_t p = 3; p < out.size(); p += 4) out[p] = pixels[p];
  return out;
}

}  // namespace qv::effects
