/*
 * Splits each colour plane into Haar bands, moves the coefficients inside their bands, and
 * transforms back. The run function checks the frame size, resolves the record into bounded
 * settings, tries the GPU kernel, and falls back to wavelet_smear_cpu. The recording function puts
 * the same kernel on a caller's encoder, and both GPU routes build their uniform from the same
 * resolved settings. The two lift functions are exact inverses, which is why unmoved coefficients
 * restore the input.
 */
#include "effects/data_corruption/wavelet_smear.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// The glitch family's hash with a second coordinate of 0.
std::uint32_t ws_hash(std::uint32_t a, std::uint32_t seed) { return gpu::cpu::bc_hash(a, 0, seed); }

// Bands 1 and 2 move along a single axis, so a direction with no component on that axis would
// leave them still. Near zero the full amount is used instead: at 90 degrees the cosine is about
// -4e-8 and becomes 1, while -0.5 stays -0.5.
float band_axis(float c) { return std::fabs(c) < 1e-4f ? 1.0f : c; }

// The top-left rectangle of the plane that one level transforms.
struct Region {
  std::uint32_t w, h;
};

// Lifts the column prefix of length n at x through a scratch run.
template <class Lift>
void lift_column(std::vector<std::int32_t>& plane, std::uint32_t width, std::uint32_t x, std::uint32_t n,
                 std::vector<std::int32_t>& run, std::vector<std::int32_t>& scratch, Lift lift) {
  // Column values lie width apart, but the lifts need a contiguous run, so the column is copied
  // out and back.
  run.resize(n);
  for (std::uint32_t y = 0; y < n; ++y) run[y] = plane[std::size_t(y) * width + x];
  lift(run.data(), n, scratch);
  for (std::uint32_t y = 0; y < n; ++y) plane[std::size_t(y) * width + x] = run[y];
}

void smear_plane(std::vector<std::int32_t>& plane, std::uint32_t width, std::uint32_t height,
                 const WaveletSmearSettings& s) {
  // Region 0 is the whole plane and each further one is the approximation corner of the one
  // before. Halves round up to match the lifts: 5 x 3, then 3 x 2, then 2 x 1.
  std::vector<Region> regions{{width, height}};
  for (std::uint32_t l = 1; l < s.levels; ++l)
    regions.push_back({std::max(1u, (regions.back().w + 1) / 2), std::max(1u, (regions.back().h + 1) / 2)});
  std::vector<std::int32_t> run, scratch;
  for (const Region& r : regions) {
    // Rows go before columns. The lifts round, so the inverse must undo the columns first to get
    // the same integers back.
    for (std::uint32_t y = 0; y < r.h; ++y) haar_forward_lift(plane.data() + std::size_t(y) * width, r.w, scratch);
    for (std::uint32_t x = 0; x < r.w; ++x) lift_column(plane, width, x, r.h, run, scratch, haar_forward_lift);
  }

  // Each coefficient gathers one coefficient of its own band.
  const std::vector<std::int32_t> forward = plane;
  // Reads come from the copy and writes go to the plane; otherwise a coefficient already replaced
  // could be gathered again.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // The regions are nested, so the last match is the deepest level holding this coefficient.
      // In an 8 x 8 plane with two levels, (5, 1) belongs to level 0 and (1, 1) to level 1.
      std::uint32_t owner = 0;
      for (std::uint32_t l = 0; l < s.levels; ++l)
        if (x < regions[l].w && y < regions[l].h) owner = l;
      const Region r = regions[owner];
      const std::uint32_t lw = (r.w + 1) / 2, lh = (r.h + 1) / 2;
      const bool hi_x = x >= lw, hi_y = y >= lh;
      // 0 is the approximation, 1 is detail in x, 2 is detail in y and 3 is detail in both. Band 0
      // turns up only at the deepest level, because a shallower approximation corner is itself the
      // next region. Skipped coefficients keep their forward value.
      const std::uint32_t band = (hi_x ? 1u : 0u) + (hi_y ? 2u : 0u);
      if (band == 0 && !(s.include_approx && owner == s.levels - 1)) continue;
      // The amount shrinks once per level below the first: 8 with a falloff of 0.5 gives 8, 4 and
      // 2. It is counted in coefficients of the band, not in image pixels.
      float mag = s.smear_px;
      for (std::uint32_t l = 0; l < owner; ++l) mag *= s.level_falloff;
      float bx = s.dir_x, by = s.dir_y;
      // The hash depends on position, band, level and seed alone, so repeated runs agree whatever
      // the thread timing. Its low and high 16 bits each map to -1..1 and are added to the
      // direction, so the noise scatters around that direction.
      if (s.smear_mode == 1) {
        const std::uint32_t key =
            ws_hash((y * 0x9e3779b1u) ^ (x * 0x85ebca6bu) ^ (band * 0x10000001u) ^ (owner * 0x01000001u), s.seed);
        bx += float(key & 0xFFFFu) / 65535.0f * 2.0f - 1.0f;
        by += float((key >> 16) & 0xFFFFu) / 65535.0f * 2.0f - 1.0f;
      } else if (band == 1) {
        // The band differs along x only, so it is moved along x only; band 3 keeps both components
        // of the direction.
        bx = band_axis(s.dir_x), by = 0;
      } else if (band == 2) {
        bx = 0, by = band_axis(s.dir_y);
      }
      // Offsets far beyond any band clamp to its edge alike, so they are held to +-2^24.
      auto offset = [](float v) { return std::int64_t(std::clamp(std::floor(v + 0.5f), -16777216.0f, 16777216.0f)); };
      // The offset is subtracted when gathering, so detail appears to move along the positive
      // direction.
      const std::int64_t ox = offset(bx * mag), oy = offset(by * mag);
      const std::int64_t x0 = hi_x ? lw : 0, x1 = hi_x ? r.w : lw, y0 = hi_y ? lh : 0, y1 = hi_y ? r.h : lh;
      // The source is held inside its own band, so detail never mixes with approximation. With a
      // band spanning columns 4 to 7, x = 5 and ox = 3 give -2, held to 0, and so column 4.
      const std::int64_t sx = std::clamp<std::int64_t>(x - x0 - ox, 0, x1 - x0 - 1) + x0;
      const std::int64_t sy = std::clamp<std::int64_t>(y - y0 - oy, 0, y1 - y0 - 1) + y0;
      plane[std::size_t(y) * width + x] = forward[std::size_t(sy) * width + std::size_t(sx)];
    }

  // Deepest level first: each inverse rebuilds the approximation corner that the next shallower
  // level needs. The test-then-decrement form lets the unsigned index stop after 0.
  for (std::size_t l = regions.size(); l-- > 0;) {
    const Region r = regions[l];
    for (std::uint32_t x = 0; x < r.w; ++x) lift_column(plane, width, x, r.h, run, scratch, haar_inverse_lift);
    for (std::uint32_t y = 0; y < r.h; ++y) haar_inverse_lift(plane.data() + std::size_t(y) * width, r.w, scratch);
  }
}

}  // namespace

