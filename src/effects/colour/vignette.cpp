#include "effects/colour/vignette.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "utils/float_lanes.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const VignetteParameters*) {
  using R = VignetteParameters;
  static const json::RecordDesc d = json::record<R>(
      "VignetteParameters",
      {json::field<&R::amount>("amount").defaulted(), json::field<&R::radius>("radius").defaulted(),
       json::field<&R::radiusUnit>("radiusUnit").defaulted(), json::field<&R::softness>("softness").defaulted(),
       json::field<&R::vignetteShape>("vignetteShape").defaulted(), json::field<&R::colour>("colour").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::aspectBias>("aspectBias").defaulted()});
  return d;
}

Result<VignetteParameters, json::JsonError> vignette_parameters_from_value(const json::Value& parameters) {
  return json::from_value<VignetteParameters>(parameters);
}

VignetteGeometry vignette_geometry(const VignetteParameters& p, std::uint32_t width, std::uint32_t height) {
  const float w = float(width), h = float(height);
  VignetteGeometry g;
  g.amount = std::clamp(p.amount, 0.0f, 1.0f);
  float r = p.radius;
  if (p.radiusUnit == "percent" || p.radiusUnit == "%") r = r * std::hypot(w, h) / 100;
  r = r > 0.001f ? r : 0.001f;  // NaN too
  g.radius_px = r;
  g.inner = 1 - std::clamp(p.softness, 0.0f, 1.0f);
  g.cx = w * std::clamp(p.centerX, -1.0f, 2.0f);
  g.cy = h * std::clamp(p.centerY, -1.0f, 2.0f);
  const float hw = std::max(w * 0.5f, 1.0f), hh = std::max(h * 0.5f, 1.0f);
  const float q = std::sqrt(hw * hw + hh * hh) * 0.5f;
  const float k = r / std::max(q, 1.0f);
  const float bias = std::clamp(p.aspectBias, -1.0f, 1.0f);
  g.rx = hw * k * (bias >= 0 ? std::max(1 - bias, 0.001f) : 1.0f);
  g.ry = hh * k * (bias < 0 ? std::max(1 + bias, 0.001f) : 1.0f);
  g.rectangle = p.vignetteShape == "rectangle" || p.vignetteShape == "rect";
  return g;
}

namespace {

using lanes::Lanes;

// The shade of one pixel (or N at once): 0 inside the shape's inner edge, 1 outside it.
template <class T>
T vignette_shade(T x, float y, const VignetteGeometry& g) {
  using lanes::pick;
  const T nx = (x + T(0.5f) - T(g.cx)) / T(g.rx);
  const T ny = T((y + 0.5f - g.cy) / g.ry);
  const T d = g.rectangle ? lanes::max_of(lanes::abs_of(nx), lanes::abs_of(ny)) : lanes::sqrt_of(nx * nx + ny * ny);
  if (g.inner >= 1) return pick(d >= T(1.0f), T(1.0f), T(0.0f));
  const T t = lanes::clamp_of((d - T(g.inner)) / T(1 - g.inner), T(0.0f), T(1.0f));
  return t * t * (T(3.0f) - T(2.0f) * t);
}

// One row, N pixels at a time and the rest one by one; every lane computes what the scalar form
// does (the tree builds without fused multiply-adds), so the bytes do not depend on the width.
template <int N>
void vignette_row(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::uint32_t y,
                  const VignetteGeometry& g, const std::array<std::uint8_t, 4>& colour) {
  using L = Lanes<N>;
  std::uint32_t x = 0;
  if constexpr (N > 1) {
    L step;
    for (int i = 0; i < N; ++i) step.v[i] = float(i);
    for (; x + N <= width; x += N) {
      const L s = vignette_shade(L(float(x)) + step, float(y), g) * L(g.amount);
      L c[4];
      lanes::load_rgba(in + std::size_t(x) * 4, c);
      for (int k = 0; k < 4; ++k) c[k] = lanes::round_of((L(1.0f) - s) * c[k] + s * L(float(colour[k])));
      lanes::store_rgba(out + std::size_t(x) * 4, c);
    }
  }
  for (; x < width; ++x) {
    const float s = vignette_shade(float(x), float(y), g) * g.amount;
    const std::size_t i = std::size_t(x) * 4;
    for (int k = 0; k < 4; ++k)
      out[i + k] = std::uint8_t(std::clamp(std::round((1 - s) * in[i + k] + s * colour[k]), 0.0f, 255.0f));
  }
}

[[gnu::target("avx2"), gnu::flatten]] void vignette_row_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                             std::uint32_t width, std::uint32_t y,
                                                             const VignetteGeometry& g,
                                                             const std::array<std::uint8_t, 4>& colour) {
  vignette_row<8>(in, out, width, y, g, colour);
}

[[gnu::target("avx512f"), gnu::flatten]] void vignette_row_avx512(const std::uint8_t* in, std::uint8_t* out,
                                                                  std::uint32_t width, std::uint32_t y,
                                                                  const VignetteGeometry& g,
                                                                  const std::array<std::uint8_t, 4>& colour) {
  vignette_row<16>(in, out, width, y, g, colour);
}

}  // namespace

Result<Bytes> run_vignette_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const VignetteParameters& p) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Vignette: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  const VignetteGeometry g = vignette_geometry(p, width, height);
  if (g.amount < 1e-4f) return pixels;
  log::trace("skelvarin::vignette", "resolved vignette radius in px", {{"radius_px", double(g.radius_px)}});
  Bytes out(pixels.size());
  const bool widest = lanes::has_avx512(), wide = lanes::has_avx2();
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
      const std::size_t row = std::size_t(y) * width * 4;
      if (widest)
        vignette_row_avx512(pixels.data() + row, out.data() + row, width, y, g, p.colour);
      else if (wide)
        vignette_row_avx2(pixels.data() + row, out.data() + row, width, y, g, p.colour);
      else
        vignette_row<4>(pixels.data() + row, out.data() + row, width, y, g, p.colour);
    }
  });
  return out;
}

gpu::SurfaceHoldoutsParams vignette_gpu_params(const VignetteParameters& p, std::uint32_t width, std::uint32_t height) {
  gpu::SurfaceHoldoutsParams k;
  k.width = width;
  k.height = height;
  const VignetteGeometry g = vignette_geometry(p, width, height);
  if (g.amount < 1e-4f) return k;
  k.kernel_id = 1;
  k.mode = g.rectangle ? 1 : 0;
  const float a[4] = {g.amount, g.inner, g.rx, g.ry};
  for (int i = 0; i < 4; ++i) k.a[i] = a[i], k.c[i] = float(p.colour[i]);
  k.b[0] = g.cx;
  k.b[1] = g.cy;
  return k;
}

Result<gpu::GpuLayerBuffer> record_vignette_kernel(const VignetteParameters& p, const ResidentKernelCall& call) {
  const gpu::SurfaceHoldoutsParams block = vignette_gpu_params(p, call.width, call.height);
  if (block.kernel_id == 0) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  const auto* pipelines = call.registry.find("surface_holdouts");
  if (!pipelines) return Err{std::string("vignette: the GPU kernel is not available")};
  return gpu::dispatch_surface_holdouts_kernel(*pipelines, call.ctx, call.encoder, block, call.input);
}

}  // namespace qv::effects
