/*
 * Resizes in two passes: rows are combined vertically into an unrounded float scratch buffer,
 * which is then combined horizontally and rounded to bytes. The weights for both axes are computed
 * on the CPU by one function, which the GPU route and the CPU twin share. The GPU route uploads
 * them once per size and keeps recent sets in a small cache behind a lock.
 */
#include "gpu/triangle_resize.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {
namespace {

constexpr size_t kCachedCoefficientSets = 4;

// The vertical spans must come first: the horizontal ones start at index out_height, and the
// weights follow in the same order.
Result<TriangleCoefficients> upload_coefficients(const GpuContext& ctx, const TriangleResizeSize& s) {
  std::vector<TriangleSpan> spans;
  std::vector<float> weights;
  compute_triangle_spans(s.height, s.out_height, spans, weights);
  compute_triangle_spans(s.width, s.out_width, spans, weights);
  auto span_buffer =
      create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(spans.data()), spans.size() * sizeof(TriangleSpan)},
                         STORAGE, "quorvane.gpu.triangle_resize.spans");
  if (!span_buffer.ok()) return Err{span_buffer.error()};
  auto weight_buffer = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(weights.data()), weights.size() * 4},
                                          STORAGE, "quorvane.gpu.triangle_resize.weights");
  if (!weight_buffer.ok()) return Err{weight_buffer.error()};
  return TriangleCoefficients{{s.width, s.height, s.out_width, s.out_height}, *span_buffer, *weight_buffer};
}

// The lock is held across the upload, so a second caller with the same sizes waits and then finds
// the entry instead of uploading it again.
Result<TriangleCoefficients> cached_coefficients(TriangleResizeUnit& unit, const GpuContext& ctx,
                                                 const TriangleResizeSize& s) {
  auto cache = unit.coefficient_cache.lock();
  if (!cache.ok()) return Err{cache.error()};
  auto& list = **cache;
  const std::array<uint32_t, 4> key{s.width, s.height, s.out_width, s.out_height};
  auto hit = std::find_if(list.begin(), list.end(), [&](const TriangleCoefficients& e) { return e.key == key; });
  if (hit != list.end()) {
    // Moves the hit to the back, the most recently used end, without rebuilding the node; eviction
    // takes from the front.
    list.splice(list.end(), list, hit);
    return list.back();
  }
  auto fresh = upload_coefficients(ctx, s);
  if (!fresh.ok()) return fresh;
  list.push_back(*fresh);
  while (list.size() > kCachedCoefficientSets) list.pop_front();
  return fresh;
}

// Halves round up, tested directly rather than by adding 0.5 first.
uint32_t round_channel(float sum) {
  // In single precision 0.49999997 + 0.5 gives 1.0, which would round up wrongly. Subtracting the
  // floor is exact.
  const float bounded = std::clamp(sum, 0.0f, 255.0f), whole = std::floor(bounded);
  return uint32_t(bounded - whole >= 0.5f ? whole + 1 : whole);
}

}  // namespace

// Appends to both vectors without clearing them, so the two axes can share one pair of arrays.
void compute_triangle_spans(uint32_t in_len, uint32_t out_len, std::vector<TriangleSpan>& spans,
                            std::vector<float>& weights) {
  if (out_len == 0) return;
  // When shrinking, the filter widens to cover the skipped samples. When enlarging, support stays
  // 1, which amounts to linear interpolation.
  const float ratio = float(in_len) / float(out_len), support = std::max(ratio, 1.0f);
  // Kept at 0 or more so that the clamp below has a valid range for an empty input.
  const int64_t last = std::max<int64_t>(int64_t(in_len) - 1, 0);
  for (uint32_t i = 0; i < out_len; ++i) {
    // From 4 samples to 2, the first output has centre 1 and support 2. It takes samples 0 to 2
    // with raw weights 0.75, 0.75 and 0.25, or about 0.43, 0.43 and 0.14 after division by their
    // sum.
    const float center = ratio * (float(i) + 0.5f);
    const int64_t left = std::clamp(int64_t(std::floor(center - support)), int64_t(0), last);
    const int64_t right = int64_t(std::ceil(center + support));
    // An empty input gives empty spans; callers refuse it before sampling.
    const int64_t end = in_len == 0 ? left : left < right ? std::min<int64_t>(right, in_len) : left + 1;
    const size_t first = weights.size();
    float sum = 0;
    for (int64_t k = left; k < end; ++k) {
      // Distance between the centre of sample k, at k + 0.5, and the output's centre, in units of
      // the support.
      const float t = std::abs((float(k) - (center - 0.5f)) / support);
      const float w = t < 1 ? 1 - t : 0;
      weights.push_back(w);
      sum = sum + w;
    }
    // Dividing by the sum keeps brightness even where the border cuts taps off.
    for (size_t k = first; k < weights.size(); ++k) weights[k] = weights[k] / sum;
    spans.push_back({uint32_t(left), uint32_t(first), uint32_t(end - left), 0});
  }
}

Result<std::unique_ptr<TriangleResizeUnit>> create_triangle_resize_unit(const GpuContext& ctx) {
  auto kernel = build_kernel_pipelines(ctx, *find_kernel_row("triangle_resize"));
  if (!kernel.ok()) return Err{kernel.error()};
  return std::make_unique<TriangleResizeUnit>(std::move(*kernel));
}

