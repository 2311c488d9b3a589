#include "gpu/pixel_sort/pixel_sort_field_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gpu/encoder.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"

namespace qv::gpu {

namespace {

// Binds the parameter block, the inputs and a new output of `record_bytes` a pixel and records
// one invocation per pixel; answers the output.
template <class Params>
Result<BufferHandle> record_field(const GpuContext& ctx, const KernelPipelines& pipelines, CommandEncoder& encoder,
                                  const std::string& prefix, const Params& params, std::vector<BufferHandle> inputs,
                                  uint64_t record_bytes) {
  const uint64_t pixels = uint64_t(params.width) * params.height;
  auto field = create_output_buffer(ctx, std::max<uint64_t>(record_bytes * pixels, record_bytes), prefix + ".field");
  if (!field.ok()) return Err{field.error()};
  if (pixels == 0) return *field;
  auto uniform = create_params_buffer(ctx, params, prefix + ".params");
  if (!uniform.ok()) return Err{uniform.error()};
  inputs.insert(inputs.begin(), *uniform);
  inputs.push_back(*field);
  auto group = create_bind_group(ctx, pipelines.layout, std::move(inputs), prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(pipelines.entry("main"), *group, std::max(workgroups_16(params.width), 1u),
                   std::max(workgroups_16(params.height), 1u), 1, prefix + ".pass");
  return *field;
}

// The same in an encoder of its own, submitted.
template <class Params>
Result<BufferHandle> dispatch_field(const SharedKernel& a, const std::string& prefix, const Params& params,
                                    std::vector<BufferHandle> inputs, uint64_t record_bytes) {
  auto encoder = CommandEncoder::create(*a.ctx, prefix + ".enc");
  if (!encoder.ok()) return Err{encoder.error()};
  auto field = record_field(*a.ctx, *a.pipelines, *encoder, prefix, params, std::move(inputs), record_bytes);
  if (!field.ok()) return field;
  if (auto s = submit(*a.ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return field;
}

}  // namespace

Result<BufferHandle> run_gpu_field_eval(const FieldEvalParams& params, const BufferHandle& input) {
  auto a = shared_pixel_sort_kernel("pixel_sort_field_eval");
  if (!a.ok()) return Err{a.error()};
  if (auto s = check_layer_input(input, params.width, params.height, "pixel_sort_field_eval"); !s.ok())
    return Err{s.error()};
  return dispatch_field(*a, "quorvane.gpu.pixel_sort_field_eval", params, {input}, 16);
}

uint32_t chain_claim_step_cost(const FieldEvalParams& field, uint32_t source) {
  const uint32_t octaves = std::clamp<uint32_t>(field.octaves, 1, 8);
  uint32_t per_sample = 1;
  if (source == CHAIN_NOISE_ANGLE) per_sample = octaves + 1;
  if (source == CHAIN_NOISE_CONTOUR) per_sample = 4 * (octaves + 1);
  if (source == CHAIN_ANALYTIC && field.mode_id == MODE_KARMAN) {
    const double w = field.width, h = field.height, m = std::max(w, h);
    const double spacing = std::max(double(field.karman_spacing) * m, 4.0);
    const double vortices = std::min(std::ceil(std::sqrt(w * w + h * h) / 2 / spacing) + 2, 512.0);
    per_sample = uint32_t(2 * vortices + 2);
  }
  return 4 * per_sample + 2;  // four samples and the snapping
}

namespace {

// The guided entry's scratch regions (its shader lays them out the same way): per grid cell of
// two pixels a head and a mark; per pixel a visited mark, distance, owner, point and order; per
// point four words and a queue slot and a bin; per streamline four words.
uint64_t guided_scratch_words(uint32_t width, uint32_t height, uint64_t points) {
  const uint64_t grid = uint64_t((width + 1) / 2 + 1) * ((height + 1) / 2 + 1);
  const uint64_t pixels = uint64_t(width) * height;
  return 2 * grid + 5 * pixels + 6 * points + 4 * (points / 4 + 1);
}

}  // namespace

Result<BufferHandle> record_gpu_chain_claim(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                            CommandEncoder& encoder, const FieldEvalParams& field,
                                            const ChainClaimParams& claim_params, const BufferHandle& input,
                                            std::span<const uint32_t> permutations) {
  const KernelPipelines* pipelines = registry.find("pixel_sort_chain_claim");
  if (!pipelines) return Err{std::string("the pipeline registry has no pixel_sort_chain_claim kernel")};
  if (auto s = check_layer_input(input, field.width, field.height, "pixel_sort_chain_claim"); !s.ok())
    return Err{s.error()};
  const std::string prefix = "quorvane.gpu.pixel_sort_chain_claim";
  const uint64_t pixels = uint64_t(field.width) * field.height;
  auto out = create_output_buffer(ctx, pixels * 16, prefix + ".field");
  if (!out.ok()) return Err{out.error()};
  if (pixels == 0) return *out;
  ChainClaimParams claim = claim_params;
  // Points pack their cell in 16 bits an axis.
  if (claim.guided && (field.width > 0xFFFF || field.height > 0xFFFF))
    return Err{std::string("pixel_sort_chain_claim: guided streamlines need sides below 65536 pixels")};
  // Streamlines may cross, so a pixel can be the point of more than one; past the room the
  // tracing stops.
  claim.point_capacity = claim.guided ? uint32_t(std::min<uint64_t>(2 * pixels + 8 * (uint64_t(field.width) + field.height) + 64, UINT32_MAX / 8)) : 0;
  auto a = create_params_buffer(ctx, field, prefix + ".params");
  if (!a.ok()) return Err{a.error()};
  auto b = create_params_buffer(ctx, claim, prefix + ".claim");
  if (!b.ok()) return Err{b.error()};
  const uint32_t none = 0;
  const auto table = permutations.empty() ? std::span<const uint32_t>(&none, 1) : permutations;
  auto t = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(table.data()), table.size_bytes()},
                              STORAGE | COPY_DST, prefix + ".permutations");
  if (!t.ok()) return Err{t.error()};
  auto state = create_output_buffer(ctx, 128, prefix + ".state");
  if (!state.ok()) return Err{state.error()};
  const uint64_t scratch_words = claim.guided ? guided_scratch_words(field.width, field.height, claim.point_capacity) : 1;
  auto scratch = create_output_buffer(ctx, 4 * scratch_words, prefix + ".scratch");
  if (!scratch.ok()) return Err{scratch.error()};
  auto group =
      create_bind_group(ctx, pipelines->layout, {*a, input, *b, *t, *out, *state, *scratch}, prefix + ".bg");
  if (!group.ok()) return Err{group.error()};
  encoder.fill_zero(*state);
  if (claim.guided) encoder.fill_zero(*scratch);
  const auto [gx, gy] = workgroups_64_folded(uint32_t(pixels));
  encoder.dispatch(pipelines->entry("init"), *group, gx, gy, 1, prefix + ".init");
  // A walk dispatch does about kWork loop iterations (the kernel's WORK_PER_DISPATCH). A pixel
  // costs a few of them as seed, cell and path member, and its cell about two field steps at half
  // a pixel each; twice that leaves room for walks that end early or turn inside a cell. The
  // guided streamlines (kGuidedWork a dispatch) also try seeds they take back, check their
  // neighbours and pass over every pixel six more times: about 230 to 290 iterations a pixel were
  // counted over the noise, dipole, obstacle and Karman fields, the estimate leaves room above
  // that. Dispatches past the end return at once, but each costs its launch.
  constexpr uint64_t kWork = 8192, kGuidedWork = 16384;
  const uint64_t step = claim.step_cost;
  const uint64_t per_pixel = claim.guided ? 480 + 2 * step : 2 * (4 + 2 * step);
  const uint64_t work = claim.guided ? kGuidedWork : kWork;
  const uint64_t walks = (per_pixel * pixels + work - 1) / work + 2;
  const char* entry = claim.guided ? "guided" : "walk";
  for (uint64_t k = 0; k < walks; ++k) encoder.dispatch(pipelines->entry(entry), *group, 1, 1, 1, prefix + "." + entry);
  return *out;
}

Result<BufferHandle> run_gpu_image_field_eval(const ImageFieldParams& params, const BufferHandle& input,
                                              std::span<const float> gradient) {
  auto a = shared_pixel_sort_kernel("pixel_sort_field_eval_image");
  if (!a.ok()) return Err{a.error()};
  if (auto s = check_layer_input(input, params.width, params.height, "pixel_sort_field_eval_image"); !s.ok())
    return Err{s.error()};
  const uint64_t pixels = uint64_t(params.width) * params.height;
  if (gradient.size() != pixels * 2)
    return Err{"pixel_sort_field_eval_image: " + std::to_string(gradient.size()) + " gradient values for " +
               std::to_string(pixels) + " pixels"};
  const std::string prefix = "quorvane.gpu.pixel_sort_field_eval_image";
  auto g = create_storage_init(*a->ctx, gradient, prefix + ".gradient");
  if (!g.ok()) return Err{g.error()};
  return dispatch_field(*a, prefix, params, {input, *g}, 16);
}

Result<std::vector<PixelSegment>> run_gpu_field_eval_segments(const FieldEvalParams& params,
                                                              std::span<const uint8_t> input) {
  const uint64_t pixels = uint64_t(params.width) * params.height;
  if (pixels == 0) return std::vector<PixelSegment>{};
  if (input.size() != pixels * 4)
    return Err{"dispatch_analytical_field_segments: input length mismatch \u2014 expected " +
               std::to_string(pixels * 4) + " bytes (" + std::to_string(params.width) + "x" +
               std::to_string(params.height) + " RGBA), got " + std::to_string(input.size())};
  auto a = shared_pixel_sort_kernel("pixel_sort_field_eval_segments");
  if (!a.ok()) return Err{a.error()};
  const GpuContext& ctx = *a->ctx;
  const std::string prefix = "quorvane.gpu.pixel_sort_field_eval_segments";
  auto in = create_buffer_init(ctx, input, STORAGE | COPY_DST, prefix + ".input");
  if (!in.ok()) return Err{in.error()};
  auto field = dispatch_field(*a, prefix, params, {*in}, sizeof(PixelSegment));
  if (!field.ok()) return Err{field.error()};
  const uint64_t bytes = pixels * sizeof(PixelSegment);
  auto staging = create_buffer(ctx, bytes, COPY_DST, prefix + ".staging", Memory::Readback);
  if (!staging.ok()) return Err{staging.error()};
  auto encoder = CommandEncoder::create(ctx, prefix + ".readback.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  encoder->copy_buffer(*field, 0, *staging, 0, bytes);
  if (auto s = submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  auto read = read_back_gpu_buffer(ctx, *staging, bytes, "pixel_sort_field_eval_segments.readback");
  if (!read.ok()) return Err{read.error()};
  std::vector<PixelSegment> segments(pixels);
  std::memcpy(segments.data(), read->data(), bytes);
  return segments;
}

}  // namespace qv::gpu
