#include "effects/matte.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/matte_feather.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/offered_buffer.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MatteParameters*) {
  using R = MatteParameters;
  static const json::RecordDesc d = json::record<R>(
      "MatteParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::source>("source").defaulted(),
       json::field<&R::keyTarget>("keyTarget").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::keyColor>("keyColor").defaulted(), json::field<&R::distanceMode>("distanceMode").defaulted(),
       json::field<&R::tolerance>("tolerance").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::feather>("feather").defaulted(),
       json::field<&R::featherUnit>("featherUnit").defaulted(), json::field<&R::strength>("strength").defaulted()});
  return d;
}

Result<MatteParameters, json::JsonError> matte_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MatteParameters>(parameters);
}

namespace {

// max(feather, 0) with no number as 0; "%" and "percent" of the shorter side, else pixels
// (no render scale here).
float feather_pixels(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  const float f = p.feather > 0 ? p.feather : 0.0f;
  return is_percent_unit(p.featherUnit) ? float(std::min(width, height)) * f / 100.0f : f;
}

std::uint32_t luma_channel(const std::string& source) {
  if (source == "min") return 1;
  if (source == "max") return 2;
  if (source == "red" || source == "r") return 3;
  if (source == "green" || source == "g") return 4;
  if (source == "blue" || source == "b") return 5;
  return 0;
}

// One box pass of 2r + 1 taps along lines of `n` samples `stride` apart, the edge samples
// repeating: a running sum, so the cost does not grow with r. `count` lines start `step` apart.
void box_lines(const float* in, float* out, std::size_t n, std::size_t stride, std::size_t first, std::size_t count,
               std::size_t step, std::int64_t r) {
  const double taps = double(2 * r + 1);
  const std::int64_t last = std::int64_t(n) - 1;
  auto at = [&](const float* line, std::int64_t j) {
    return double(line[std::size_t(std::clamp<std::int64_t>(j, 0, last)) * stride]);
  };
  for (std::size_t l = first; l < first + count; ++l) {
    const float* line = in + l * step;
    float* dst = out + l * step;
    // The window at 0: r copies of the first sample, the samples up to r, and copies of the last
    // for the taps beyond it.
    double sum = double(r) * line[0];
    for (std::int64_t j = 0; j <= std::min(r, last); ++j) sum += line[std::size_t(j) * stride];
    if (r > last) sum += double(r - last) * line[std::size_t(last) * stride];
    // Clamped taps only near the ends: between them both taps are in the line.
    const std::int64_t lo = std::min(r, last + 1), hi = std::max(lo, last - r);
    std::int64_t i = 0;
    for (; i < lo; ++i) {
      dst[std::size_t(i) * stride] = float(sum / taps);
      sum += at(line, i + r + 1) - at(line, i - r);
    }
    for (; i < hi; ++i) {
      dst[std::size_t(i) * stride] = float(sum / taps);
      sum += double(line[std::size_t(i + r + 1) * stride]) - double(line[std::size_t(i - r) * stride]);
    }
    for (; i <= last; ++i) {
      dst[std::size_t(i) * stride] = float(sum / taps);
      sum += at(line, i + r + 1) - at(line, i - r);
    }
  }
}

// The same pass down the columns `first` .. `first + count` of a w x h field, a band of adjacent
// columns at a time so that every row is read in order (a column at a time misses the cache on
// every sample); each column's sums are those of `box_lines`.
void box_columns(const float* in, float* out, std::size_t w, std::size_t h, std::size_t first, std::size_t count,
                 std::int64_t r) {
  constexpr std::size_t kBand = 64;
  const double taps = double(2 * r + 1);
  const std::int64_t last = std::int64_t(h) - 1;
  const auto row = [&](std::int64_t j) { return in + std::size_t(std::clamp<std::int64_t>(j, 0, last)) * w; };
  double sum[kBand];
  for (std::size_t c0 = first; c0 < first + count; c0 += kBand) {
    const std::size_t m = std::min(kBand, first + count - c0);
    for (std::size_t k = 0; k < m; ++k) sum[k] = double(r) * in[c0 + k];
    for (std::int64_t j = 0; j <= std::min(r, last); ++j)
      for (std::size_t k = 0; k < m; ++k) sum[k] += row(j)[c0 + k];
    if (r > last)
      for (std::size_t k = 0; k < m; ++k) sum[k] += double(r - last) * row(last)[c0 + k];
    for (std::int64_t i = 0; i <= last; ++i) {
      float* dst = out + std::size_t(i) * w + c0;
      const float *add = row(i + r + 1) + c0, *sub = row(i - r) + c0;
      for (std::size_t k = 0; k < m; ++k) {
        dst[k] = float(sum[k] / taps);
        sum[k] += double(add[k]) - double(sub[k]);
      }
    }
  }
}

std::uint8_t keyed_alpha(std::uint8_t alpha, float strength, float keep) {
  const float a = float(alpha) * (1.0f - strength * (1.0f - std::clamp(keep, 0.0f, 1.0f))) + 0.5f;
  return std::uint8_t(std::clamp(a, 0.0f, 255.0f));
}

// The fewest pixels a band of the keying passes takes.
constexpr std::size_t kBand = 16384;

// The pixels with alpha keyed, copied and keyed in one pass into a buffer the caller may have
// offered (every byte is written). `band_keep()` makes the keep(i) of one band of pixels.
template <class BandKeep>
Bytes keyed_copy(const Bytes& pixels, const BandKeep& band_keep, float strength) {
  Bytes out = buffer_to_overwrite(pixels.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels.size() / 4, kBand),
                    [&](const tbb::blocked_range<std::size_t>& px) {
                      auto keep = band_keep();
                      for (std::size_t i = px.begin(); i < px.end(); ++i) {
                        const std::uint8_t* in = pixels.data() + i * 4;
                        std::uint8_t* o = out.data() + i * 4;
                        o[0] = in[0], o[1] = in[1], o[2] = in[2];
                        o[3] = keyed_alpha(in[3], strength, keep(i));
                      }
                    });
  return out;
}

