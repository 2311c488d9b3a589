/*
 * Finds edges in the image's brightness and paints them as lines over a background. The work runs
 * as passes over whole buffers: luma, Sobel magnitude turned into line coverage, dilation, then
 * blending. Each pass must finish before the next starts, because the Sobel and dilation steps
 * read neighbouring pixels from the buffer before them. Within a pass TBB shares out rows or
 * pixels, and each task writes only its own output cells, so no locks are needed.
 */
#include "effects/filter/wireframe.hpp"

#include <tbb/parallel_for.h>

#include <cmath>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const WireframeParameters*) {
  using R = WireframeParameters;
  static const json::RecordDesc d = json::record<R>(
      "WireframeParameters",
      {json::field<&R::threshold>("threshold").defaulted(), json::field<&R::thickness>("thickness").defaulted(),
       json::field<&R::thicknessUnit>("thicknessUnit").defaulted(),
       json::field<&R::background>("background").defaulted(), json::field<&R::bgColor>("bgColor").defaulted(),
       json::field<&R::lineColor>("lineColor").defaulted(), json::field<&R::antialias>("antialias").defaulted()});
  return d;
}

Result<WireframeParameters, json::JsonError> wireframe_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WireframeParameters>(parameters);
}

namespace {

// Each Sobel axis weighs one side by 1 + 2 + 1 = 4, so it reaches at most 4 x 255 = 1020; the
// constant is the length with both axes at that limit.
constexpr float kWireframeMaxMagnitude = 1442.4978f;  // 1020 sqrt 2, the largest Sobel of 8-bit luma

// Rows in parallel, each pixel the maximum over its window along rows (dx) or columns (dy).
std::vector<float> dilate_alpha(const std::vector<float>& in, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                                bool along_rows) {
  // A second buffer is needed: in place, a pixel already raised would be read again and the line
  // would spread beyond r.
  std::vector<float> out(in.size(), 0.0f);
  tbb::parallel_for(std::uint32_t(0), h, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float m = 0;
      // Signed 64-bit positions let c - r go below zero at the frame's edge, where it is cut to 0
      // instead of wrapping.
      const std::int64_t c = along_rows ? x : y, n = along_rows ? w : h;
      for (std::int64_t k = std::max<std::int64_t>(c - r, 0); k <= std::min<std::int64_t>(c + r, n - 1); ++k)
        m = std::max(m, along_rows ? in[std::size_t(y) * w + std::size_t(k)] : in[std::size_t(k) * w + x]);
      out[std::size_t(y) * w + x] = m;
    }
  });
  return out;
}

