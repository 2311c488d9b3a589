#include "gpu/per_pixel_kernel.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pass_timing.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {
namespace {

// The material entry point serves its two kernels where the registry has it; without it they
// pass through on the main pipeline, as the main entry point has no kernel for them.
std::string_view per_pixel_entry(const KernelPipelines& pipelines, uint32_t kernel_id) {
  return is_material_kernel(kernel_id) && pipelines.entry("material_main") ? "material_main" : "main";
}

bool is_listed_kernel(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block) case KernelId::Name:
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    return true;
    default:
      return false;
  }
}

// With the id read from the parameter block only, lavapipe runs every kernel's code for each
// pixel; a pipeline specialised on the id holds one kernel's. One variant per listed kernel and
// layout, built on first use and kept, so the set is bounded; where a variant cannot be built,
// or for an id without a kernel, the shared pipeline serves. Never destroyed, as the registry.
const KernelPipelines& specialised_pipelines(const GpuContext& ctx, const KernelPipelines& shared, uint32_t kernel_id) {
  if (!is_listed_kernel(kernel_id)) return shared;
  static auto* lock = new std::mutex;
  static auto* variants = new std::map<std::pair<const BindGroupLayout*, uint32_t>, KernelPipelines>;
  std::lock_guard guard(*lock);
  const std::pair key{shared.layout.get(), kernel_id};
  if (auto it = variants->find(key); it != variants->end()) return it->second;
  KernelPipelines k{shared.layout, {}};
  for (const auto& [entry, pipeline] : shared.pipelines) {
    auto spirv = embedded_shader(entry == "main" ? std::string("per_pixel") : "per_pixel." + entry);
    auto built = spirv.empty() ? Result<std::shared_ptr<const ComputePipeline>>(Err{"no shader"})
                               : create_specialised_compute_pipeline(ctx, shared.layout, spirv, int32_t(kernel_id),
                                                                     pipeline->label + "." + std::to_string(kernel_id));
    k.pipelines.emplace(entry, built.ok() ? *built : pipeline);
  }
  return variants->emplace(key, std::move(k)).first->second;
}

// Checks the image bindings before anything is allocated, so an oversize never reaches the device.
Status<> check_image_bindings(const GpuContext& ctx, uint64_t bytes) {
  return check_binding_size(ctx, std::max<uint64_t>(bytes, 4), "quorvane.gpu.per_pixel.out");
}

// Records the pass; `timing`, when set, times it as the kernel's one pass.
Result<GpuLayerBuffer> record_pass(const KernelPipelines& pipelines, const GpuContext& ctx, CommandEncoder& encoder,
                                   const PerPixelParams& params, const BufferHandle& input,
                                   std::optional<GpuPassTiming>* timing) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_per_pixel"); !s.ok()) return Err{s.error()};
  const KernelPass pass{specialised_pipelines(ctx, pipelines, params.kernel_id),
                        per_pixel_entry(pipelines, params.kernel_id),
                        pass_labels("quorvane.gpu.per_pixel"),
                        uint64_t(params.width) * params.height * 4,
                        params.width,
                        params.height};
  auto timestamps = timing ? next_pass_timestamps(*timing, encoder) : std::nullopt;
  auto out = record_kernel_pass(ctx, encoder, pass, params_bytes(params), {input, nullptr},
                                timestamps ? &*timestamps : nullptr);
  if (!out.ok()) return Err{out.error()};
  if (timing) record_gpu_pass_timing_resolve(*timing, encoder);
  return GpuLayerBuffer{*out, params.width, params.height};
}

std::optional<GpuPassTiming> begin_timing(const GpuContext& ctx) {
  return begin_gpu_pass_timing(ctx, ctx.timing_enabled, "per_pixel", {"main"});
}

}  // namespace

Result<GpuLayerBuffer> dispatch_per_pixel_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const PerPixelParams& params,
                                                 const BufferHandle& input) {
  return record_pass(pipelines, ctx, encoder, params, input, nullptr);
}

Result<GpuLayerBuffer> encode_per_pixel_resident(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 const PerPixelParams& params, const BufferHandle& input) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.per_pixel.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto timing = begin_timing(ctx);
  auto out = record_pass(pipelines, ctx, *enc, params, input, &timing);
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  finish_gpu_pass_timing(std::move(timing), ctx);
  return out;
}

Result<std::vector<uint8_t>> run_per_pixel_kernel(const PerPixelParams& params, std::span<const uint8_t> pixels) {
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  const uint64_t expected = uint64_t(params.width) * params.height * 4;
  if (pixels.size() != expected)
    return Err{"gpu_per_pixel: input " + std::to_string(pixels.size()) + " bytes does not match " +
               std::to_string(params.width) + "x" + std::to_string(params.height) + " RGBA (" +
               std::to_string(expected) + " bytes)"};
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok()) return Err{ctx.error()};
  const auto& registry = shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const GpuContext& c = **ctx;
  if (auto s = check_image_bindings(c, expected); !s.ok()) return Err{s.error()};
  auto input = create_buffer_init(c, pixels, STORAGE | COPY_DST, "quorvane.gpu.per_pixel.in");
  if (!input.ok()) return Err{input.error()};
  auto enc = CommandEncoder::create(c, "quorvane.gpu.per_pixel.enc");
  if (!enc.ok()) return Err{enc.error()};
  const KernelPipelines* pipelines = (*registry)->find("per_pixel");
  if (!pipelines) return Err{"gpu_per_pixel: the pipeline registry has no per_pixel kernel"};
  auto timing = begin_timing(c);
  auto out = record_pass(*pipelines, c, *enc, params, *input, &timing);
  if (!out.ok()) return Err{out.error()};
  const uint64_t staging_size = out->buffer->size();
  auto staging = acquire_staging_buffer(c, staging_size);
  if (!staging.ok()) return Err{staging.error()};
  enc->copy_buffer(out->buffer, 0, *staging, 0, staging_size);
  // A submission that fails (a lost device among others) counts as a failed readback. Either
  // is an error, never the input handed back as a result: effects with a CPU path take it,
  // the others report the GPU failure.
  auto submitted = submit(c, std::move(*enc));
  if (submitted.ok()) finish_gpu_pass_timing(std::move(timing), c);
  auto bytes = submitted.ok() ? read_back_gpu_buffer(c, *staging, expected, "per_pixel.readback")
                              : Result<std::vector<uint8_t>>(Err{submitted.error()});
  if (!bytes.ok()) {
    log_gpu_readback_fallback("per_pixel.readback", bytes.error());
    return Err{"gpu_per_pixel: readback failed: " + bytes.error()};
  }
  return bytes;
}

}  // namespace qv::gpu
