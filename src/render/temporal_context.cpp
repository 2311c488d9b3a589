/*
 * Moves the frames of temporal sites in and out of one render's context. History is read under the
 * same key that captures are written under. A site's capture sits in the CPU map or the GPU map,
 * and taking the captures empties both and merges them into one CPU map. Each map has its own
 * lock, and no function here holds both at once.
 */
#include "render/temporal_context.hpp"

#include "gpu/context.hpp"
#include "state/layer_images.hpp"

namespace qv {

std::string temporal_site_key(std::string_view item_id) { return "effect:" + std::string(item_id); }

std::span<const TemporalFrame> temporal_site_history(const TemporalRenderContext* ctx, std::string_view item_id) {
  if (!ctx) return {};
  auto it = ctx->history.find(temporal_site_key(item_id));
  if (it == ctx->history.end()) return {};
  return it->second;
}

Status<> record_temporal_site_capture(const TemporalRenderContext& ctx, std::string_view item_id, TemporalFrame frame) {
  // The guard lives only for this if statement. The image overload locks the two maps in the
  // opposite order, so holding both could deadlock.
  if (auto gpu = ctx.gpu_captures.lock(); gpu.ok())
    (**gpu).erase(temporal_site_key(item_id));
  else
    return Err{gpu.error()};
  auto captures = ctx.captures.lock();
  if (!captures.ok()) return Err{captures.error()};
  (**captures)[temporal_site_key(item_id)] = std::move(frame);
  return ok_unit;
}

Status<> record_temporal_site_capture(const TemporalRenderContext& ctx, std::string_view item_id,
                                      const LayerImage& image) {
  if (!layer_image_is_gpu(image)) {
    auto bytes = std::get<std::shared_ptr<const Bytes>>(image.pixels);
    if (!bytes) bytes = std::make_shared<const Bytes>();
    return record_temporal_site_capture(ctx, item_id, {std::move(bytes), image.width, image.height});
  }
  if (auto captures = ctx.captures.lock(); captures.ok())
    (**captures).erase(temporal_site_key(item_id));
  else
    return Err{captures.error()};
  auto gpu = ctx.gpu_captures.lock();
  if (!gpu.ok()) return Err{gpu.error()};
  (**gpu)[temporal_site_key(item_id)] = image;
  return ok_unit;
}

Result<TemporalCaptures> take_temporal_captures(const TemporalRenderContext& ctx) {
  std::map<std::string, LayerImage> on_gpu;
  // The images leave the map before they are read back, so after a failed read-back a second call
  // does not find them again.
  if (auto gpu = ctx.gpu_captures.lock(); gpu.ok())
    on_gpu = std::exchange(**gpu, {});
  else
    return Err{gpu.error()};
  auto captures = ctx.captures.lock();
  if (!captures.ok()) return Err{captures.error()};
  TemporalCaptures out = std::exchange(**captures, {});
  // A render whose captures are all on the CPU ends here and needs no GPU device.
  if (on_gpu.empty()) return out;
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{"GPU temporal capture without GPU context: " + device.error()};
  for (auto& [key, image] : on_gpu) {
    auto bytes = layer_image_to_cpu(image, **device);
    if (!bytes.ok()) return Err{bytes.error()};
    out[key] = TemporalFrame{std::move(*bytes), image.width, image.height};
  }
  return out;
}

}  // namespace qv
