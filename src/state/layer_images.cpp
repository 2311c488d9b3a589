/*
 * Converts a layer image between CPU bytes and a GPU buffer, and fits sizes to the texture limit.
 * An image holds one of the two forms: asking for that form shares its pointer, while asking for
 * the other transfers the pixels into a new object and leaves the image as it was.
 */
#include "state/layer_images.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/layer_buffer.hpp"

namespace qv {

namespace {

using GpuPixels = std::shared_ptr<const gpu::GpuLayerBuffer>;
using CpuPixels = std::shared_ptr<const Bytes>;

constexpr const char* kNoBuffer = "GPU layer image holds no buffer";

bool holds_buffer(const GpuPixels& gpu) { return gpu && gpu->buffer; }

}  // namespace

LayerImage make_gpu_layer_image(GpuPixels buffer) {
  // Read before the pointer is moved away below; the buffer must not be null.
  const std::uint32_t w = buffer->width, h = buffer->height;
  return LayerImage{w, h, std::move(buffer)};
}

bool layer_image_is_gpu(const LayerImage& image) { return std::holds_alternative<GpuPixels>(image.pixels); }

Result<GpuPixels> layer_image_to_gpu(const LayerImage& image, const gpu::GpuContext& ctx) {
  if (const auto* gpu = std::get_if<GpuPixels>(&image.pixels)) {
    if (!holds_buffer(*gpu)) return Err{kNoBuffer};
    return *gpu;
  }
  const auto& bytes = std::get<CpuPixels>(image.pixels);
  // A null byte pointer is uploaded as an empty span.
  auto buffer =
      gpu::upload_layer_buffer(ctx, bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>());
  if (!buffer.ok()) return Err{buffer.error()};
  return GpuPixels(
      std::make_shared<const gpu::GpuLayerBuffer>(gpu::GpuLayerBuffer{*buffer, image.width, image.height}));
}

Result<CpuPixels> layer_image_to_cpu(const LayerImage& image, const gpu::GpuContext& ctx) {
  // Null bytes become an empty buffer, so a successful result can be dereferenced.
  if (const auto* cpu = std::get_if<CpuPixels>(&image.pixels)) return *cpu ? *cpu : std::make_shared<const Bytes>();
  const auto& gpu = std::get<GpuPixels>(image.pixels);
  if (!holds_buffer(gpu)) return Err{kNoBuffer};
  auto bytes = gpu::download_layer_buffer(ctx, gpu->buffer, gpu->buffer->size(), image.width, image.height);
  if (!bytes.ok()) return Err{bytes.error()};
  return CpuPixels(std::make_shared<const Bytes>(std::move(*bytes)));
}

std::pair<std::uint32_t, std::uint32_t> clamp_to_max_texture_size(std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  const std::uint32_t m = std::max(width, height);
  if (m <= kMaxTextureSide) return {width, height};
  // One factor for both sides keeps the proportions: at twice the limit it is 0.5, so a 300 pixel
  // short side becomes 150.
  const double f = double(kMaxTextureSide) / double(m);
  auto fit = [f](std::uint32_t side) {
    // A very thin side could round to 0, so it is held at 1.
    return std::uint32_t(std::clamp(std::round(f * double(side)), 1.0, double(kMaxTextureSide)));
  };
  return {fit(width), fit(height)};
}

}  // namespace qv
