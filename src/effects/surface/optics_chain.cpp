/*
 * Provides the CPU building blocks for optics effects: reading lengths and colours, packing
 * pixels, and resizing and blurring one-channel or RGBA float fields. The field functions size an
 * output, then let for_row_bands split its rows into ranges that a row kernel fills. Wide blurs
 * follow a path of reduce, blur with a proportionally smaller sigma, and enlarge, which keeps the
 * kernels short. Inputs are taken by const reference and results returned as new buffers, so no
 * state is shared between calls.
 */
#include "effects/surface/optics_chain.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "effects/row_loops.hpp"

namespace qv::effects::optics {

// The bounds are inclusive: 8 gives 2, and 8.1 gives 4. NaN fails every comparison and ends at 8.
std::uint32_t downsample_factor(float sigma) {
  if (sigma <= 2) return 1;
  if (sigma <= 8) return 2;
  if (sigma <= 32) return 4;
  return 8;
}

// With unit "%", 30 on a 1920x1080 frame is 1080 * 30 / 100 = 324 px; with any other unit it is 30
// px.
float radius_pixels(float value, std::string_view unit, std::uint32_t width, std::uint32_t height) {
  const float v = value > 0 ? value : 0.0f;
  return unit == "%" ? float(std::min(width, height)) * v / 100.0f : v;
}

// Spaces are stripped before number signs, so a space after the sign stays and makes the text
// white. "#FF6644" gives 1, 0.4 and about 0.267; eight digits with an alpha pair are not accepted
// and also give white.
std::array<float, 3> parse_hex_rgb_or_white(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // This check also protects the std::stoi below, which throws on text that does not start with a
  // digit of its base.
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(uint8_t(c)); }))
    return {1, 1, 1};
  std::array<float, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = float(std::stoi(std::string(text.substr(i * 2, 2)), nullptr, 16)) / 255.0f;
  return out;
}

Status<> check_frame(const CpuEffectCall& call, std::string_view name) {
  // Four bytes per pixel, computed in 64 bits so that large dimensions cannot wrap to a small
  // matching size.
  const std::uint64_t expected = std::uint64_t(call.width) * call.height * 4;
  if (call.pixels.size() == expected) return ok_unit;
  return Err{std::string(name) + ": image size mismatch (" + std::to_string(call.pixels.size()) + " vs " +
             std::to_string(expected) + ")"};
}

