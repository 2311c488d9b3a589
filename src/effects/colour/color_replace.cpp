/*
 * Replaces, hue-shifts or colourises the selected pixels of an image, on the CPU or through a GPU
 * kernel. run_color_replace builds a selection mask from the seed, feathers it and blends the new
 * colour in by mask strength. For the GPU, color_replace_gpu_params turns the same record into a
 * kernel block and decides whether the kernel can do the job; color_replace_resident asks that
 * question ahead of time and record_color_replace_kernel acts on the answer. Without a seed both
 * paths hand the input back unchanged.
 */
#include "effects/colour/color_replace.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "document/field_index.hpp"
#include "effects/colour/selection_mask.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Field order doubles as the numbering identify_color_replace_field returns, so entries can't be
// reordered freely.
const json::RecordDesc& record_desc(const ColorReplaceParameters*) {
  using R = ColorReplaceParameters;
  static const json::RecordDesc d = json::record<R>(
      "ColorReplaceParameters",
      {json::field<&R::seedX>("seedX").defaulted(), json::field<&R::seedY>("seedY").defaulted(),
       json::lenient<&R::tolerance>("tolerance").defaulted(), json::field<&R::contiguous>("contiguous").defaulted(),
       json::lenient<&R::feather>("feather").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::replaceColor>("replaceColor").defaulted(), json::field<&R::hueShift>("hueShift").defaulted(),
       json::field<&R::preserveLuminance>("preserveLuminance").defaulted(),
       json::field<&R::hasSeed>("hasSeed").defaulted()});
  return d;
}

Result<ColorReplaceParameters, json::JsonError> color_replace_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ColorReplaceParameters>(parameters);
}

std::size_t identify_color_replace_field(std::string_view key) {
  return document::field_index<ColorReplaceParameters>(key);
}

namespace {

// Two characters as an unsigned hexadecimal number, "+f" included; none otherwise.
std::optional<std::uint8_t> hex_pair(std::string_view pair) {
  if (pair.empty()) return std::nullopt;
  // One leading plus is dropped, so "+f" reads as 15, while a plus alone gives none.
  if (pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : pair) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + unsigned(d);
  }
  // Two digits reach at most 255, so the cast loses nothing; "7f" gives 7 x 16 + 15 = 127.
  return std::uint8_t(v);
}

float hue_to_rgb(float p, float q, float t) {
  // Wraps t into one turn, so callers may pass hues below 0 or above 1, such as h - 1/3 or a
  // shifted hue.
  t = t - std::floor(t);
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

std::uint8_t channel(float v) { return std::uint8_t(std::min(std::round(255 * v), 255.0f)); }

// Feathers wider than this run on the CPU: the kernel sums every tap of its window.
constexpr std::uint32_t kGpuFeatherLimit = 256;

}  // namespace

std::array<std::uint8_t, 3> parse_hex_rgb(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // A text too short for three pairs gives red. Otherwise a bad pair falls back alone, red to 255
  // and the others to 0, so "zz8040" gives 255, 128, 64. Characters after the sixth are ignored.
  if (text.size() < 6) return {255, 0, 0};
  return {hex_pair(text.substr(0, 2)).value_or(255), hex_pair(text.substr(2, 2)).value_or(0),
          hex_pair(text.substr(4, 2)).value_or(0)};
}

// All three results are fractions, the hue being a part of a full turn. For 1, 0.5, 0 the
// lightness is 0.5, the saturation 1 and the hue 0.5 / 6, about 0.083 or 30 degrees.
std::array<float, 3> rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2, d = mx - mn;
  // Greys have no hue, and returning here avoids dividing by a spread near zero.
  if (std::abs(d) < 1e-6f) return {0, 0, l};
  const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  if (std::abs(mx - r) < 1e-6f)
    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  else if (std::abs(mx - g) < 1e-6f)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  return {h / 6, s, l};
}

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (std::abs(s) < 1e-6f) return {l, l, l};
  const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  const float p = 2 * l - q;
  return {hue_to_rgb(p, q, h + 1.0f / 3), hue_to_rgb(p, q, h), hue_to_rgb(p, q, h - 1.0f / 3)};
}