// The keep values of the colours a band met last, by packed pixel: a key's keep depends on the
// pixel alone, so flat areas and repeated colours are keyed once, with the same value.
class KeepMemo {
 public:
  template <class Keep>
  float operator()(const std::uint8_t* px, const Keep& keep) {
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    const std::size_t slot = (word * 2654435761u) >> (32 - kBits);
    const std::uint64_t tag = (std::uint64_t(1) << 32) | word;
    if (tags_[slot] != tag) tags_[slot] = tag, keeps_[slot] = keep(px);
    return keeps_[slot];
  }

 private:
  static constexpr int kBits = 8;
  std::uint64_t tags_[1 << kBits] = {};  // 0: empty
  float keeps_[1 << kBits];
};

}  // namespace

LumaKeySpec resolve_luma_key_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  return {luma_channel(p.source),  p.keyTarget == "highlights" ? 1u : 0u,
          clamp_unit(p.threshold), clamp_unit(p.softness),
          clamp_unit(p.strength),  feather_pixels(p, width, height)};
}

ColorKeySpec resolve_matte_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  const auto rgb = parse_style_hex_color(p.keyColor);
  ColorKeySpec s;
  s.key = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  s.distance_mode = p.distanceMode == "weighted" ? 1 : p.distanceMode == "chroma" ? 2 : 0;
  s.tolerance = clamp_unit(p.tolerance);
  s.softness = clamp_unit(p.softness);
  s.strength = clamp_unit(p.strength);
  s.feather = feather_pixels(p, width, height);
  s.invert = p.invert;
  return s;
}

MatteKernel matte_kernel(const MatteParameters& p, std::uint32_t width, std::uint32_t height) {
  if (p.effectType == "color_key") {
    const ColorKeySpec s = resolve_matte_parameters(p, width, height);
    const gpu::ColorKeyParams block{.key_red = s.key[0],
                                    .key_green = s.key[1],
                                    .key_blue = s.key[2],
                                    .metric = float(s.distance_mode),
                                    .tolerance = s.tolerance,
                                    .softness = s.softness,
                                    .strength = s.strength,
                                    .invert = s.invert ? 1.0f : 0.0f};
    return {gpu::per_pixel_params(block, width, height), s.feather, s.strength};
  }
  const LumaKeySpec s = resolve_luma_key_parameters(p, width, height);
  const gpu::LumaKeyParams block{.source = float(s.channel),
                                 .target = float(s.target),
                                 .threshold = s.threshold,
                                 .softness = s.softness,
                                 .strength = s.strength};
  return {gpu::per_pixel_params(block, width, height), s.feather, s.strength};
}

