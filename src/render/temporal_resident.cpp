#include "render/temporal_resident.hpp"

#include "document/stack_item.hpp"
#include "effects/temporal_blocks.hpp"
#include "effects/temporal_data_mosh.hpp"
#include "effects/temporal_effects.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline.hpp"
#include "render/temporal_context.hpp"
#include "state/layer_images.hpp"

namespace qv {

std::optional<Result<LayerImage>> render_temporal_resident(const ResidentGroupCall& call) {
  if (!document::is_temporal_effect_type(call.effect_type)) return std::nullopt;
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!device.ok() || !registry.ok() || gpu::gpu_device_lost()) return std::nullopt;
  const gpu::GpuContext& ctx = **device;
  const std::uint32_t w = call.input.width, h = call.input.height;
  if (w == 0 || h == 0 || !gpu::check_binding_size(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.resident.input").ok())
    return std::nullopt;

  const auto history = temporal_site_history(call.ctx.temporal, call.effect_id);
  auto usable = effects::usable_history_frames(history, w, h);
  auto block = effects::temporal_gpu_block(call.effect_type, call.parameters, w, h, std::uint32_t(usable.size()));
  if (!block) return std::nullopt;
  if (effects::reads_previous_frame_only(*block) && usable.size() > 1) usable.resize(1);
  // A wholly transparent previous frame is judged against the frame's bytes on the CPU.
  if (std::holds_alternative<gpu::TemporalDataMoshParams>(*block) && !usable.empty() &&
      !effects::any_visible_pixel(*usable.front()->pixels))
    return std::nullopt;

  LayerImage output = call.input;  // without an earlier frame the effect shows the frame
  if (!usable.empty()) {
    auto input = layer_image_to_gpu(call.input, ctx);
    if (!input.ok()) return Result<LayerImage>{Err{input.error()}};
    const auto earlier = effects::frame_bytes(usable);
    auto out = record_into_resident_batch(call.batch, ctx, call.ctx.cache, 2, [&](gpu::CommandEncoder& enc) {
      return effects::record_temporal_block(**registry, ctx, enc, *block, (*input)->buffer, earlier);
    });
    if (!out.ok()) return Result<LayerImage>{Err{out.error()}};
    output = make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
  }
  if (call.ctx.temporal)
    if (auto s = record_temporal_site_capture(*call.ctx.temporal, call.effect_id, call.input); !s.ok())
      return Result<LayerImage>{Err{s.error()}};
  return Result<LayerImage>{std::move(output)};
}

}  // namespace qv