// The checks run before the first dispatch, so a failure leaves the encoder without half a resize.
Result<GpuLayerBuffer> encode_triangle_resize_passes(TriangleResizeUnit& unit, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const BufferHandle& source,
                                                     const TriangleResizeSize& s) {
  // Widened to 64 bits before multiplying, so large images do not wrap.
  const uint64_t needed = uint64_t(s.width) * s.height * 4;
  if (source->size() < needed)
    return Err{"Triangle resize input buffer has " + std::to_string(source->size()) + " bytes, expected at least " +
               std::to_string(needed)};
  if (auto empty = check_fill_from(s.width, s.height, s.out_width, s.out_height, "Triangle resize"); !empty.ok())
    return Err{empty.error()};
  auto params = create_params_buffer(ctx, s, "quorvane.fft_eq.params");
  if (!params.ok()) return Err{params.error()};
  // Checked before the coefficients: an oversize needs no spans computed or uploaded.
  const uint64_t scratch_bytes = uint64_t(s.out_height) * s.width * 16;
  // An allocation size of 0 counts as no stated limit.
  const uint64_t limit = std::min<uint64_t>(ctx.max_allocation_size ? ctx.max_allocation_size : UINT64_MAX,
                                            ctx.limits.maxStorageBufferRange);
  if (scratch_bytes > limit)
    return Err{"FFT EQ scratch buffer (" + std::to_string(scratch_bytes) + " bytes) exceeds the GPU buffer limit"};
  auto coefficients = cached_coefficients(unit, ctx, s);
  if (!coefficients.ok()) return Err{coefficients.error()};
  auto scratch = create_buffer(ctx, std::max<uint64_t>(scratch_bytes, 16), STORAGE, "quorvane.fft_eq.scratch");
  if (!scratch.ok()) return Err{scratch.error()};
  auto out = create_output_buffer(ctx, uint64_t(s.out_width) * s.out_height * 4, "quorvane.gpu.triangle_resize.output");
  if (!out.ok()) return Err{out.error()};
  // One group serves both passes, and the order of its buffers must match the unit's layout.
  auto group = create_bind_group(ctx, unit.pipelines.layout,
                                 {*params, source, *scratch, *out, coefficients->spans, coefficients->weights},
                                 "quorvane.gpu.triangle_resize.bg");
  if (!group.ok()) return Err{group.error()};
  // The vertical pass covers input width by output height and must be recorded first, because the
  // horizontal pass reads the scratch it fills.
  encoder.dispatch(unit.pipelines.entry("vertical"), *group, workgroups_16(s.width), workgroups_16(s.out_height), 1,
                   "quorvane.gpu.triangle_resize.vertical.pass");
  encoder.dispatch(unit.pipelines.entry("horizontal"), *group, workgroups_16(s.out_width), workgroups_16(s.out_height),
                   1, "quorvane.gpu.triangle_resize.horizontal.pass");
  return GpuLayerBuffer{*out, s.out_width, s.out_height};
}

// On an error the local encoder is dropped without being submitted.
Result<GpuLayerBuffer> encode_triangle_resize(TriangleResizeUnit& unit, const GpuContext& ctx,
                                              const BufferHandle& source, const TriangleResizeSize& size) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.triangle_resize.encoder");
  if (!enc.ok()) return Err{enc.error()};
  auto out = encode_triangle_resize_passes(unit, ctx, *enc, source, size);
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

// An empty output returns at once. `in` must hold width * height words with the first channel in
// the lowest byte.
void triangle_resize_cpu(const TriangleResizeSize& s, const uint32_t* in, uint32_t* out) {
  if (s.out_width == 0 || s.out_height == 0) return;
  std::vector<TriangleSpan> spans;
  std::vector<float> weights;
  compute_triangle_spans(s.height, s.out_height, spans, weights);
  compute_triangle_spans(s.width, s.out_width, spans, weights);
  // Column sums per output row, unrounded, as the GPU's scratch holds them.
  std::vector<std::array<float, 4>> scratch(size_t(s.out_height) * s.width);
  for (uint32_t y = 0; y < s.out_height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      const TriangleSpan& span = spans[y];
      std::array<float, 4> sum{0, 0, 0, 0};
      for (uint32_t i = 0; i < span[2]; ++i) {
        const uint32_t word = in[size_t(span[0] + i) * s.width + x];
        const float w = weights[span[1] + i];
        // Taps are added in ascending order. Float addition depends on order, so another one could
        // change the last bit and part the result from the GPU's.
        for (int c = 0; c < 4; ++c) sum[c] = sum[c] + float((word >> (8 * c)) & 0xFFu) * w;
      }
      scratch[size_t(y) * s.width + x] = sum;
    }
  for (uint32_t y = 0; y < s.out_height; ++y)
    for (uint32_t x = 0; x < s.out_width; ++x) {
      // Horizontal spans follow the out_height vertical ones, hence the offset.
      const TriangleSpan& span = spans[s.out_height + x];
      std::array<float, 4> sum{0, 0, 0, 0};
      for (uint32_t i = 0; i < span[2]; ++i) {
        const auto& v = scratch[size_t(y) * s.width + span[0] + i];
        const float w = weights[span[1] + i];
        for (int c = 0; c < 4; ++c) sum[c] = sum[c] + v[c] * w;
      }
      out[size_t(y) * s.out_width + x] = round_channel(sum[0]) | round_channel(sum[1]) << 8 |
                                         round_channel(sum[2]) << 16 | round_channel(sum[3]) << 24;
    }
}

}  // namespace qv::gpu
