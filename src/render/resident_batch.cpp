#include "render/resident_batch.hpp"

#include <limits>

#include "gpu/context.hpp"
#include "gpu/per_pixel_kernel.hpp"

namespace qv {

namespace {

void store_pending(ResidentBatch& batch, EffectCache* cache) {
  if (cache)
    for (auto& [key, image] : batch.pending_cache_entries) cache->insert(std::move(key), std::move(image));
  batch.pending_cache_entries.clear();
  batch.pass_count = 0;
}

}  // namespace

Result<gpu::CommandEncoder*> resident_batch_encoder(ResidentBatch& batch, const gpu::GpuContext& ctx) {
  if (!batch.encoder) {
    auto enc = gpu::CommandEncoder::create(ctx, "quorvane.gpu.resident.batch.enc");
    if (!enc.ok()) return Err{enc.error()};
    batch.encoder.emplace(std::move(*enc));
  }
  return &*batch.encoder;
}

Status<> count_resident_passes(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache,
                               std::uint32_t passes) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  batch.pass_count = passes > kMax - batch.pass_count ? kMax : batch.pass_count + passes;
  if (batch.pass_count > kResidentPassLimit) return submit_resident_batch(batch, ctx, cache);
  return ok_unit;
}

Status<> submit_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache) {
  if (batch.encoder) {
    gpu::CommandEncoder enc(std::move(*batch.encoder));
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

Status<> flush_resident_batch(ResidentBatch& batch, EffectCache* cache) {
  if (!batch.encoder) {
    store_pending(batch, cache);
    return ok_unit;
  }
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{"GPU context unavailable while flushing resident batch: " + device.error()};
  return submit_resident_batch(batch, **device, cache);
}

void drop_resident_batch(ResidentBatch& batch) {
  batch.encoder.reset();
  batch.pending_cache_entries.clear();
  batch.pass_count = 0;
}

Result<gpu::GpuLayerBuffer> record_per_pixel_pass(const gpu::KernelPipelines& pipelines, const gpu::GpuContext& ctx,
                                                  ResidentBatch& batch, EffectCache* cache,
                                                  const gpu::PerPixelParams& params, const gpu::BufferHandle& input) {
  return record_into_resident_batch(batch, ctx, cache, 1, [&](gpu::CommandEncoder& enc) {
    return gpu::dispatch_per_pixel_kernel(pipelines, ctx, enc, params, input);
  });
}

}  // namespace qv
