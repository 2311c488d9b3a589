/*
 * Draws an image layer fed by a live session or a video on the GPU: it picks the frame, describes
 * its upload and placement, and records one composite pass over the image below into the open
 * batch. An empty optional passes the item on to the other paths, the unchanged input means there
 * is nothing to draw, and an error fails the item. The live branch always gives a result or an
 * error, while the video branch gives up its claim only in its early checks.
 */
#include "render/resident_video.hpp"

#include <cmath>

#include "effects/primitive/image_layer.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/video_composite.hpp"
#include "host/app_handle.hpp"
#include "render/resident_batch.hpp"
#include "render/walk_common.hpp"
#include "state/image_state.hpp"
#include "state/layer_images.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

// The latest frame of a live session drawn like a video frame. Live layers draw on the GPU only.
Result<LayerImage> render_live_layer_resident(const ResidentGroupCall& call, const effects::ImageParameters& p) {
  const auto frame = effects::live_layer_frame(p, call.ctx.app);
  // Tested ahead of the GPU, so a session that has no frame yet passes the input through even
  // where the GPU check would fail.
  if (!frame) return call.input;
  // The next two lines dereference the device and the registry without testing them, so this check
  // must stay ahead of them.
  if (auto gpu = effects::check_live_video_gpu(); !gpu.ok()) return Err{gpu.error()};
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  const auto* pipelines = (*gpu::shared_gpu_registry())->find("video_composite");
  if (!pipelines) return Err{std::string("Live video requires the video composite pipelines")};
  auto base = layer_image_to_gpu(call.input, ctx);
  if (!base.ok()) return Err{base.error()};
  // The token fixes the generation as of now, while `current_epoch` reads it afresh when called,
  // so a change between the two can be noticed.
  const std::uint64_t token = video_generation();
  // The "live:" prefix sets a capture's source name apart from the bare id a video uses. The frame
  // key is constant, so the sequence number in `position` is what tells one capture's frames
  // apart. The frame's own size serves as the natural size.
  const gpu::VideoCompositeCall composite{
      .pipelines = *pipelines,
      .ctx = ctx,
      .cache = gpu::shared_video_upload_cache(),
      .upload = {.source = "live:" + *p.captureId,
                 .frame_key = "live",
                 .position = frame->sequence,
                 .width = frame->width,
                 .height = frame->height,
                 .frame = frame->pixels,
                 .source_token = token,
                 .current_epoch = [] { return video_generation(); }},
      .base = (*base)->buffer,
      .canvas_width = call.input.width,
      .canvas_height = call.input.height,
      .natural_width = frame->width,
      .natural_height = frame->height,
      .transform = {p.transform.translate.x, p.transform.translate.y, p.transform.scale.x, p.transform.scale.y,
                    p.transform.anchor.x, p.transform.anchor.y, p.transform.rotate}};
  auto out = record_into_resident_batch(call.batch, ctx, call.ctx.cache, 1, [&](gpu::CommandEncoder& enc) {
    return gpu::encode_resident_video_composite(composite, enc);
  });
  if (!out.ok()) return Err{out.error()};
  return make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
}

}  // namespace

std::optional<Result<LayerImage>> render_video_layer_resident(const ResidentGroupCall& call) {
  if (call.effect_type != "image") return std::nullopt;
  auto p = effects::image_parameters_from_value(call.parameters);
  // Live is split off before the store and device tests below, whose empty result would send it on
  // to the CPU.
  if (p.ok() && p->sourceKind == document::ImageSourceKind::Live) return render_live_layer_resident(call, *p);
  // Parameters that do not parse are no error here; the item goes on through render_resident_group
  // like an image of another kind.
  if (!p.ok() || p->sourceKind != document::ImageSourceKind::Video) return std::nullopt;
  auto* videos = call.ctx.app ? call.ctx.app->state().find<VideoSourceStore>() : nullptr;
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!videos || !device.ok() || !registry.ok() || gpu::gpu_device_lost()) return std::nullopt;
  const auto* pipelines = (*registry)->find("video_composite");
  // An input without area is left to the other paths too. This is the last place that answers
  // none: later failures end the item.
  if (!pipelines || call.input.width == 0 || call.input.height == 0) return std::nullopt;
  const gpu::GpuContext& ctx = **device;

  // A vanishing scale draws nothing, as on the CPU walk.
  const json::Transform& t = p->transform;
  // The negated comparison also catches NaN, which a plain `<` would let through. The magnitude is
  // tested, so a mirrored scale of -1 is drawn, while 0 or 5e-7 returns the input.
  if (!(std::fabs(t.scale.x) >= 1e-6f) || !(std::fabs(t.scale.y) >= 1e-6f)) return Result<LayerImage>(call.input);
  const auto frame = effects::video_layer_frame_at(*p, *videos, call.ctx.timeline_time);
  if (!frame) return Result<LayerImage>(call.input);
  // `app` cannot be null here, because `videos` was found through it.
  auto space = effects::video_layer_color_space(call.ctx.app->state().find<ImageStateManager>());
  if (!space.ok()) return Result<LayerImage>(Err{space.error()});
  // The generation is read before the fetch: a store cleared meanwhile keeps the frame uncached.
  const std::uint64_t token = video_generation();
  auto layer = effects::fetch_video_layer_frame(*p, *videos, *frame,
                                                {.scale = call.ctx.preview_scale, .space = *space});
  if (!layer.ok()) return Result<LayerImage>(Err{layer.error()});
  // A fetch can succeed without a layer, which draws nothing; only its errors fail the item.
  if (!*layer) return Result<LayerImage>(call.input);
  auto base = layer_image_to_gpu(call.input, ctx);
  if (!base.ok()) return Result<LayerImage>(Err{base.error()});

  const VideoFrameFetch& f = (*layer)->fetched;
  // The key joins scale bucket and colour space, because one source frame fetched at another scale
  // or in another space has other pixels. Bucket 2 with space 1 gives "2/1".
  const gpu::VideoFrameUpload upload{.source = *p->videoId,
                                     .frame_key = std::to_string(video_scale_bucket(call.ctx.preview_scale)) + "/" +
                                                  std::to_string(int(*space)),
                                     .position = f.source_frame,
                                     .width = f.width,
                                     .height = f.height,
                                     .frame = f.frame,
                                     .source_token = token,
                                     .current_epoch = [] { return video_generation(); }};
  // The natural size comes from the layer, not from the fetched frame: the fetch is given the
  // preview scale, and placement must not shift with the size of the frame it returns.
  const gpu::VideoCompositeCall composite{
      .pipelines = *pipelines,
      .ctx = ctx,
      .cache = gpu::shared_video_upload_cache(),
      .upload = upload,
      .base = (*base)->buffer,
      .canvas_width = call.input.width,
      .canvas_height = call.input.height,
      .natural_width = (*layer)->natural_width,
      .natural_height = (*layer)->natural_height,
      .transform = {t.translate.x, t.translate.y, t.scale.x, t.scale.y, t.anchor.x, t.anchor.y, t.rotate}};
  auto out = record_into_resident_batch(call.batch, ctx, call.ctx.cache, 1, [&](gpu::CommandEncoder& enc) {
    return gpu::encode_resident_video_composite(composite, enc);
  });
  if (!out.ok()) return Result<LayerImage>(Err{out.error()});
  return Result<LayerImage>(make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out))));
}

}  // namespace qv
