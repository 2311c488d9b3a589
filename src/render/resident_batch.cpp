/*
 * Collects GPU passes in the batch's encoder and submits them together. Per-pixel passes are first
 * held back as a run, which is recorded as one pass when the encoder is asked for or the batch is
 * submitted, so work keeps the order it was requested in. Going over the pass limit submits the
 * batch, which hands the pending entries to the cache and restarts the count. Recorders must get
 * the encoder from resident_batch_encoder, or their commands would land ahead of the pending run
 * they may depend on.
 */
#include "render/resident_batch.hpp"

#include <limits>

#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/per_pixel_kernel.hpp"

namespace qv {

namespace {

void store_pending(ResidentBatch& batch, EffectCache* cache) {
  if (cache)
    for (auto& [key, image] : batch.pending_cache_entries) cache->insert(std::move(key), std::move(image));
  // The loop has moved the keys and images out, so nothing may remain for a later store. With a
  // null cache the entries are discarded here.
  batch.pending_cache_entries.clear();
  batch.pass_count = 0;
}

Status<> open_encoder(ResidentBatch& batch, const gpu::GpuContext& ctx) {
  if (batch.encoder) return ok_unit;
  auto enc = gpu::CommandEncoder::create(ctx, "quorvane.gpu.resident.batch.enc");
  if (!enc.ok()) return Err{enc.error()};
  batch.encoder.emplace(std::move(*enc));
  return ok_unit;
}

// Records the pending run as one pass; the caller's count decides the submission.
Status<> record_per_pixel_run(ResidentBatch& batch, const gpu::GpuContext& ctx) {
  if (!batch.per_pixel_run) return ok_unit;
  // The run leaves the batch before anything can fail, so a failed dispatch is not tried again by
  // the next call.
  PerPixelRun run = std::move(*batch.per_pixel_run);
  batch.per_pixel_run.reset();
  if (auto s = open_encoder(batch, ctx); !s.ok()) return s;
  if (auto s = gpu::dispatch_per_pixel_run(*run.pipelines, ctx, *batch.encoder, run.steps, run.input, run.output);
      !s.ok())
    return s;
  // Stays at 4294967295 once there, since wrapping to 0 would put the count back under the limit.
  if (batch.pass_count < std::numeric_limits<std::uint32_t>::max()) ++batch.pass_count;
  return ok_unit;
}

}  // namespace

Result<gpu::CommandEncoder*> resident_batch_encoder(ResidentBatch& batch, const gpu::GpuContext& ctx) {
  if (auto s = record_per_pixel_run(batch, ctx); !s.ok()) return Err{s.error()};
  if (auto s = open_encoder(batch, ctx); !s.ok()) return Err{s.error()};
  // The pointer leads into batch.encoder, so it dangles once the batch is submitted or dropped.
  return &*batch.encoder;
}

Status<> count_resident_passes(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache,
                               std::uint32_t passes) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Comparing against the remaining room avoids overflow in the test itself. With 30 counted, one
  // more pass gives 31 and the batch stays open; the next gives 32 and submits.
  batch.pass_count = passes > kMax - batch.pass_count ? kMax : batch.pass_count + passes;
  if (batch.pass_count > kResidentPassLimit) return submit_resident_batch(batch, ctx, cache);
  return ok_unit;
}

Status<> submit_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache) {
  if (auto s = record_per_pixel_run(batch, ctx); !s.ok()) {
    drop_resident_batch(batch);
    return s;
  }
  if (batch.encoder) {
    gpu::CommandEncoder enc(std::move(*batch.encoder));
    // Emptied before the submission, so whether it succeeds or fails the next recorder opens a new
    // encoder.
    batch.encoder.reset();
    if (auto s = gpu::submit(ctx, std::move(enc)); !s.ok()) {
      batch.pending_cache_entries.clear();
      batch.pass_count = 0;
      return s;
    }
  }
  store_pending(batch, cache);
  return ok_unit;
}

Result<gpu::CommandEncoder*> settle_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx,
                                                   EffectCache* cache) {
  if (auto s = submit_resident_batch(batch, ctx, cache); !s.ok()) return Err{s.error()};
  if (auto w = gpu::wait_idle(ctx); !w.ok()) return Err{w.error()};
  return resident_batch_encoder(batch, ctx);
}

Status<> flush_resident_batch(ResidentBatch& batch, EffectCache* cache) {
  // With no commands outstanding the entries can be stored without a device.
  if (!batch.encoder && !batch.per_pixel_run) {
    store_pending(batch, cache);
    return ok_unit;
  }
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{"GPU context unavailable while flushing resident batch: " + device.error()};
  return submit_resident_batch(batch, **device, cache);
}

void drop_resident_batch(ResidentBatch& batch) {
  batch.per_pixel_run.reset();
  batch.encoder.reset();
  batch.pending_cache_entries.clear();
  batch.pass_count = 0;
}

Result<gpu::GpuLayerBuffer> record_per_pixel_pass(const gpu::KernelPipelines& pipelines, const gpu::GpuContext& ctx,
                                                  ResidentBatch& batch, EffectCache* cache,
                                                  const gpu::PerPixelParams& params, const gpu::BufferHandle& input,
                                                  bool input_spent) {
  const std::uint32_t w = params.width, h = params.height;
  // A run is created with one step, so steps[0] exists. If the run writes B and this pass reads B
  // at the same size, the pass is appended, B is returned again and pass_count is unchanged.
  if (auto& run = batch.per_pixel_run; run && input_spent && run->output == input &&
                                       run->steps.size() < gpu::kMaxPerPixelSteps && run->steps[0].width == w &&
                                       run->steps[0].height == h &&
                                       gpu::per_pixel_kernel_reads_own_pixel_only(params.kernel_id)) {
    run->steps.push_back(params);
    return gpu::GpuLayerBuffer{run->output, w, h};
  }
  if (!gpu::per_pixel_kernel_can_lead_run(params.kernel_id))
    return record_into_resident_batch(batch, ctx, cache, 1, [&](gpu::CommandEncoder& enc) {
      return gpu::dispatch_per_pixel_kernel(pipelines, ctx, enc, params, input);
    });
  if (auto s = gpu::check_layer_input(input, w, h, "gpu_per_pixel"); !s.ok()) return Err{s.error()};
  // The run before this one is recorded now; its pass counts toward the submission limit.
  if (batch.per_pixel_run) {
    auto enc = resident_batch_encoder(batch, ctx);
    if (!enc.ok()) return Err{enc.error()};
    // Zero passes, because recording the run has already counted it; this call just applies the
    // limit.
    if (auto s = count_resident_passes(batch, ctx, cache, 0); !s.ok()) return Err{s.error()};
  }
  // Four bytes per pixel, widened first: 40000 x 30000 needs 4800000000 bytes, more than 32 bits
  // hold.
  auto out = gpu::create_output_buffer(ctx, std::uint64_t(w) * h * 4, "quorvane.gpu.per_pixel.out");
  if (!out.ok()) return Err{out.error()};
  // The output is handed out before any command that fills it is recorded. The pipelines pointer
  // is not owned and must stay valid until the run is recorded.
  batch.per_pixel_run = PerPixelRun{&pipelines, input, *out, {params}};
  return gpu::GpuLayerBuffer{*out, w, h};
}

}  // namespace qv
