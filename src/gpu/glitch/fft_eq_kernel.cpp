/*
 * Records an equaliser over the frequency content of a layer: the input is shrunk if it exceeds
 * the transform grid, unpacked into complex planes, transformed, masked by band, transformed back,
 * packed and enlarged again. The FFT stages and scratch buffers come from a process-wide cache for
 * one grid size, so repeating that size replays stored dispatches and another size rebuilds them.
 * Which scratch buffer holds the data after an FFT depends on the plans, so the colour passes must
 * follow the cache's two flags.
 */
#include "gpu/glitch/fft_eq_kernel.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gpu/glitch/fft_kernels.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/triangle_resize.hpp"

namespace qv::gpu {

namespace {

// The stages hold bind groups made for these very scratch buffers, so stages, buffers and flags
// are replaced together as one object.
struct PlanCache {
  uint32_t grid_width = 0, grid_height = 0;
  BufferHandle scratch_a, scratch_b;
  std::vector<FftStage> forward, inverse;
  // Where the forward and the inverse FFT leave their results: true for scratch_b, false for
  // scratch_a.
  bool spectrum_in_b = false, result_in_b = false;
};

struct FftEqState {
  std::mutex lock;  // held from the cache check to the end of recording
  std::unique_ptr<PlanCache> cache;
  FftRadixPipelines radix;
};

// Never destroyed: its device objects must not outlive the device at exit.
FftEqState& state() {
  static auto* s = new FftEqState;
  return *s;
}

Result<std::unique_ptr<PlanCache>> build_cache(const KernelPipelines& axis, FftRadixPipelines& radix,
                                               const GpuContext& ctx, uint32_t gw, uint32_t gh) {
  // Three planes of complex f32 take 3 x 8 = 24 bytes per grid cell, so a 2048 x 2048 grid needs
  // 100663296 bytes in each scratch buffer.
  const uint64_t bytes = uint64_t(gw) * gh * 24;
  const uint64_t limit = ctx.limits.maxStorageBufferRange;
  auto too_big = [&](uint64_t b) {
    return Err{"FFT EQ scratch buffer (" + std::to_string(b) + " bytes) exceeds the GPU buffer limit"};
  };
  if (bytes > limit) return too_big(bytes);
  auto c = std::make_unique<PlanCache>();
  c->grid_width = gw;
  c->grid_height = gh;
  auto a = create_buffer(ctx, bytes, STORAGE, "quorvane.fft_eq.scratch");
  if (!a.ok()) return Err{a.error()};
  auto b = create_buffer(ctx, bytes, STORAGE, "quorvane.fft_eq.scratch");
  if (!b.ok()) return Err{b.error()};
  c->scratch_a = *a;
  c->scratch_b = *b;
  const FftAxisPlan x = plan_fft_axis(gw), y = plan_fft_axis(gh);
  std::optional<std::pair<BufferHandle, BufferHandle>> workspace;
  // One workspace pair, sized for the larger need, serves both axes. A 2048 x 1365 grid pads 1365
  // to 4096, giving 4096 x 2048 x 8 = 67108864 bytes per buffer.
  if (x.bluestein() || y.bluestein()) {
    const uint64_t ws = std::max<uint64_t>(bluestein_workspace_bytes({{&x, gh}, {&y, gw}}, 0), 16);
    if (ws > limit) return too_big(ws);
    auto wa = create_buffer(ctx, ws, STORAGE, "quorvane.fft_eq.scratch");
    if (!wa.ok()) return Err{wa.error()};
    auto wb = create_buffer(ctx, ws, STORAGE, "quorvane.fft_eq.scratch");
    if (!wb.ok()) return Err{wb.error()};
    workspace.emplace(*wa, *wb);
  }
  auto forward = encode_fft_2d(axis, radix, ctx, x, y, false, c->scratch_a, c->scratch_b, workspace);
  if (!forward.ok()) return Err{forward.error()};
  c->spectrum_in_b = forward->result_in_b;
  const BufferHandle& spectrum = c->spectrum_in_b ? c->scratch_b : c->scratch_a;
  const BufferHandle& other = c->spectrum_in_b ? c->scratch_a : c->scratch_b;
  auto inverse = encode_fft_2d(axis, radix, ctx, x, y, true, spectrum, other, workspace);
  if (!inverse.ok()) return Err{inverse.error()};
  // The inverse starts where the spectrum lies, so its own flag is relative to that. With the
  // spectrum in scratch_b and the inverse ending in its second buffer, true != true gives false,
  // meaning scratch_a.
  c->result_in_b = inverse->result_in_b != c->spectrum_in_b;
  c->forward = std::move(forward->stages);
  c->inverse = std::move(inverse->stages);
  return c;
}

}  // namespace

void fft_eq_grid(uint32_t width, uint32_t height, uint32_t& grid_width, uint32_t& grid_height) {
  // The cap of 1 keeps small layers from being enlarged: 4096 x 1000 scales by 0.5 to 2048 x 500.
  // The floors below keep a very thin side from rounding to 0.
  const float s = std::min(2048.0f / float(std::max(width, height)), 1.0f);
  grid_width = std::max(1u, uint32_t(std::round(float(width) * s)));
  grid_height = std::max(1u, uint32_t(std::round(float(height) * s)));
}

Result<GpuLayerBuffer> encode_fft_eq(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                     CommandEncoder& encoder, FftEqParams params, const BufferHandle& input,
                                     uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return Err{std::string("FFT EQ requires nonzero dimensions")};
  if (auto s = check_layer_input(input, width, height, "gpu_fft_eq"); !s.ok()) return Err{s.error()};
  const KernelPipelines* axis = registry.find("fft_axis");
  const KernelPipelines* colour = registry.find("fft_eq");
  if (!axis || !colour) return Err{std::string("the pipeline registry has no FFT EQ kernels")};
  uint32_t gw = 0, gh = 0;
  fft_eq_grid(width, height, gw, gh);
  FftEqState& st = state();
  const std::lock_guard guard(st.lock);
  // A failed build returns before the assignment, so the previous cache stays in place.
  if (!st.cache || st.cache->grid_width != gw || st.cache->grid_height != gh) {
    auto built = build_cache(*axis, st.radix, ctx, gw, gh);
    if (!built.ok()) return Err{built.error()};
    st.cache = std::move(*built);
  }
  const PlanCache& c = *st.cache;
  // The passes run on the grid, not on the layer's size, so this must precede the upload of the
  // block.
  params.width = gw;
  params.height = gh;
  BufferHandle grid_input = input;
  if (gw != width || gh != height) {
    auto small =
        encode_triangle_resize_passes(*registry.fft_eq_triangle_resize, ctx, encoder, input, {width, height, gw, gh});
    if (!small.ok()) return Err{small.error()};
    grid_input = small->buffer;
  }
  auto block = create_params_buffer(ctx, params, "quorvane.fft_eq.params");
  if (!block.ok()) return Err{block.error()};
  auto out = create_output_buffer(ctx, uint64_t(gw) * gh * 4, "quorvane.fft_eq.output");
  if (!out.ok()) return Err{out.error()};
  auto colour_pass = [&](const char* entry, const BufferHandle& work) -> Status<> {
    auto pipeline = colour->entry(entry);
    if (!pipeline) return Err{std::string("the FFT EQ kernel has no ") + entry + " entry point"};
    auto group = create_bind_group(ctx, colour->layout, {*block, grid_input, work, *out}, "quorvane.fft_eq.bind");
    if (!group.ok()) return Err{group.error()};
    encoder.dispatch(pipeline, *group, workgroups_16(gw), workgroups_16(gh), 1, "quorvane.fft_eq.pass");
    return ok_unit;
  };
  // The forward stages were bound to start from scratch_a, so the pixels have to be unpacked there
  // first.
  if (auto s = colour_pass("unpack_input", c.scratch_a); !s.ok()) return Err{s.error()};
  replay_fft_stages(encoder, c.forward);
  if (auto s = colour_pass("band_mask", c.spectrum_in_b ? c.scratch_b : c.scratch_a); !s.ok()) return Err{s.error()};
  replay_fft_stages(encoder, c.inverse);
  if (auto s = colour_pass("pack_output", c.result_in_b ? c.scratch_b : c.scratch_a); !s.ok()) return Err{s.error()};
  if (gw == width && gh == height) return GpuLayerBuffer{*out, width, height};
  return encode_triangle_resize_passes(*registry.fft_eq_triangle_resize, ctx, encoder, *out, {gw, gh, width, height});
}

}  // namespace qv::gpu
