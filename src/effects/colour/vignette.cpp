/*
 * Shades a frame towards a colour outside an ellipse or rectangle, on the CPU or through a GPU
 * kernel. Both routes take their shape from vignette_geometry, so a change to the clamping or
 * radius rules there reaches both. The CPU route turns each pixel's distance from the centre into
 * a blend weight, while the GPU route packs the geometry into a parameter block and records a
 * dispatch. Both hand back the input picture when the strength is below 1e-4.
 */
#include "effects/colour/vignette.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "utils/float_lanes.hpp"

namespace qv::effects {

// The pointer is never read; its type alone selects this overload. The description is a static
// local, built on the first call and shared by later ones.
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

// A percent radius is taken of the frame's diagonal, and any other unit text leaves the number as
// pixels. At 800 x 600, 50 percent is 500 px; q is 250, so k = 2 and the semi-axes are 800 and 600
// with no bias. A corner then lies at a distance of about 0.71, where 1 is the outer edge.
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
  // The floors here and on q keep the semi-axes above zero for tiny or empty frames, as pixel
  // offsets are divided by them.
  const float hw = std::max(w * 0.5f, 1.0f), hh = std::max(h * 0.5f, 1.0f);
  const float q = std::sqrt(hw * hw + hh * hh) * 0.5f;
  const float k = r / std::max(q, 1.0f);
  const float bias = std::clamp(p.aspectBias, -1.0f, 1.0f);
  // A positive bias narrows the shape across and a negative one narrows it down: 0.5 halves rx and
  // leaves ry alone. The 0.001 floor stops a full bias from making an axis zero.
  g.rx = hw * k * (bias >= 0 ? std::max(1 - bias, 0.001f) : 1.0f);
  g.ry = hh * k * (bias < 0 ? std::max(1 + bias, 0.001f) : 1.0f);
  g.rectangle = p.vignetteShape == "rectangle" || p.vignetteShape == "rect";
  return g;
}

Result<Bytes> run_vignette_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const VignetteParameters& p) {
  // Widened before multiplying so that a large frame cannot overflow 32 bits. The buffer must
  // match exactly; a longer one is refused too.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Vignette: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  const VignetteGeometry g = vignette_geometry(p, width, height);
  if (g.amount < 1e-4f) return pixels;
  log::trace("skelvarin::vignette", "resolved vignette radius in px", {{"radius_px", double(g.radius_px)}});
  Bytes out(pixels.size());
  using L4 = lanes::Lanes<4>;
  using VignetteBytes = std::uint8_t __attribute__((vector_size(4)));
  const L4 colour(L4::F{float(p.colour[0]), float(p.colour[1]), float(p.colour[2]), float(p.colour[3])});
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t y = rows.begin(); y < rows.end(); ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        // The added 0.5 measures from pixel centres, which keeps a centred shape symmetric about
        // the frame.
        const float nx = (float(x) + 0.5f - g.cx) / g.rx, ny = (float(y) + 0.5f - g.cy) / g.ry;
        const float d = g.rectangle ? std::max(std::abs(nx), std::abs(ny)) : std::sqrt(nx * nx + ny * ny);
        float m;
        // Zero softness makes inner 1, and the ramp below would then divide by zero, so the hard
        // edge has its own branch.
        if (g.inner >= 1) {
          m = d >= 1 ? 1.0f : 0.0f;
        } else {
          // A smoothstep across the soft band: with inner = 0.3, a distance of 0.65 gives t = 0.5
          // and m = 0.5.
          const float t = std::clamp((d - g.inner) / (1 - g.inner), 0.0f, 1.0f);
          m = t * t * (3 - 2 * t);
        }
        const float s = m * g.amount;
        const std::size_t i = (std::size_t(y) * width + x) * 4;
        // The four channels as one vector: the same products, sums and rounding as per channel,
        // without a call to the library's round for each.
        const L4 in(L4::F{float(pixels[i]), float(pixels[i + 1]), float(pixels[i + 2]), float(pixels[i + 3])});
        // Rounding comes before the conversion to integers, which would otherwise drop the
        // fraction, and the clamp keeps the values within a byte.
        const L4 v = lanes::clamp_of(lanes::round_of(L4(1 - s) * in + L4(s) * colour), L4(0.0f), L4(255.0f));
        const auto bytes = __builtin_convertvector(__builtin_convertvector(v.v, L4::I), VignetteBytes);
        std::memcpy(&out[i], &bytes, 4);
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
  // The colour goes into the block on its 0 to 255 scale, not divided by 255.
  for (int i = 0; i < 4; ++i) k.a[i] = a[i], k.c[i] = float(p.colour[i]);
  k.b[0] = g.cx;
  k.b[1] = g.cy;
  return k;
}

Result<gpu::GpuLayerBuffer> record_vignette_kernel(const VignetteParameters& p, const ResidentKernelCall& call) {
  const gpu::SurfaceHoldoutsParams block = vignette_gpu_params(p, call.width, call.height);
  // Tested before the registry lookup, so a vignette with nothing to do succeeds even where the
  // kernel is missing.
  if (block.kernel_id == 0) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  const auto* pipelines = call.registry.find("surface_holdouts");
  if (!pipelines) return Err{std::string("vignette: the GPU kernel is not available")};
  return gpu::dispatch_surface_holdouts_kernel(*pipelines, call.ctx, call.encoder, block, call.input);
}

}  // namespace qv::effects
