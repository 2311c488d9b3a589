#include "gpu/per_pixel_kernel.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pass_timing.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {
namespace {

// The material entry point serves its two kernels where the registry has it; without it they take
// their tile-free forms on the main pipeline.
std::string_view per_pixel_entry(const KernelPipelines& pipelines, uint32_t kernel_id) {
  return is_material_kernel(kernel_id) && pipelines.has_entry("material_main") ? "material_main" : "main";
}

bool is_listed_kernel(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) case KernelId::Name:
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
// pixel; a pipeline specialised on the id holds one kernel's. One variant per listed kernel,
// layout and the entry point that kernel runs on (the other entries stay the shared ones, never
// built unless dispatched), built on first use and kept, so the set is bounded; the ids without a
// kernel share one variant that passes pixels through, and where a variant cannot be built the
// shared pipeline serves. Never destroyed, as the registry.
const KernelPipelines& specialised_pipelines(const GpuContext& ctx, const KernelPipelines& shared, uint32_t kernel_id) {
  constexpr uint32_t kNoKernel = 0x7FFFFFFF;
  const uint32_t id = is_listed_kernel(kernel_id) ? kernel_id : kNoKernel;
  static auto* lock = new std::mutex;
  static auto* variants = new std::map<std::tuple<const BindGroupLayout*, uint32_t, std::string>, KernelPipelines>;
  const std::string used(per_pixel_entry(shared, kernel_id));
  std::lock_guard guard(*lock);
  const std::tuple key{shared.layout.get(), id, used};
  if (auto it = variants->find(key); it != variants->end()) return it->second;
  const std::string module = used == "main" ? std::string("per_pixel") : "per_pixel." + used;
  const std::string label =
      "quorvane.gpu.per_pixel." + (used == "main" ? std::string("pipeline") : used) + "." + std::to_string(id);
  auto built = [&]() -> Result<std::shared_ptr<const ComputePipeline>> {
    if (auto ready = specialised_shader(module, id); !ready.empty())
      return create_compute_pipeline(ctx, shared.layout, ready, label + ".shader", label);
    if (auto spirv = embedded_shader(module); !spirv.empty())
      // The material entry has no switch over the kernels: its kernels are picked by comparisons.
      return create_specialised_compute_pipeline(
          ctx, shared.layout, spirv, {0, {&id, 1}, used == "main" ? std::span(&id, 1) : std::span<const uint32_t>()},
          label);
    return Err{"no compiled shader for " + module};
  }();
  KernelPipelines k = shared;
  if (built.ok()) k.pipelines.insert_or_assign(used, std::make_shared<const EntryPipeline>(*built));
  return variants->emplace(key, std::move(k)).first->second;
}

// Bytes of a block's slot in a run: the std140 array stride of 16 bytes and the fields; none for
// a kernel without a block.
uint64_t run_slot_bytes(uint32_t kernel_id) {
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case KernelId::Name:                                               \
    return std::is_empty_v<Block> ? 0 : 16 + (sizeof(Block) + 15) / 16 * 16;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return 0;
  }
}

