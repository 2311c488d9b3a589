// The GPU work of one frame on the resident path: one open command encoder that every resident
// step records into, submitted in one go at the flush points, and the cache entries that wait
// for that submission (the cache must never hold a buffer whose commands were not submitted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv {

// Per-pixel passes not recorded yet: one dispatch from `input` into `output` once anything else
// is recorded or the batch is submitted, so consecutive per-pixel layers cost one pass.
struct PerPixelRun {
  const gpu::KernelPipelines* pipelines = nullptr;
  gpu::BufferHandle input;
  gpu::BufferHandle output;
  std::vector<gpu::PerPixelParams> steps;
};

struct ResidentBatch {
  std::vector<std::pair<std::string, LayerImage>> pending_cache_entries;
  std::optional<gpu::CommandEncoder> encoder;
  std::optional<PerPixelRun> per_pixel_run;
  std::uint32_t pass_count = 0;  // passes recorded since the last submit, saturating
};

// More recorded passes than this submit the batch at once.
inline constexpr std::uint32_t kResidentPassLimit = 31;

// The open encoder, created ("quorvane.gpu.resident.batch.enc") when there is none, with the
// pending per-pixel run recorded into it first.
Result<gpu::CommandEncoder*> resident_batch_encoder(ResidentBatch& batch, const gpu::GpuContext& ctx);

// Counts passes just recorded into the encoder and submits once the count passes the limit.
Status<> count_resident_passes(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache,
                               std::uint32_t passes);

// The rule of every resident recorder: open the encoder when none is open, let `record` record
// its `passes` passes (it answers a layer buffer or an error), count them and submit past the
// limit.
template <class Record>
Result<gpu::GpuLayerBuffer> record_into_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx,
                                                       EffectCache* cache, std::uint32_t passes, Record&& record) {
  auto enc = resident_batch_encoder(batch, ctx);
  if (!enc.ok()) return Err{enc.error()};
  Result<gpu::GpuLayerBuffer> out = record(**enc);
  if (!out.ok()) return out;
  if (auto s = count_resident_passes(batch, ctx, cache, passes); !s.ok()) return Err{s.error()};
  return out;
}

// Submits the open encoder (if any), then stores the pending entries in list order. A failed
// submission drops the entries: their pixels were never produced.
Status<> submit_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx, EffectCache* cache);

// A long lane's batch boundary: submits the open encoder, waits for the device (so the render's
// cancellation test sees where the lane is) and answers a fresh encoder for the rest, which
// takes the old one's place in the batch.
Result<gpu::CommandEncoder*> settle_resident_batch(ResidentBatch& batch, const gpu::GpuContext& ctx,
                                                   EffectCache* cache);

// As `submit_resident_batch` with the shared device; without a device an open encoder stays
// open, the entries stay pending and the reason is the error.
Status<> flush_resident_batch(ResidentBatch& batch, EffectCache* cache);

// Forgets the batch: unsubmitted work and its pending entries (a cancelled or finished frame).
void drop_resident_batch(ResidentBatch& batch);

// One pass of the shared per-pixel kernel into the batch; the output has the input's size. A pass
// joins the pending run when its input is the run's output, nothing else reads that image
// (`input_spent`) and its kernel reads its own pixel only: the run then writes this pass's result
// into the same buffer, and the image the input stood for is gone.
Result<gpu::GpuLayerBuffer> record_per_pixel_pass(const gpu::KernelPipelines& pipelines, const gpu::GpuContext& ctx,
                                                  ResidentBatch& batch, EffectCache* cache,
                                                  const gpu::PerPixelParams& params, const gpu::BufferHandle& input,
                                                  bool input_spent = false);

}  // namespace qv