std::uint8_t round_byte(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

std::uint32_t wireframe_thickness_px(const WireframeParameters& params, std::uint32_t width, std::uint32_t height) {
  float px = params.thickness;
  // A percentage is of the shorter side: the default 0.1 at 1920x1080 is 1.08 px, which rounds to
  // 1. Any other unit word means pixels.
  if (params.thicknessUnit == "percent" || params.thicknessUnit == "%")
    px = params.thickness * float(std::min(width, height)) / 100.0f;
  const float rounded = std::round(px);
  // Written as a negation so that NaN also ends up as 1 and never reaches the cast.
  if (!(rounded >= 1)) return 1;
  return rounded >= 16 ? 16 : std::uint32_t(rounded);
}

Result<Bytes> apply_wireframe_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                     const WireframeParameters& params) {
  std::uint64_t pixels = 0, bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(height), &pixels))
    return Err{std::string("Image dimensions overflow")};
  // Sides of 2^31 each make 2^62 pixels, whose byte count no longer fits; wrapped to 0 it would
  // match an empty input.
  if (__builtin_mul_overflow(pixels, std::uint64_t(4), &bytes)) return Err{std::string("Image byte count overflow")};
  if (input.size() != bytes)
    return Err{"Wireframe: image size mismatch (" + std::to_string(input.size()) + " vs " + std::to_string(bytes) + ")"};
  // The sampling below needs both sides to be at least 1, because w - 1 would wrap at 0.
  if (pixels == 0) return input;
  const std::uint32_t w = width, h = height;
  std::vector<float> luma(pixels);
  tbb::parallel_for(std::size_t(0), std::size_t(pixels), [&](std::size_t i) {
    luma[i] = 0.299f * input[4 * i] + 0.587f * input[4 * i + 1] + 0.114f * input[4 * i + 2];
  });
  // Thickness 1 gives radius 0 and no dilation, 2 and 3 both give 1, and 16 gives 8.
  const std::uint32_t thickness = wireframe_thickness_px(params, w, h), radius = thickness / 2;
  const float threshold = std::clamp(params.threshold, 0.0f, 1.0f) * kWireframeMaxMagnitude;
  const float band = params.antialias ? 216.37468f : 0.0f;
  std::vector<float> alpha(pixels, 0.0f);
  tbb::parallel_for(std::uint32_t(0), h, [&](std::uint32_t y) {
    auto at = [&](std::int64_t x, std::int64_t yy) {
      // Positions outside the frame repeat the border pixel, so the frame's edge does not itself
      // show up as a line.
      x = std::clamp<std::int64_t>(x, 0, w - 1), yy = std::clamp<std::int64_t>(yy, 0, h - 1);
      return luma[std::size_t(yy) * w + std::size_t(x)];
    };
    for (std::int64_t x = 0; x < w; ++x) {
      const float gx = -at(x - 1, y - 1) + at(x + 1, y - 1) - 2 * at(x - 1, y) + 2 * at(x + 1, y) - at(x - 1, y + 1) +
                       at(x + 1, y + 1);
      const float gy = -at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1) + at(x - 1, y + 1) + 2 * at(x, y + 1) +
                       at(x + 1, y + 1);
      const float m = std::sqrt(gx * gx + gy * gy);
      float a;
      if (band > 0) {
        // At the default threshold 0.15 the cut is about 216.37, as wide as the band, so coverage
        // climbs from 0 at magnitude 0 through 0.5 at the cut to 1 at about 432.75.
        const float lo = std::max(threshold - band, 0.0f), hi = threshold + band;
        a = m <= lo ? 0.0f : m >= hi ? 1.0f : (m - lo) / (hi - lo);
      } else {
        // With a threshold of 0 even flat areas count as line here, as their magnitude 0 meets it.
        a = m >= threshold ? 1.0f : 0.0f;
      }
      alpha[std::size_t(y) * w + std::size_t(x)] = a;
    }
  });
  // A maximum along rows and then along columns equals one over the whole square, with fewer
  // reads: 5 + 5 instead of 25 at radius 2.
  if (radius > 0) alpha = dilate_alpha(dilate_alpha(alpha, w, h, radius, true), w, h, radius, false);
  // An unknown background word falls to mode 1, the flat colour.
  const int mode = params.background == "transparent" ? 2 : params.background == "source" ? 0 : 1;
  Bytes out(bytes);
  tbb::parallel_for(std::size_t(0), std::size_t(pixels), [&](std::size_t i) {
    // Coverage is rounded to a byte step before blending: 0.5 becomes 128/255. Alpha blends like
    // the colours, so over a transparent background an opaque white line pixel of that coverage is
    // 128 in all four channels.
    const float a = float(round_byte(std::min(std::max(alpha[i], 0.0f), 1.0f) * 255)) / 255.0f;
    for (int c = 0; c < 4; ++c) {
      const float bg = mode == 0 ? float(input[4 * i + c]) : mode == 1 ? float(params.bgColor[c]) : 0.0f;
      out[4 * i + c] = round_byte(bg * (1 - a) + float(params.lineColor[c]) * a);
    }
  });
  return out;
}

Result<CpuEffectOutput> run_wireframe_cpu(const CpuEffectCall& call, const WireframeParameters& params) {
  auto out = apply_wireframe_effect(call.pixels, call.width, call.height, params);
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