// Recolours out in place. Each pixel depends only on its own bytes and mask value, so rows can run
// in parallel, and alpha is left alone.
void apply_color_replace_rows(Bytes& out, std::uint32_t width, const std::vector<std::uint8_t>& mask,
                              std::string_view mode, std::array<std::uint8_t, 3> replace,
                              std::array<float, 3> replace_hsl, float hue_shift, bool preserve_luminance) {
  // Resolved once, so the pixel loop compares no strings. Any other mode becomes 3, which keeps
  // the target equal to the source colour.
  const int kind = mode == "solid" ? 0 : mode == "hue_shift" ? 1 : mode == "colorize" ? 2 : 3;
  const std::size_t rows = width == 0 ? 0 : mask.size() / width;
  tbb::parallel_for(std::size_t(0), rows, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t i = y * width + x;
      const float m = float(mask[i]) / 255;
      // Skips exactly the pixels whose mask byte is 0.
      if (m < 1.0f / 255) continue;
      std::uint8_t* px = out.data() + i * 4;
      const std::array<float, 3> c{px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
      std::array<float, 3> t = c;
      if (kind == 0) {
        t = {replace[0] / 255.0f, replace[1] / 255.0f, replace[2] / 255.0f};
      } else if (kind == 1) {
        const auto hsl = rgb_to_hsl(c[0], c[1], c[2]);
        t = hsl_to_rgb(hsl[0] + hue_shift, hsl[1], hsl[2]);
      } else if (kind == 2) {
        // Keeping the luminance means taking the pixel's own lightness, the mean of its largest
        // and smallest channel; otherwise the replacement's lightness makes the tint flat.
        const float l =
            preserve_luminance ? (std::max({c[0], c[1], c[2]}) + std::min({c[0], c[1], c[2]})) / 2 : replace_hsl[2];
        t = hsl_to_rgb(replace_hsl[0], replace_hsl[1], l);
      }
      // The mask blends old and new: with a mask byte of 51, m is 0.2 and a channel going from 0
      // to 255 lands on 51.
      for (int k = 0; k < 3; ++k) px[k] = channel(c[k] * (1 - m) + t[k] * m);
    }
  });
}

Result<Bytes> run_color_replace(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const ColorReplaceParameters& p) {
  if (pixels.size() < std::uint64_t(width) * height * 4) return Err{std::string("Image buffer too small")};
  if (!p.hasSeed) return pixels;
  // The selection is read from the untouched input and feathered before any recolouring, so the
  // new colours can't influence what is selected.
  std::vector<std::uint8_t> mask =
      build_color_selection_mask(pixels, width, height, p.tolerance, p.contiguous, p.seedX, p.seedY);
  if (p.feather > 0)
    for (int pass = 0; pass < 2; ++pass) box_blur_mask(mask, width, height, p.feather);
  const auto rgb = parse_hex_rgb(p.replaceColor);
  const auto hsl = rgb_to_hsl(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f);
  Bytes out = pixels;
  // Degrees become turns here: -90 is passed as -0.25, and hue_to_rgb does the wrapping.
  apply_color_replace_rows(out, width, mask, p.mode, rgb, hsl, float(p.hueShift / 360), p.preserveLuminance);
  return out;
}

ColorReplaceGpu color_replace_gpu_params(const ColorReplaceParameters& p, std::uint32_t width, std::uint32_t height) {
  ColorReplaceGpu out;
  if (!p.hasSeed) return out;
  const int mode = p.mode == "solid" ? 0 : p.mode == "hue_shift" ? 1 : p.mode == "colorize" ? 2 : -1;
  // These cases have no kernel form. The mode numbers must match what the kernel expects, and here
  // an unknown mode is refused, where the CPU path leaves the colours as they are.
  if (p.contiguous || mode < 0 || p.feather > kGpuFeatherLimit) {
    out.kind = ColorReplaceGpu::Kind::Unsupported;
    return out;
  }
  out.kind = ColorReplaceGpu::Kind::Run;
  gpu::ColorReplaceParams& k = out.params;
  k.width = width;
  k.height = height;
  k.seed_x = seed_pixel(p.seedX, width);
  k.seed_y = seed_pixel(p.seedY, height);
  // Capped at 255 and then squared: the default 32 is stored as 1024.
  const float t = float(std::min(p.tolerance, 255u));
  k.tolerance_sq = t * t;
  k.feather = p.feather;
  k.mode = std::uint32_t(mode);
  k.preserve_luminance = p.preserveLuminance ? 1 : 0;
  k.has_seed = 1;
  const auto rgb = parse_hex_rgb(p.replaceColor);
  const std::array<float, 3> unit{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
  const auto hsl = rgb_to_hsl(unit[0], unit[1], unit[2]);
  for (int c = 0; c < 3; ++c) k.replace_rgb[c] = unit[c], k.replace_hsl[c] = hsl[c];
  k.hue_shift[0] = float(p.hueShift / 360);
  return out;
}

bool color_replace_resident(const json::Value& parameters) {
  auto p = color_replace_parameters_from_value(parameters);
  if (!p.ok()) return false;
  // The 2 x 2 size is only a filler, as the kind depends on the parameters and not on the
  // dimensions. A record without a seed counts as resident too.
  return color_replace_gpu_params(*p, 2, 2).kind != ColorReplaceGpu::Kind::Unsupported;
}

Result<gpu::GpuLayerBuffer> record_color_replace_kernel(const ColorReplaceParameters& p,
                                                        const ResidentKernelCall& call) {
  const ColorReplaceGpu block = color_replace_gpu_params(p, call.width, call.height);
  // Tested before the registry lookup, so an unchanged layer passes its input buffer on without
  // needing the pipeline.
  if (block.kind == ColorReplaceGpu::Kind::Unchanged) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  if (block.kind == ColorReplaceGpu::Kind::Unsupported)
    return Err{std::string("color replace: a contiguous selection has no GPU form")};
  const auto* pipelines = call.registry.find("color_replace");
  if (!pipelines) return Err{std::string("color replace: the GPU kernel is not available")};
  return gpu::dispatch_color_replace_kernel(*pipelines, call.ctx, call.encoder, block.params, call.input);
}

}  // namespace qv::effects
