/*
 * Answers from a single kept entry, matched on context, size and packed fill; a mismatch uploads
 * new pixels and replaces it. One mutex covers both lookup and upload, so simultaneous equal
 * requests upload once.
 */
#include "render/blank_canvas_cache.hpp"

#include <memory>
#include <mutex>

#include "gpu/layer_buffer.hpp"
#include "render/stack_render.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

struct Entry {
  const gpu::GpuContext* context = nullptr;
  std::shared_ptr<const gpu::GpuLayerBuffer> buffer;
  std::uint32_t width = 0, height = 0, fill = 0;
};

std::uint32_t packed(const std::optional<std::array<std::uint8_t, 4>>& fill) {
  if (!fill) return 0;
  // Red is the lowest byte: {1, 2, 3, 255} gives 0xFF030201. Alpha is widened first because its
  // shift reaches the sign bit of an int.
  return (*fill)[0] | (*fill)[1] << 8 | (*fill)[2] << 16 | std::uint32_t((*fill)[3]) << 24;
}

}  // namespace

Result<GpuCanvas> gpu_blank_canvas(const gpu::GpuContext& ctx, const std::optional<std::array<std::uint8_t, 4>>& fill,
                                   std::uint32_t width, std::uint32_t height) {
  static std::mutex mutex;
  static Entry entry;
  const std::uint32_t colour = packed(fill);
  std::lock_guard lock(mutex);
  if (entry.buffer && entry.context == &ctx && entry.width == width && entry.height == height && entry.fill == colour)
    return GpuCanvas{make_gpu_layer_image(entry.buffer), false};
  auto buffer = gpu::upload_layer_buffer(ctx, fill_canvas_pixels(fill, width, height));
  // A failed upload leaves the former entry in place.
  if (!buffer.ok()) return Err{buffer.error()};
  entry = {&ctx, std::make_shared<const gpu::GpuLayerBuffer>(gpu::GpuLayerBuffer{*buffer, width, height}), width,
           height, colour};
  return GpuCanvas{make_gpu_layer_image(entry.buffer), true};
}

}  // namespace qv
