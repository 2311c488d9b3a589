/*
 * Records a temporal effect through the resident batch, or leaves it to the CPU dispatcher by
 * returning nothing. The parameters and the number of usable earlier frames decide the kernel
 * block, which then reads its history from the GPU ring or from an upload. Afterwards the effect's
 * input, not its output, is captured as history for later frames.
 */
#include "render/temporal_resident.hpp"

#include "document/stack_item.hpp"
#include "effects/temporal/temporal_blocks.hpp"
#include "effects/temporal/temporal_data_mosh.hpp"
#include "effects/temporal/temporal_effects.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline.hpp"
#include "render/resident_batch.hpp"
#include "render/temporal_context.hpp"
#include "state/layer_images.hpp"

namespace qv {

namespace {

// The earlier frames the block reads, from the site's GPU ring when it holds all the CPU history
// would give, else uploaded from that history.
Result<gpu::GpuLayerBuffer> record_with_history(const ResidentGroupCall& call, const gpu::GpuContext& ctx,
                                                const gpu::GpuPipelineRegistry& registry, gpu::CommandEncoder& enc,
                                                const effects::TemporalBlock& block, const gpu::BufferHandle& input,
                                                std::span<const TemporalFrame* const> usable) {
  // The smaller number counts: with 2 usable frames and a block that asks for 5, a ring with 2
  // committed frames is enough.
  const auto needed = std::min<std::uint32_t>(std::uint32_t(usable.size()), effects::temporal_block_frames(block));
  if (const auto* temporal = call.ctx.temporal; temporal && temporal->resident)
    if (const auto ring =
            temporal->resident->site(temporal_site_key(call.effect_id), ctx, call.input.width, call.input.height);
        ring && ring->count >= needed)
      return effects::record_temporal_block_on_gpu(registry, ctx, enc, block, input,
                                                   {ring->buffer, needed, ring->head, ring->capacity});
  const auto earlier = effects::frame_bytes(usable);
  return effects::record_temporal_block(registry, ctx, enc, block, input, earlier);
}

}  // namespace

std::optional<Result<LayerImage>> render_temporal_resident(const ResidentGroupCall& call) {
  // Each return of nullopt comes before anything is recorded or captured, so the CPU dispatcher
  // can take over without a second capture of the same site.
  if (!document::is_temporal_effect_type(call.effect_type)) return std::nullopt;
  const auto& device = gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!device.ok() || !registry.ok() || gpu::gpu_device_lost()) return std::nullopt;
  const gpu::GpuContext& ctx = **device;
  const std::uint32_t w = call.input.width, h = call.input.height;
  // The width is widened to 64 bits before the multiplication, so the byte size of a large frame
  // cannot wrap and slip under the binding limit.
  if (w == 0 || h == 0 || !gpu::check_binding_size(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.resident.input").ok())
    return std::nullopt;

  const auto history = temporal_site_history(call.ctx.temporal, call.effect_id);
  auto usable = effects::usable_history_frames(history, w, h);
  auto block = effects::temporal_gpu_block(call.effect_type, call.parameters, w, h, std::uint32_t(usable.size()));
  if (!block) return std::nullopt;
  // Frames beyond the first would otherwise raise the count asked of the ring, or be uploaded
  // without being read.
  if (effects::reads_previous_frame_only(*block) && usable.size() > 1) usable.resize(1);
  // A wholly transparent previous frame is judged against the frame's bytes on the CPU.
  if (std::holds_alternative<gpu::TemporalDataMoshParams>(*block) && !usable.empty() &&
      !effects::any_visible_pixel(*usable.front()->pixels))
    return std::nullopt;
  const auto* sort = std::get_if<gpu::TemporalPixelSortParams>(&*block);
  // Written as "not greater than zero" so that a NaN amount also leaves the frame unchanged.
  const bool unchanged = usable.empty() || (sort && !(sort->amount > 0));

  const TemporalRenderContext* temporal = call.ctx.temporal;
  const bool ring = temporal && temporal->resident;
  LayerImage output = call.input;  // without an earlier frame the effect shows the frame
  // Without a ring, an unchanged frame needs neither upload nor encoder. With one, the input must
  // still reach the GPU so that the ring receives this frame.
  if (unchanged && !ring) {
    if (temporal)
      if (auto s = record_temporal_site_capture(*temporal, call.effect_id, call.input); !s.ok())
        return Result<LayerImage>{Err{s.error()}};
    return Result<LayerImage>{std::move(output)};
  }
  auto input = layer_image_to_gpu(call.input, ctx);
  if (!input.ok()) return Result<LayerImage>{Err{input.error()}};
  if (!unchanged) {
    auto out = record_into_resident_batch(
        call.batch, ctx, call.ctx.cache, effects::temporal_block_passes(*block), [&](gpu::CommandEncoder& enc) {
          return record_with_history(call, ctx, **registry, enc, *block, (*input)->buffer, usable);
        });
    if (!out.ok()) return Result<LayerImage>{Err{out.error()}};
    output = make_gpu_layer_image(std::make_shared<const gpu::GpuLayerBuffer>(std::move(*out)));
  }
  if (ring) {
    // The ring is sized for the frames the effect reads once its history is full.
    const auto full =
        effects::temporal_gpu_block(call.effect_type, call.parameters, w, h, std::uint32_t(kMaxTemporalHistoryFrames));
    auto enc = resident_batch_encoder(call.batch, ctx);
    if (!enc.ok()) return Result<LayerImage>{Err{enc.error()}};
    // Sizing by the current block could make the ring too small for later frames, and capture
    // drops a ring that is too small together with its history. The result can be ignored: a site
    // without a ring reads the uploaded history instead.
    temporal->resident->capture(temporal_site_key(call.effect_id), ctx, **enc, (*input)->buffer, w, h,
                                effects::temporal_block_frames(full.value_or(*block)));
  }
  // This capture is made even when the ring took the frame, because the history it feeds sets the
  // number of usable frames and is the fallback for the ring.
  if (temporal)
    if (auto s = record_temporal_site_capture(*temporal, call.effect_id, call.input); !s.ok())
      return Result<LayerImage>{Err{s.error()}};
  return Result<LayerImage>{std::move(output)};
}

}  // namespace qv