const json::RecordDesc& record_desc(const WaveletSmearParameters*) {
  using R = WaveletSmearParameters;
  static const json::RecordDesc d = json::record<R>(
      "WaveletSmearParameters",
      {json::lenient<&R::waveletLevels>("waveletLevels").defaulted(),
       json::field<&R::smearAmount>("smearAmount").defaulted(),
       json::field<&R::smearAmountUnit>("smearAmountUnit").defaulted(),
       json::field<&R::smearDirection>("smearDirection").defaulted(),
       json::field<&R::smearMode>("smearMode").defaulted(), json::field<&R::levelFalloff>("levelFalloff").defaulted(),
       json::field<&R::includeApprox>("includeApprox").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<WaveletSmearParameters, json::JsonError> wavelet_smear_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WaveletSmearParameters>(parameters);
}

WaveletSmearSettings resolve_wavelet_smear_parameters(const WaveletSmearParameters& p, std::uint32_t width,
                                                      std::uint32_t height) {
  WaveletSmearSettings s;
  // At least one level keeps `levels - 1` in smear_plane from wrapping.
  s.levels = std::clamp(p.waveletLevels, 1u, 3u);
  s.smear_mode = p.smearMode == "noise" ? 1 : 0;
  const float px = percent_length_to_pixels(p.smearAmountUnit, 0, width, height, p.smearAmount);
  // An infinite or NaN amount becomes no displacement, and a direction that is not finite becomes
  // 0 degrees, along +x.
  s.smear_px = std::isfinite(px) ? px : 0.0f;
  const float radians = std::isfinite(p.smearDirection) ? p.smearDirection * 0.017453292f : 0.0f;
  s.dir_x = std::cos(radians);
  s.dir_y = std::sin(radians);
  s.level_falloff = clamp_unit(p.levelFalloff);
  s.include_approx = p.includeApprox;
  s.seed = p.seed;
  return s;
}

// Each pair becomes a floored mean and a difference, with the means packed first. For 10, 13, 7
// the pair gives d = 3 and mean 10 + 1 = 11, and the odd 7 joins the means: 11, 7, 3. Scratch is
// needed because packing in place would overwrite pairs not yet read.
void haar_forward_lift(std::int32_t* v, std::uint32_t n, std::vector<std::int32_t>& scratch) {
  if (n < 2) return;
  const std::uint32_t low = (n + 1) / 2;
  scratch.resize(n);
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    const std::int32_t a = v[2 * i], d = v[2 * i + 1] - a;
    // The shift rounds down for negative differences too: -3 gives -2. The inverse subtracts the
    // identical term, so the rounding cancels.
    scratch[i] = a + (d >> 1);
    scratch[low + i] = d;
  }
  if (n % 2) scratch[low - 1] = v[n - 1];
  std::copy(scratch.begin(), scratch.begin() + n, v);
}

// Takes 11, 7, 3 back: d = 3, a = 11 - 1 = 10, then 13, and the unpaired 7 returns to the end.
void haar_inverse_lift(std::int32_t* v, std::uint32_t n, std::vector<std::int32_t>& scratch) {
  if (n < 2) return;
  const std::uint32_t low = (n + 1) / 2;
  scratch.resize(n);
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    const std::int32_t d = v[low + i], a = v[i] - (d >> 1);
    scratch[2 * i] = a;
    scratch[2 * i + 1] = a + d;
  }
  if (n % 2) scratch[n - 1] = v[low - 1];
  std::copy(scratch.begin(), scratch.begin() + n, v);
}