// Shifts make the word layout independent of the host's byte order: bytes 11 22 33 44
// (hexadecimal) become 0x44332211. Each byte is widened to unsigned first, since shifting a
// promoted signed int by 24 could reach its sign bit. Trailing bytes short of a full pixel are
// dropped.
std::vector<std::uint32_t> layer_words(const Bytes& pixels) {
  std::vector<std::uint32_t> words(pixels.size() / 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint32_t(pixels[i * 4]) | uint32_t(pixels[i * 4 + 1]) << 8 | uint32_t(pixels[i * 4 + 2]) << 16 |
               uint32_t(pixels[i * 4 + 3]) << 24;
  return words;
}

Bytes layer_bytes(const std::vector<std::uint32_t>& words) {
  Bytes out(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t c = 0; c < 4; ++c) out[i * 4 + c] = uint8_t(words[i] >> (8 * c));
  return out;
}

// The output gets its full size before the bands start, because each band writes its own rows y0
// to y1 directly into it.
Field resize_field(const Field& in, const gpu::FieldResizeParams& p, gpu::FieldResize mode) {
  Field out(size_t(p.out_width) * p.out_height);
  for_row_bands(p.out_height, [&](uint32_t y0, uint32_t y1) {
    gpu::scalar_resize_cpu_rows(p, mode, in.data(), out.data(), y0, y1);
  });
  return out;
}

Field separable_blur(const Field& in, std::uint32_t width, std::uint32_t height, const gpu::BlurWeights& horizontal,
                     const gpu::BlurWeights& vertical) {
  Field across(in.size()), out(in.size());
  for_row_bands(height, [&](uint32_t y0, uint32_t y1) {
    gpu::scalar_blur_cpu_rows({width, height, horizontal.radius, 0}, horizontal.weights, in.data(), across.data(), y0,
                              y1);
  });
  // A vertical tap reads rows outside its own band, so this pass depends on the whole horizontal
  // pass being finished; the two loops cannot be merged.
  for_row_bands(height, [&](uint32_t y0, uint32_t y1) {
    gpu::scalar_blur_cpu_rows({width, height, vertical.radius, 1}, vertical.weights, across.data(), out.data(), y0, y1);
  });
  return out;
}

Field scaled_blur(const Field& in, std::uint32_t width, std::uint32_t height, float sigma_x, std::uint32_t block_x,
                  float sigma_y, std::uint32_t block_y) {
  const uint32_t bx = std::max(block_x, 1u), by = std::max(block_y, 1u);
  // Without reduction the sigmas are used as given; the 0.5 floor applies only on the reduced path
  // below.
  if (bx == 1 && by == 1)
    return separable_blur(in, width, height, gpu::gaussian_blur_weights(sigma_x, gpu::kAxisBlurRadiusCap),
                          gpu::gaussian_blur_weights(sigma_y, gpu::kAxisBlurRadiusCap));
  // Rounding up keeps the partial block at the right and bottom edges: width 1921 with blocks of 4
  // gives 481 columns, not 480.
  const uint32_t rw = (width + bx - 1) / bx, rh = (height + by - 1) / by;
  const Field reduced = resize_field(in, {width, height, rw, rh, bx, by}, gpu::FieldResize::Downsample);
  // Sigma shrinks with the image to cover the same distance: 20 px at a block of 4 is 5 reduced
  // pixels.
  const Field blurred =
      separable_blur(reduced, rw, rh, gpu::gaussian_blur_weights(std::max(sigma_x / float(bx), 0.5f), gpu::kAxisBlurRadiusCap),
                     gpu::gaussian_blur_weights(std::max(sigma_y / float(by), 0.5f), gpu::kAxisBlurRadiusCap));
  return resize_field(blurred, {rw, rh, width, height, 1, 1}, gpu::FieldResize::Upsample);
}

Field directional_blur(const Field& in, std::uint32_t width, std::uint32_t height, float angle, float sigma) {
  // Written as a negation so that a NaN sigma also returns the copy.
  if (!(sigma > 0.5f)) return in;
  const gpu::BlurWeights w = gpu::gaussian_blur_weights(sigma, gpu::kDirectionalBlurRadiusCap);
  const gpu::DirectionalBlurParams p{width, height, w.radius, 0, std::cos(angle), std::sin(angle)};
  Field out(in.size());
  for_row_bands(height,
                [&](uint32_t y0, uint32_t y1) { gpu::scalar_dir_cpu_rows(p, w.weights, in.data(), out.data(), y0, y1); });
  return out;
}

RgbaField resize_rgba_field(const RgbaField& in, const gpu::FieldResizeParams& p, gpu::FieldResize mode) {
  RgbaField out(size_t(p.out_width) * p.out_height);
  for_row_bands(p.out_height, [&](uint32_t y0, uint32_t y1) {
    gpu::resize_linear_rgba_field_cpu_rows(p, mode, in.data(), out.data(), y0, y1);
  });
  return out;
}

RgbaField blur_rgba_field(const RgbaField& in, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
                          float sigma_x, float sigma_y) {
  const uint32_t g = std::max(factor, 1u);
  const uint32_t w = g > 1 ? (width + g - 1) / g : width, h = g > 1 ? (height + g - 1) / g : height;
  // At factor 1 this is a full copy, needed because work becomes a write target after the first
  // swap.
  RgbaField work = g > 1 ? resize_rgba_field(in, {width, height, w, h, g, g}, gpu::FieldResize::Downsample) : in;
  RgbaField next(work.size());
  // Axis 0 is horizontal with sigma_x, axis 1 vertical with sigma_y. The two buffers trade places
  // after each pass, so work holds the newest result at the top of the loop and after it. Unlike
  // scaled_blur, the 0.5 floor holds here even at factor 1.
  for (uint32_t axis = 0; axis < 2; ++axis) {
    const gpu::BlurWeights k =
        gpu::gaussian_blur_weights(std::max((axis == 0 ? sigma_x : sigma_y) / float(g), 0.5f), gpu::kAxisBlurRadiusCap);
    for_row_bands(h, [&](uint32_t y0, uint32_t y1) {
      gpu::blur_linear_rgba_field_cpu_rows({w, h, k.radius, axis}, k.weights, work.data(), next.data(), y0, y1);
    });
    std::swap(work, next);
  }
  // Compares sizes rather than the factor: a 1x1 frame stays 1x1 at any factor and needs no
  // enlarging.
  if (w == width && h == height) return work;
  return resize_rgba_field(work, {w, h, width, height, 1, 1}, gpu::FieldResize::Upsample);
}

// Takes the direction as components and ready-made weights, so a caller can reuse one set of
// weights for several directions. There is no small-sigma shortcut as in directional_blur.
RgbaField directional_rgba_blur(const RgbaField& in, std::uint32_t width, std::uint32_t height, float dx, float dy,
                                const gpu::BlurWeights& weights) {
  RgbaField out(in.size());
  const gpu::DirectionalBlurParams p{width, height, weights.radius, 0, dx, dy};
  for_row_bands(height, [&](uint32_t y0, uint32_t y1) {
    gpu::blur_linear_rgba_field_directional_cpu_rows(p, weights.weights, in.data(), out.data(), y0, y1);
  });
  return out;
}

}  // namespace qv::effects::optics
