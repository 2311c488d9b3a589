#include "render/resident_group.hpp"

#include "document/stack_item.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/context.hpp"
#include "host/app_handle.hpp"
#include "render/resident_dispatch.hpp"
#include "render/resident_video.hpp"
#include "render/temporal_resident.hpp"
#include "render/walk_common.hpp"
#include "state/file_grants.hpp"
#include "state/layer_images.hpp"
#include "state/registry.hpp"

namespace qv {

namespace {

// These record into the encoder that is still open: the gradient map, a halftone without a
// region field, and the per-pixel kernel's effects, whose one pass reads the pass before it in
// the same encoder, so a chain of them is submitted about once every 32 passes, not once each
// (on lavapipe a submission costs more than a small image's pass). A declined one flushes
// before its CPU entry reads the bytes.
bool records_into_open_batch(std::string_view type, std::string_view effective_type, const json::Value& parameters) {
  if (effective_type == "gradient_map" || (effective_type == "halftone" && !parameters.find("regionField")))
    return true;
  auto entry = effects::resolve_effect(type, parameters);
  return entry.ok() && (*entry)->per_pixel && effects::effect_resident_eligible(type, parameters);
}

const char* residency(const LayerImage& image) { return layer_image_is_gpu(image) ? "gpu" : "cpu"; }

void note_effect(const ResidentGroupCall& call, const char* path, const LayerImage& output) {
  note_render_path_effect(call.ctx.trace, {std::string(call.effect_id), std::string(call.effect_type), path,
                                           residency(call.input), residency(output)});
}

Result<LayerImage> run_on_cpu(const ResidentGroupCall& call) {
  if (auto s = flush_resident_batch(call.batch, call.ctx.cache); !s.ok()) return Err{s.error()};
  std::shared_ptr<const Bytes> bytes;
  if (layer_image_is_gpu(call.input)) {
    const auto& device = gpu::shared_gpu_device();
    if (!device.ok()) return Err{"GPU layer buffer present without GPU context"};
    auto down = layer_image_to_cpu(call.input, **device);
    if (!down.ok()) return Err{down.error()};
    count_render_path(call.ctx.trace, RenderPathCount::GpuToCpuIntermediate);
    bytes = std::move(*down);
  } else {
    bytes = std::get<std::shared_ptr<const Bytes>>(call.input.pixels);
    if (!bytes) bytes = std::make_shared<const Bytes>();
  }
  auto out = dispatch_walk_effect_cpu(call.ctx, call.effect_type, call.parameters, call.effect_id, std::move(bytes),
                                      call.input.width, call.input.height, call.progress);
  if (!out.ok()) return Err{std::move(out).error()};
  LayerImage image = make_cpu_layer_image(std::move(out->pixels), out->width, out->height);
  note_effect(call, "cpu", image);
  return image;
}

}  // namespace

Result<LayerImage> render_resident_group(const ResidentGroupCall& call) {
  const std::string_view effective = effects::effective_effect_type(call.effect_type, call.parameters);
  // Temporal effects record into the open encoder too; their CPU fallback flushes before it reads.
  if (!records_into_open_batch(call.effect_type, effective, call.parameters) &&
      !document::is_temporal_effect_type(call.effect_type))
    if (auto s = flush_resident_batch(call.batch, call.ctx.cache); !s.ok()) return Err{s.error()};
  if (auto temporal = render_temporal_resident(call)) {
    if (!temporal->ok()) return Err{std::move(*temporal).error()};
    note_effect(call, "gpuResident", **temporal);
    return std::move(**temporal);
  }

  if (auto video = render_video_layer_resident(call)) {
    if (!video->ok()) return Err{std::move(*video).error()};
    note_effect(call, "gpuResident", **video);
    return std::move(**video);
  }

  if (effects::effect_resident_eligible(call.effect_type, call.parameters)) {
    auto outcome = dispatch_effect_resident(ResidentEffectCall{
        .effect_type = call.effect_type,
        .input = call.input,
        .parameters = call.parameters,
        .app = call.ctx.app,
        .grants = call.ctx.app ? call.ctx.app->state().find<FileGrants>() : nullptr,
        .effect_id = call.effect_id,
        .render_scale = call.ctx.preview_scale,
        .batch = call.batch,
        .effect_cache = call.ctx.cache,
        .input_spent = call.input_spent,
    });
    switch (outcome.kind) {
      case ResidentOutcome::Kind::Image:
        if (!layer_image_is_gpu(call.input) && layer_image_is_gpu(outcome.image))
          count_render_path(call.ctx.trace, RenderPathCount::CpuToGpuLayerTransition);
        note_effect(call, "gpuResident", outcome.image);
        return std::move(outcome.image);
      case ResidentOutcome::Kind::Error:
        return Err{std::move(outcome.error)};
      case ResidentOutcome::Kind::Declined:
        count_render_path(call.ctx.trace, RenderPathCount::CpuFallback);
        break;
    }
  }
  return run_on_cpu(call);
}

}  // namespace qv