gpu::WaveletSmearParams wavelet_smear_uniform(const WaveletSmearSettings& s, std::uint32_t width,
                                              std::uint32_t height) {
  return gpu::WaveletSmearParams{.width = width,
                                 .height = height,
                                 .levels = s.levels,
                                 .smear_mode = s.smear_mode,
                                 .smear_px = s.smear_px,
                                 .dir_x = s.dir_x,
                                 .dir_y = s.dir_y,
                                 .level_falloff = s.level_falloff,
                                 .include_approx = s.include_approx,
                                 .seed = s.seed};
}

Result<gpu::GpuLayerBuffer> record_wavelet_smear_kernel(const WaveletSmearParameters& parameters,
                                                        const ResidentKernelCall& call) {
  const auto* pipelines = call.registry.find("wavelet_smear");
  // There is no CPU fallback on this route; the caller gets the error.
  if (!pipelines) return Err{std::string("wavelet smear: the GPU kernel is not available")};
  const WaveletSmearSettings s = resolve_wavelet_smear_parameters(parameters, call.width, call.height);
  return gpu::dispatch_wavelet_smear_kernel(*pipelines, call.ctx, call.encoder,
                                            wavelet_smear_uniform(s, call.width, call.height), call.input);
}

Bytes wavelet_smear_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const WaveletSmearSettings& s) {
  const std::size_t count = std::size_t(width) * height;
  std::vector<std::int32_t> planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].resize(count);
    // Differences are signed and reach -255..255, so the bytes are widened first.
    for (std::size_t i = 0; i < count; ++i) planes[c][i] = pixels[i * 4 + c];
  }
  // Each task owns its plane and its scratch vectors, so the three share no writes.
  tbb::parallel_for(0, 3, [&](int c) { smear_plane(planes[c], width, height, s); });
  Bytes out(pixels.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Moved details no longer match their means, so the inverse can leave 0..255. Alpha takes no
    // part and is copied.
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = std::uint8_t(std::clamp(planes[c][i], 0, 255));
    out[i * 4 + 3] = pixels[i * 4 + 3];
  }
  return out;
}

Result<Bytes> run_wavelet_smear_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const WaveletSmearParameters& parameters) {
  if (auto size = check_rgba_frame_size("Wavelet Smear", pixels.size(), width, height); !size.ok())
    return Err{size.error()};
  // An empty frame ends here, before a region of zero size could reach the transform.
  if (width == 0 || height == 0) return Bytes{};
  const WaveletSmearSettings s = resolve_wavelet_smear_parameters(parameters, width, height);
  // Without a device, or with an image it cannot bind, the CPU lane gives the same bytes.
  auto gpu_out = gpu::run_image_round_trip(
      "quorvane.gpu.wavelet_smear", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        const auto* pipelines = registry.find("wavelet_smear");
        if (!pipelines) return Err{std::string("the pipeline registry has no wavelet_smear kernel")};
        return gpu::dispatch_wavelet_smear_kernel(*pipelines, ctx, encoder, wavelet_smear_uniform(s, width, height),
                                                  input);
      });
  // An empty GPU result counts as a failure and leads to the CPU lane.
  if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
  // Checked before the CPU transform starts, so a cancelled render returns its error instead of
  // doing that work.
  if (auto c = check_render_cancelled("wavelet_smear cancelled"); !c.ok()) return Err{c.error()};
  return wavelet_smear_cpu(pixels, width, height, s);
}

}  // namespace qv::effects