// The fused shader specialised on the set of kernels a run holds, one bit per id: a stack's runs
// need a few, and a run of one kernel finds its module made by the build. Built on first use;
// past the cap the set starts again (submitted work holds the pipelines it uses).
Result<std::shared_ptr<const ComputePipeline>> run_pipeline(const GpuContext& ctx,
                                                            const std::shared_ptr<const BindGroupLayout>& layout,
                                                            uint64_t kernels) {
  constexpr size_t kMaxVariants = 64;
  static auto* lock = new std::mutex;
  static auto* variants =
      new std::map<std::pair<const BindGroupLayout*, uint64_t>, std::shared_ptr<const ComputePipeline>>;
  std::lock_guard guard(*lock);
  const std::pair key{layout.get(), kernels};
  if (auto it = variants->find(key); it != variants->end()) return it->second;
  const std::string label = "quorvane.gpu.per_pixel_fused." + std::to_string(kernels);
  auto built = [&]() -> Result<std::shared_ptr<const ComputePipeline>> {
    if (auto ready = specialised_shader("per_pixel_fused", kernels); !ready.empty())
      return create_compute_pipeline(ctx, layout, ready, label + ".shader", label);
    auto spirv = embedded_shader("per_pixel_fused");
    if (spirv.empty()) return Err{"no compiled shader for per_pixel_fused"};
    const std::array<uint32_t, 2> masks{uint32_t(kernels), uint32_t(kernels >> 32)};
    std::vector<uint32_t> held;
    for (uint32_t id = 0; id < 64; ++id)
      if (kernels >> id & 1) held.push_back(id);
    return create_specialised_compute_pipeline(ctx, layout, spirv, {1, masks, held}, label);
  }();
  if (!built.ok()) return built;
  if (variants->size() >= kMaxVariants) variants->clear();
  return variants->emplace(key, *built).first->second;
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

bool per_pixel_kernel_reads_own_pixel_only(uint32_t kernel_id) {
  enum { own_pixel, any_pixel };
  switch (KernelId(kernel_id)) {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) \
  case KernelId::Name:                                               \
    return reads == own_pixel;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
    default:
      return false;
  }
}

bool per_pixel_kernel_can_lead_run(uint32_t kernel_id) { return !is_material_kernel(kernel_id); }

Status<> dispatch_per_pixel_run(const KernelPipelines& pipelines, const GpuContext& ctx, CommandEncoder& encoder,
                                std::span<const PerPixelParams> steps, const BufferHandle& input,
                                const BufferHandle& output) {
  if (steps.empty() || steps.size() > kMaxPerPixelSteps)
    return Err{"gpu_per_pixel: a run holds 1 to " + std::to_string(kMaxPerPixelSteps) + " steps, not " +
               std::to_string(steps.size())};
  const uint32_t w = steps[0].width, h = steps[0].height;
  if (auto s = check_layer_input(input, w, h, "gpu_per_pixel"); !s.ok()) return s;
  if (auto s = check_layer_input(output, w, h, "gpu_per_pixel output"); !s.ok()) return s;
  PerPixelStepsHeader header{0, w, h, uint32_t(steps.size())};
  std::vector<uint8_t> block(sizeof header);
  uint64_t kernels = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    const uint32_t id = steps[k].kernel_id;
    if (steps[k].width != w || steps[k].height != h || !per_pixel_kernel_can_lead_run(id) ||
        (k > 0 && !per_pixel_kernel_reads_own_pixel_only(id)))
      return Err{"gpu_per_pixel: kernel " + std::to_string(id) + " cannot be step " + std::to_string(k) + " of a run"};
    if (id < 64) kernels |= uint64_t(1) << id;
    uint32_t slot = 0;
    if (const uint64_t bytes = run_slot_bytes(id)) {
      const uint64_t offset = (block.size() + bytes - 1) / bytes * bytes;
      slot = uint32_t(offset / bytes);
      block.resize(offset + bytes);
      std::memcpy(block.data() + offset, &steps[k], bytes);
    }
    header.steps[k][0] = id;
    header.steps[k][1] = slot;
  }
  std::memcpy(block.data(), &header, sizeof header);
  auto pipeline = run_pipeline(ctx, pipelines.layout, kernels);
  if (!pipeline.ok()) return Err{pipeline.error()};
  auto params = create_buffer_init(ctx, block, STORAGE | COPY_DST, "quorvane.gpu.per_pixel_run.params");
  if (!params.ok()) return Err{params.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*params, input, output}, "quorvane.gpu.per_pixel_run.bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(*pipeline, *group, workgroups_16(w), workgroups_16(h), 1, "quorvane.gpu.per_pixel_run.pass");
  return ok_unit;
}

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
