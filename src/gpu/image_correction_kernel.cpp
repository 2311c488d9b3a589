#include "gpu/image_correction_kernel.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {

namespace {

// The kernel specialised on the stages that run (lavapipe runs the code of every stage for each
// pixel otherwise). A stack uses a few sets; each is built on first use and kept, and past the cap
// the set starts again (submitted work holds the pipelines it uses). Where a variant cannot be
// built the shared pipeline, which holds every stage, serves.
KernelPipelines stage_pipelines(const GpuContext& ctx, const KernelPipelines& shared, uint32_t active) {
  constexpr size_t kMaxVariants = 64;
  static auto* lock = new std::mutex;
  static auto* variants = new std::map<std::pair<const BindGroupLayout*, uint32_t>, KernelPipelines>;
  std::lock_guard guard(*lock);
  const std::pair key{shared.layout.get(), active};
  if (auto it = variants->find(key); it != variants->end()) return it->second;
  const auto spirv = embedded_shader("image_correction");
  const auto main = shared.entry("main");
  if (spirv.empty() || !main) return shared;
  auto built = create_specialised_compute_pipeline(ctx, shared.layout, spirv, {0, {&active, 1}},
                                                   main->label + "." + std::to_string(active));
  if (!built.ok()) return shared;
  if (variants->size() >= kMaxVariants) variants->clear();
  KernelPipelines k{shared.layout, {{"main", *built}}};
  return variants->emplace(key, std::move(k)).first->second;
}

}  // namespace

Result<GpuLayerBuffer> dispatch_image_correction_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                        CommandEncoder& encoder, const ImageCorrectionParams& params,
                                                        const ImageCorrectionStages& stages,
                                                        const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "image_correction"); !s.ok())
    return Err{s.error()};
  auto table = create_params_buffer(ctx, stages, "quorvane.gpu.image_correction.stages");
  if (!table.ok()) return Err{table.error()};
  const KernelPipelines specialised = stage_pipelines(ctx, pipelines, stages.active);
  const KernelPass pass{specialised,
                        "main",
                        pass_labels("quorvane.gpu.image_correction"),
                        uint64_t(params.width) * params.height * 4,
                        params.width,
                        params.height};
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr, *table});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
