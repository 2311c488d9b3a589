/*
 * Posterizes an image and inks its edges on the GPU, from parameters read out of JSON. Both
 * entries turn the parameters and the plan's quality into one limited parameter block and hand it
 * to the same encoding function. One sends the pixels to the GPU and reads the result back; the
 * other records into the caller's encoder and answers a GPU buffer.
 */
#include "effects/filter/toon.hpp"

#include <algorithm>

#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ToonParameters*) {
  using R = ToonParameters;
  static const json::RecordDesc d =
      json::record<R>("ToonParameters", {json::lenient<&R::toonLevels>("toonLevels").defaulted(),
                                         json::field<&R::toonEdgeThreshold>("toonEdgeThreshold").defaulted(),
                                         json::field<&R::toonEdgeStrength>("toonEdgeStrength").defaulted()});
  return d;
}

Result<ToonParameters, json::JsonError> toon_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ToonParameters>(parameters);
}

gpu::EnhancedToonParams toon_gpu_params(const ToonParameters& p, const EffectExecutionPlan& plan, std::uint32_t width,
                                        std::uint32_t height) {
  const std::uint32_t quality = plan.tier_values.supersample;
  gpu::EnhancedToonParams block;
  block.width = width;
  block.height = height;
  // A level count of 1 becomes 2 and 40 becomes 16.
  block.levels = std::clamp<std::uint32_t>(p.toonLevels, 2, 16);
  block.aa_samples = std::max<std::uint32_t>(quality, 1);
  block.edge_threshold = std::clamp(p.toonEdgeThreshold, 0.0f, 1.0f);  // NaN is no edge value: 0
  block.edge_strength = std::clamp(p.toonEdgeStrength, 0.0f, 1.5f);
  // std::clamp answers a NaN unchanged, because both of its comparisons are false; the negated
  // test is what catches it.
  if (!(block.edge_threshold >= 0)) block.edge_threshold = 0;
  if (!(block.edge_strength >= 0)) block.edge_strength = 0;
  block.mix_value = 1;
  // Supersample counts 0 and 1 give 0.35, 2 and 3 give 0.7, and 4 or more give 1.
  block.coherence = quality <= 1 ? 0.35f : quality <= 3 ? 0.7f : 1.0f;
  return block;
}

Result<CpuEffectOutput> run_toon_gpu_lane(const CpuEffectCall& call, const ToonParameters& params) {
  if (!call.plan) return Err{std::string("Toon execution plan missing")};
  // An empty frame is answered with its own pixels before the GPU is asked for, so it succeeds
  // without an adapter.
  if (call.width == 0 || call.height == 0) return CpuEffectOutput{call.pixels, call.width, call.height};
  const gpu::EnhancedToonParams block = toon_gpu_params(params, *call.plan, call.width, call.height);
  auto out = gpu::run_image_round_trip("quorvane.gpu.enhanced_toon", call.pixels, call.width, call.height,
                                       [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& enc, const gpu::BufferHandle& input) {
                                         return gpu::encode_enhanced_toon(registry, ctx, enc, block, *call.plan, input);
                                       });
  if (!out.ok()) return Err{"Toon requires a GPU adapter: " + out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

Result<gpu::GpuLayerBuffer> record_toon_kernel(const ToonParameters& params, const ResidentKernelCall& call) {
  // The plan is dereferenced for the block and again for the encoder, so its absence must be
  // caught first.
  if (!call.plan) return Err{std::string("Toon execution plan missing")};
  return gpu::encode_enhanced_toon(call.registry, call.ctx, call.encoder,
                                   toon_gpu_params(params, *call.plan, call.width, call.height), *call.plan,
                                   call.input);
}

}  // namespace qv::effects