Bytes feather_matte_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::vector<float> keep,
                        float radius, float strength) {
  const std::size_t w = width, h = height, n = w * h;
  if (radius >= 0.5f && n > 0) {
    // Beyond 2^40 taps the window's weights are past float resolution anyway.
    const std::int64_t r = std::isfinite(radius) ? std::min<std::int64_t>(std::llround(radius), 1ll << 40) : 1ll << 40;
    // Every value is written by a row pass before a column pass reads it.
    const std::unique_ptr<float[]> tmp(new float[n]);
    for (int round = 0; round < 3; ++round) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h), [&](const tbb::blocked_range<std::size_t>& rows) {
        box_lines(keep.data(), tmp.get(), w, 1, rows.begin(), rows.size(), w, r);
      });
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, w, 64), [&](const tbb::blocked_range<std::size_t>& cols) {
        box_columns(tmp.get(), keep.data(), w, h, cols.begin(), cols.size(), r);
      });
    }
  }
  return keyed_copy(
      pixels, [&] { return [&](std::size_t i) { return keep[i]; }; }, strength);
}

Result<Bytes> run_matte_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const MatteParameters& p) {
  const std::size_t len = pixels.size();
  if (len % 4 != 0) return Err{"Matte: buffer length " + std::to_string(len) + " is not a multiple of 4"};
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (len != expected)
    return Err{"Matte: buffer length " + std::to_string(len) + " does not match " + std::to_string(width) + "x" +
               std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  if (width == 0 || height == 0) return pixels;
  const MatteKernel k = matte_kernel(p, width, height);
  auto gpu_bytes = k.feather < 0.5f ? gpu::run_per_pixel_kernel(k.params, pixels)
                                    : gpu::feather_matte_gpu(k.params, pixels, k.feather);
  if (gpu_bytes.ok()) return std::move(*gpu_bytes);
  // The GPU's reason is dropped: the CPU computes the same alpha.
  const bool color = p.effectType == "color_key";
  const gpu::LumaKeyParams luma = gpu::per_pixel_block<gpu::LumaKeyParams>(k.params);
  const gpu::ColorKeyParams key = gpu::per_pixel_block<gpu::ColorKeyParams>(k.params);
  const auto keep_of = [&](const std::uint8_t* px) {
    const gpu::cpu::Rgba c{float(px[0]), float(px[1]), float(px[2]), float(px[3])};
    return std::clamp(color ? gpu::cpu::color_keep(key, c) : gpu::cpu::luma_keep(luma, c), 0.0f, 1.0f);
  };
  const auto band_keep = [&] {
    return [&, memo = KeepMemo()](std::size_t i) mutable { return memo(pixels.data() + i * 4, keep_of); };
  };
  // Unfeathered, each pixel's keep is used where it is made.
  if (k.feather < 0.5f) return keyed_copy(pixels, band_keep, k.strength);
  std::vector<float> keep(std::size_t(width) * height);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keep.size(), kBand),
                    [&](const tbb::blocked_range<std::size_t>& px) {
                      auto keep_at = band_keep();
                      for (std::size_t i = px.begin(); i < px.end(); ++i) keep[i] = keep_at(i);
                    });
  return feather_matte_cpu(pixels, width, height, std::move(keep), k.feather, k.strength);
}

Result<ResidentKernelOutput> record_matte_kernel(const MatteParameters& p, const ResidentKernelCall& call) {
  const MatteKernel k = matte_kernel(p, call.width, call.height);
  if (k.feather < 0.5f) {
    const gpu::KernelPipelines* per_pixel = call.registry.find("per_pixel");
    if (!per_pixel) return ResidentKernelOutput{};
    auto out = gpu::dispatch_per_pixel_kernel(*per_pixel, call.ctx, call.encoder, k.params, call.input);
    if (!out.ok()) return Err{out.error()};
    return ResidentKernelOutput(std::move(*out));
  }
  const gpu::KernelPipelines* matte = call.registry.find("matte_feather");
  const gpu::KernelPipelines* box = call.registry.find("box_blur");
  if (!matte || !box || !gpu::matte_feather_radius(k.feather).ok()) return ResidentKernelOutput{};
  auto out = gpu::encode_matte_feather(*matte, *box, call.ctx, call.encoder, k.params, call.input, k.feather);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
