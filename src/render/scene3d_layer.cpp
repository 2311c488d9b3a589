/*
 * Draws a 3D scene over the image below, either recorded into the open batch or rendered to bytes
 * in main memory. In both arms an empty result inside a successful one means that nothing was
 * drawn, and `current` itself is returned. That copy still holds the same pixels, which is how
 * `hands_back_below` can recognise it later.
 */
#include "render/scene3d_layer.hpp"

#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "host/app_handle.hpp"
#include "scene3d/scene_render.hpp"
#include "state/asset_store.hpp"
#include "state/layer_images.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

// The store is a handle: a copy shares its entries.
std::shared_ptr<AssetStore> scene_assets(const StackRenderContext& ctx) {
  // Without an app or a registered store the scene gets a null store.
  AssetStore* store = ctx.app ? ctx.app->state().find<AssetStore>() : nullptr;
  return store ? std::make_shared<AssetStore>(*store) : nullptr;
}

}  // namespace

Result<LayerImage> render_scene3d_resident(const document::Scene3DDescriptor& scene, const LayerImage& current,
                                           const StackRenderContext& ctx, ResidentBatch& batch) {
  auto frame = scene3d::prepare_scene3d_frame(scene, current.width, current.height, scene_assets(ctx));
  if (!frame.ok()) return Err{frame.error()};
  // Checked before the upload below, so a scene that draws nothing neither moves the image to the
  // GPU nor touches the batch.
  if (!*frame) return current;
  const gpu::GpuContext& device = **gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  auto below = layer_image_to_gpu(current, device);
  if (!below.ok()) return Err{below.error()};
  auto out = record_into_resident_batch(batch, device, ctx.cache, 2, [&](gpu::CommandEncoder& encoder) {
    return scene3d::record_scene3d_frame(**frame, device, **registry, encoder, (*below)->buffer);
  });
  if (!out.ok()) return Err{out.error()};
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

Result<LayerImage> render_scene3d_cpu(const document::Scene3DDescriptor& scene, const LayerImage& current,
                                      const StackRenderContext& ctx) {
  const auto* pixels = std::get_if<std::shared_ptr<const Bytes>>(&current.pixels);
  // Refuses both an image held elsewhere than in main memory and one whose pixel pointer is null.
  if (!pixels || !*pixels) return Err{"the CPU stack walk needs its image in main memory"};
  auto out = scene3d::render_scene3d_layer_bytes(scene, **pixels, current.width, current.height, scene_assets(ctx));
  if (!out.ok()) return Err{out.error()};
  if (!*out) return current;
  return make_cpu_layer_image(std::move(**out), current.width, current.height);
}

// Pixels in main memory are compared by pointer, not by content: a new buffer with identical bytes
// still counts as an output of its own.
bool hands_back_below(const LayerImage& below, const LayerImage& output) {
  return below.width == output.width && below.height == output.height && below.pixels == output.pixels;
}

}  // namespace qv
