/*
 * Renders the procedural texture on the GPU, either with a native kernel chosen by preset or by
 * interpreting four compiled channel expressions. The parameters become a kernel block; when no
 * preset matches, the trimmed texts are looked up in a process-wide, mutex-guarded cache that
 * compiles and uploads them on a miss, and their offsets are added to the block. Dispatch only
 * records the pass into the caller's encoder. The CPU entry wraps it with upload, submit and
 * download, while the resident entry leaves submission to its caller.
 */
#include "effects/generative/procedural_texture.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "effects/generative/procedural_expression.hpp"
#include "gpu/context.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "render_context/render_perf.hpp"
#include "utils/utf8.hpp"

namespace qv::effects {

// The pointer serves only to select the overload by type and its value is never read. The
// descriptor is built on the first call and then shared.
const json::RecordDesc& record_desc(const ProceduralTextureParameters*) {
  using R = ProceduralTextureParameters;
  static const json::RecordDesc d =
      json::record<R>("ProceduralTextureParameters",
                      {json::field<&R::exprR>("exprR").defaulted(), json::field<&R::exprG>("exprG").defaulted(),
                       json::field<&R::exprB>("exprB").defaulted(), json::field<&R::exprA>("exprA").defaulted(),
                       json::field<&R::preset>("preset").defaulted(),
                       json::field<&R::proceduralColorMode>("proceduralColorMode").defaulted(),
                       json::field<&R::scale>("scale").defaulted(), json::field<&R::phase>("phase").defaulted(),
                       json::field<&R::amount>("amount").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ProceduralTextureParameters, json::JsonError> procedural_texture_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ProceduralTextureParameters>(parameters);
}

namespace {

// A preset's kernel id is its index plus one, so "moire" is 2, and id 0 is kept for the
// interpreted expressions. Reordering the list changes the ids sent to the GPU.
constexpr std::string_view kNativeKernels[] = {"interference", "moire",     "radialRings", "lumaThreshold",
                                               "noiseWarp",    "scanlines", "polarSwirl"};

// Four channel programs back to back (R, G, B, A) in one buffer, shared by every render that
// found them in the cache; immutable once built.
struct CompiledProceduralOps {
  gpu::BufferHandle buffer;
  std::uint32_t total = 0;
  // Counted in ops, not bytes: channels of 3, 1, 1 and 2 ops get offsets 0, 3, 4 and 5, with a
  // total of 7.
  std::array<std::uint32_t, 4> offset{}, count{};
};

using OpsKey = std::array<std::string, 4>;

// Distinct sets of four texts, evicted in insertion order (a hit refreshes nothing).
struct ProceduralOpsCache {
  static constexpr std::size_t kCapacity = 32;
  // Guards both containers, which must hold the same keys, each once in order. Entries are shared
  // pointers, so a render that already fetched one keeps it alive after eviction.
  std::mutex mutex;
  std::map<OpsKey, std::shared_ptr<const CompiledProceduralOps>> entries;
  std::deque<OpsKey> order;
};

ProceduralOpsCache& ops_cache() {
  static ProceduralOpsCache cache;
  return cache;
}

// Keeps the fractional part and folds negatives upward: 2.75 and -0.25 both give 0.75. Infinity
// and NaN become 0, so they don't reach the kernel.
float wrap_phase(float p) {
  if (!std::isfinite(p)) return 0;
  const float f = p - std::trunc(p);
  return f < 0 ? f + 1 : f;
}

gpu::ProceduralOp gpu_op(const ProceduralExprOp& op) {
  gpu::ProceduralOp g;
  // Packs kind and function id into one opcode. Kinds up to 8 pass through, and the three arities
  // start at 16, 48 and 80, so atan2 (kind 10, id 1) becomes 49. With 22 unary ids the first range
  // ends at 37; a new function must stay below the next base.
  g.opcode = op.kind <= 8 ? op.kind : op.kind == 9 ? 16u + op.arg : op.kind == 10 ? 48u + op.arg : 80u + op.arg;
  g.arg = op.kind == 1 ? op.arg : 0;
  g.value = op.kind == 0 ? float(op.value) : 0.0f;
  return g;
}

// Compiled and uploaded; the first failing channel, in the order R, G, B, A, answers.
Result<std::shared_ptr<const CompiledProceduralOps>> compile_ops(const gpu::GpuContext& ctx, const OpsKey& texts) {
  static constexpr std::string_view kLabels[] = {"R", "G", "B", "A"};
  auto compiled = std::make_shared<CompiledProceduralOps>();
  std::vector<gpu::ProceduralOp> ops;
  // Each offset is taken before that channel's ops are appended. Nothing is uploaded until all
  // four channels have compiled.
  for (std::size_t c = 0; c < 4; ++c) {
    auto channel = compile_procedural_expression(texts[c], kLabels[c]);
    if (!channel.ok()) return Err{channel.error()};
    compiled->offset[c] = std::uint32_t(ops.size());
    compiled->count[c] = std::uint32_t(channel->size());
    for (const ProceduralExprOp& op : *channel) ops.push_back(gpu_op(op));
  }
  compiled->total = std::uint32_t(ops.size());
  // The buffer is never empty here, since a channel that compiles has at least one op.
  auto buffer = gpu::create_buffer_init(
      ctx, {reinterpret_cast<const std::uint8_t*>(ops.data()), ops.size() * sizeof(gpu::ProceduralOp)},
      gpu::STORAGE | gpu::COPY_DST, "quorvane.gpu.procedural_texture.ops.cached");
  if (!buffer.ok()) return Err{buffer.error()};
  compiled->buffer = *buffer;
  return std::shared_ptr<const CompiledProceduralOps>(std::move(compiled));
}

// A racing insertion of the same key keeps the first entry.
Result<std::shared_ptr<const CompiledProceduralOps>> cached_ops(const gpu::GpuContext& ctx, const OpsKey& key,
                                                                bool& hit) {
  // The lock is released between lookup and insertion, so compiling and uploading don't hold up
  // other renders. The cost is that two threads may build the same key at once. hit is only ever
  // set to true; a miss leaves the caller's value, and failures aren't cached.
  ProceduralOpsCache& cache = ops_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      hit = true;
      return it->second;
    }
  }
  auto built = compile_ops(ctx, key);
  if (!built.ok()) return built;
  std::lock_guard lock(cache.mutex);
  auto [it, inserted] = cache.entries.try_emplace(key, *built);
  if (inserted) {
    cache.order.push_back(key);
    // The 33rd distinct key pushes out the oldest. The new key sits at the back of the queue, so
    // it survives, and erasing other map entries leaves the iterator valid for the return below.
    while (cache.entries.size() > ProceduralOpsCache::kCapacity) {
      cache.entries.erase(cache.order.front());
      cache.order.pop_front();
    }
  }
  return it->second;
}

}  // namespace

gpu::ProceduralTextureParams procedural_texture_params(const ProceduralTextureParameters& p, std::uint32_t width,
                                                       std::uint32_t height) {
  gpu::ProceduralTextureParams k;
  k.width = width, k.height = height, k.seed = p.seed;
  for (std::size_t i = 0; i < std::size(kNativeKernels); ++i)
    if (p.preset == kNativeKernels[i]) k.kernel_id = std::uint32_t(i + 1);
  // Color mode wins even if the three texts are equal. Otherwise, for expressions only, mode 2
  // marks R, G and B as the same text after trimming: "x" matches " x ", but "x+1" doesn't match
  // "x + 1". Alpha is not compared.
  if (p.proceduralColorMode == "color") {
    k.output_mode = 1;
  } else if (k.kernel_id == 0) {
    const std::string_view r = trim_unicode_space(p.exprR);
    k.output_mode = r == trim_unicode_space(p.exprG) && r == trim_unicode_space(p.exprB) ? 2 : 0;
  }
  k.scale = p.scale, k.phase = wrap_phase(p.phase), k.amount = p.amount;
  return k;
}

Result<gpu::GpuLayerBuffer> dispatch_procedural_texture_gpu(const gpu::GpuContext& ctx,
                                                            const gpu::GpuPipelineRegistry& registry,
                                                            gpu::CommandEncoder& encoder,
                                                            const ProceduralTextureParameters& parameters,
                                                            const gpu::BufferHandle& input, std::uint32_t width,
                                                            std::uint32_t height) {
  using Clock = std::chrono::steady_clock;
  gpu::ProceduralTextureParams params = procedural_texture_params(parameters, width, height);
  ProceduralTextureFrame times{
      .interpreted = params.kernel_id == 0, .mode = std::uint8_t(params.output_mode), .width = width, .height = height};
  gpu::BufferHandle ops;
  if (params.kernel_id == 0) {
    const auto start = Clock::now();
    // Keyed on trimmed texts, so outer spacing doesn't create separate cache entries.
    const OpsKey key{
        std::string(trim_unicode_space(parameters.exprR)), std::string(trim_unicode_space(parameters.exprG)),
        std::string(trim_unicode_space(parameters.exprB)), std::string(trim_unicode_space(parameters.exprA))};
    auto compiled = cached_ops(ctx, key, times.cache_hit);
    if (!compiled.ok()) return Err{compiled.error()};
    const CompiledProceduralOps& c = **compiled;
    ops = c.buffer;
    params.r_offset = c.offset[0], params.r_count = c.count[0], params.g_offset = c.offset[1];
    params.g_count = c.count[1], params.b_offset = c.offset[2], params.b_count = c.count[2];
    params.a_offset = c.offset[3], params.a_count = c.count[3];
    times.operations = c.total;
    // Covers the lookup and, on a miss, the compile and upload too.
    times.bytecode = Clock::now() - start;
  }
  const gpu::KernelPipelines* pipelines = registry.find("procedural_texture");
  if (!pipelines) return Err{std::string("the pipeline registry has no procedural_texture kernel")};
  if (auto s = gpu::check_layer_input(input, width, height, "gpu_procedural_texture"); !s.ok()) return Err{s.error()};
  const auto setup_start = Clock::now();
  if (!ops) {
    // Native kernels read no ops; the binding still needs a buffer.
    auto placeholder = gpu::create_buffer(ctx, sizeof(gpu::ProceduralOp), gpu::STORAGE | gpu::COPY_DST,
                                          "quorvane.gpu.procedural_texture.ops.placeholder");
    if (!placeholder.ok()) return Err{placeholder.error()};
    ops = *placeholder;
  }
  times.setup = Clock::now() - setup_start;
  const auto submit_start = Clock::now();
  // The size is widened to 64 bits before multiplying: 40000 by 40000 pixels at 4 bytes is 6.4
  // billion, more than 32 bits hold.
  const gpu::KernelPass pass{
      *pipelines, "main", gpu::pass_labels("quorvane.gpu.procedural_texture"), std::uint64_t(width) * height * 4,
      width,      height};
  auto out = gpu::record_kernel_pass(ctx, encoder, pass, gpu::params_bytes(params), {input, ops, nullptr});
  if (!out.ok()) return Err{out.error()};
  // Times the recording of the pass; the encoder is submitted later by whoever owns it. The frame
  // is noted only when every step succeeded.
  times.submit = Clock::now() - submit_start;
  note_procedural_texture_frame(times);
  return gpu::GpuLayerBuffer{*out, width, height};
}

Result<Bytes> run_procedural_texture_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const ProceduralTextureParameters& parameters) {
  // An empty layer returns before the device is requested, so it succeeds without a GPU and
  // without its expressions being checked.
  if (width == 0 || height == 0) return Bytes{};
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const gpu::GpuContext& ctx = **device;
  // The output size is checked against the binding limit before the upload, so an oversized layer
  // fails without copying its pixels.
  if (auto s = gpu::check_binding_size(ctx, std::uint64_t(width) * height * 4, "quorvane.gpu.procedural_texture.out");
      !s.ok())
    return Err{s.error()};
  auto input = gpu::upload_layer_buffer(ctx, pixels);
  if (!input.ok()) return Err{input.error()};
  auto encoder = gpu::CommandEncoder::create(ctx, "quorvane.gpu.procedural_texture.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  auto out = dispatch_procedural_texture_gpu(ctx, **registry, *encoder, parameters, *input, width, height);
  if (!out.ok()) return Err{out.error()};
  // The encoder is moved away here and can't record anything more. Submission has to come before
  // the download, which reads what the recorded pass wrote.
  if (auto s = gpu::submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), width, height);
}

// Works on the call's own input buffer and encoder, so nothing is uploaded, submitted or read back
// here.
Result<gpu::GpuLayerBuffer> record_procedural_texture_kernel(const ProceduralTextureParameters& parameters,
                                                             const ResidentKernelCall& call) {
  return dispatch_procedural_texture_gpu(call.ctx, call.registry, call.encoder, parameters, call.input, call.width,
                                         call.height);
}

}  // namespace qv::effects
