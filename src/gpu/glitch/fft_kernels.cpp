/*
 * Plans a 2-D FFT and turns it into a fixed list of compute dispatches. plan_fft_axis factors a
 * length and fills its table of roots, encode_fft_axis binds the stages of one plan, and
 * encode_fft_2d chains both axes so that their two transposes restore the original layout. Data
 * moves back and forth between two buffers, so the side holding the result follows from the number
 * of passes and is returned as a flag. replay_fft_stages then records the list in order.
 */
#include "gpu/glitch/fft_kernels.hpp"

#include <cmath>
#include <complex>
#include <string>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/pipeline_variant.hpp"

namespace qv::gpu {

namespace {

constexpr double kPi = 3.14159265358979323846;

void push_root(std::vector<float>& plan, double re, double im) {
  plan.insert(plan.end(), {float(re), float(im), 0.0f, 0.0f});
}

Result<std::shared_ptr<const ComputePipeline>> radix_pipeline(const KernelPipelines& axis, FftRadixPipelines& radix,
                                                              const GpuContext& ctx, uint32_t r) {
  // The lock is held through the build, so two threads cannot specialise the same radix twice. A
  // failed build is not stored and is tried again on the next call.
  const std::lock_guard guard(radix.lock);
  if (auto it = radix.by_radix.find(r); it != radix.by_radix.end()) return it->second;
  auto built = create_specialised_compute_pipeline(ctx, axis.layout, embedded_shader("fft_axis.mixed_stage"),
                                                   int32_t(r), "quorvane.fft_eq.mixed_stage." + std::to_string(r));
  if (!built.ok()) return built;
  radix.by_radix.emplace(r, *built);
  return *built;
}

struct StageMaker {
  const KernelPipelines& axis;
  const GpuContext& ctx;
  BufferHandle plan;
  std::vector<FftStage>& out;

  // A null `given` means the pipeline is looked up by name. Each stage gets its own parameter
  // block, since the list is replayed with differing spans and flags.
  Status<> add(std::string_view entry, const std::shared_ptr<const ComputePipeline>& given, const FftAxisParams& p,
               const BufferHandle& src, const BufferHandle& dst, uint32_t x, uint32_t y, uint32_t z) {
    auto pipeline = given ? given : axis.entry(entry);
    if (!pipeline) return Err{"the FFT axis kernel has no " + std::string(entry) + " entry point"};
    auto block = create_params_buffer(ctx, p, "quorvane.fft_eq.params");
    if (!block.ok()) return Err{block.error()};
    auto group = create_bind_group(ctx, axis.layout, {*block, src, dst, plan}, "quorvane.fft_eq.bind");
    if (!group.ok()) return Err{group.error()};
    out.push_back({pipeline, *group, x, y, z});
    return ok_unit;
  }
};

uint32_t log2_of(uint32_t v) {
  uint32_t l = 0;
  while ((1u << l) < v) ++l;
  return l;
}

}  // namespace

FftAxisPlan plan_fft_axis(uint32_t n) {
  FftAxisPlan p;
  p.n = n;
  p.fft_len = n;
  // Taking the larger powers of two first keeps the pass count low: 360 becomes 8, 3, 3, 5. A
  // remainder above 1, such as 11 from 22, has a factor no radix covers and sends the length to
  // Bluestein.
  uint32_t rest = n;
  if (n >= 2)
    for (uint32_t r : {8u, 4u, 2u, 3u, 5u, 7u})
      while (rest % r == 0) {
        p.factors.push_back(r);
        rest /= r;
      }
  if (rest <= 1) {
    for (uint32_t k = 0; k < n; ++k) push_root(p.plan, std::cos(-2 * kPi * k / n), std::sin(-2 * kPi * k / n));
    return p;
  }
  p.factors.clear();
  // The convolution must hold 2n - 1 lags without wrapping, so n = 11 needs 21 and gets L = 32.
  // The table then holds L roots, n chirp values and L spectrum values, in that order.
  uint32_t L = 1;
  while (L < 2 * uint64_t(n) - 1) L *= 2;
  p.fft_len = L;
  for (uint32_t k = 0; k < L; ++k) push_root(p.plan, std::cos(-2 * kPi * k / L), std::sin(-2 * kPi * k / L));
  std::vector<double> theta(n);
  for (uint32_t j = 0; j < n; ++j) {
    // The chirp angle pi j^2 / n repeats when j^2 grows by 2n, so the square is reduced in
    // integers to keep precision: n = 11, j = 5 uses 25 mod 22 = 3.
    theta[j] = kPi * double((uint64_t(j) * j) % (2 * uint64_t(n))) / n;
    push_root(p.plan, std::cos(theta[j]), -std::sin(theta[j]));
  }
  // The convolution spectrum by a direct DFT in double precision: once per size.
  std::vector<std::complex<double>> b(L), twiddle(L);
  b[0] = 1;
  // The chirp is even in j, so it is mirrored to the end of the array. L >= 2n - 1 keeps the
  // halves apart: indices 1..10 and 22..31 for n = 11.
  for (uint32_t j = 1; j < n; ++j) b[j] = b[L - j] = std::polar(1.0, theta[j]);
  for (uint32_t k = 0; k < L; ++k) twiddle[k] = std::polar(1.0, -2 * kPi * k / L);
  for (uint32_t k = 0; k < L; ++k) {
    std::complex<double> sum = 0;
    for (uint32_t j = 0; j < L; ++j)
      if (b[j] != 0.0) sum += b[j] * twiddle[(uint64_t(j) * k) % L];
    push_root(p.plan, sum.real(), sum.imag());
  }
  return p;
}

uint64_t bluestein_workspace_bytes(const std::vector<std::pair<const FftAxisPlan*, uint32_t>>& axes, uint64_t start) {
  uint64_t most = start;
  for (const auto& [plan, rows] : axes)
    if (plan->bluestein()) most = std::max(most, uint64_t(plan->fft_len) * rows * 8);
  return most;
}

Result<FftAxisStages> encode_fft_axis(const KernelPipelines& axis, FftRadixPipelines& radix, const GpuContext& ctx,
                                      const FftAxisPlan& plan, uint32_t rows, bool inverse, const BufferHandle& source,
                                      const BufferHandle& destination,
                                      const std::optional<std::pair<BufferHandle, BufferHandle>>& workspace) {
  // An n of 0 leaves the table empty; four zeros stand in so that the buffer is not zero-sized.
  auto plan_buffer =
      create_storage_init(ctx, plan.plan.empty() ? std::vector<float>(4) : plan.plan, "quorvane.fft_eq.plan");
  if (!plan_buffer.ok()) return Err{plan_buffer.error()};
  FftAxisStages result;
  StageMaker make{axis, ctx, *plan_buffer, result.stages};
  const uint32_t n = plan.n, inv = inverse ? 1 : 0;
  if (!plan.bluestein()) {
    const BufferHandle* src = &source;
    const BufferHandle* dst = &destination;
    // The product of the radices already applied: 1, 8, 24, 72 for 360.
    uint32_t span = 1;
    for (uint32_t r : plan.factors) {
      auto pipeline = radix_pipeline(axis, radix, ctx, r);
      if (!pipeline.ok()) return Err{pipeline.error()};
      const FftAxisParams p{n, rows, 0, inv, n, span, 0, uint32_t(plan.factors.size())};
      // Butterflies over the three planes, in groups of 256: n = 360, r = 8 and 100 rows give 45 x
      // 100 x 3 = 13500, so 53 groups.
      const uint64_t work = uint64_t(n / r) * rows * 3;
      if (auto s = make.add("mixed_stage", *pipeline, p, *src, *dst, uint32_t((work + 255) / 256), 1, 1); !s.ok())
        return Err{s.error()};
      std::swap(src, dst);
      span *= r;
    }
    const FftAxisParams p{n, rows, 0, inv, n, 0, 0, uint32_t(plan.factors.size())};
    if (auto s = make.add("transpose_axis", nullptr, p, *src, *dst, (n + 15) / 16, (rows + 15) / 16, 3); !s.ok())
      return Err{s.error()};
    // The passes are the factors plus the transpose, and an odd total ends in the destination.
    // When there are factors, the source is overwritten too.
    result.result_in_destination = plan.factors.size() % 2 == 0;
    return result;
  }
  if (!workspace) return Err{std::string("a Bluestein FFT axis needs its workspace pair")};
  const uint32_t L = plan.fft_len, passes = log2_of(L);
  // The planes share the workspace pair, so one must reach the destination before the next begins.
  for (uint32_t c = 0; c < 3; ++c) {
    const BufferHandle* a = &workspace->first;
    const BufferHandle* b = &workspace->second;
    auto add = [&](std::string_view entry, uint32_t stage, uint32_t stage_inverse, const BufferHandle& s,
                   const BufferHandle& d, uint32_t x) {
      return make.add(entry, nullptr, FftAxisParams{n, rows, c, inv, L, stage, stage_inverse, 0}, s, d, x, rows, 1);
    };
    if (auto s = add("chirp_input", 0, 0, source, *a, (L + 255) / 256); !s.ok()) return Err{s.error()};
    for (uint32_t st = 0; st < passes; ++st, std::swap(a, b))
      if (auto s = add("radix_stage", 1u << st, 0, *a, *b, (L / 2 + 255) / 256); !s.ok()) return Err{s.error()};
    if (auto s = add("chirp_multiply", 0, 0, *a, *b, (L + 255) / 256); !s.ok()) return Err{s.error()};
    std::swap(a, b);
    // The inner transform is undone here whatever the outer direction, hence a stage_inverse flag
    // separate from `inv`.
    for (uint32_t st = 0; st < passes; ++st, std::swap(a, b))
      if (auto s = add("radix_stage", 1u << st, 1, *a, *b, (L / 2 + 255) / 256); !s.ok()) return Err{s.error()};
    if (auto s = add("chirp_output", 0, 0, *a, destination, (n + 255) / 256); !s.ok()) return Err{s.error()};
  }
  result.result_in_destination = true;
  return result;
}

Result<Fft2dStages> encode_fft_2d(const KernelPipelines& axis, FftRadixPipelines& radix, const GpuContext& ctx,
                                  const FftAxisPlan& x_plan, const FftAxisPlan& y_plan, bool inverse,
                                  const BufferHandle& a, const BufferHandle& b,
                                  const std::optional<std::pair<BufferHandle, BufferHandle>>& workspace) {
  auto x = encode_fft_axis(axis, radix, ctx, x_plan, y_plan.n, inverse, a, b, workspace);
  if (!x.ok()) return Err{x.error()};
  const bool x_in_b = x->result_in_destination;
  // The x pass leaves the planes transposed, so the y pass has x_plan.n rows and reads from
  // whichever buffer the x pass ended in.
  auto y = encode_fft_axis(axis, radix, ctx, y_plan, x_plan.n, inverse, x_in_b ? b : a, x_in_b ? a : b, workspace);
  if (!y.ok()) return Err{y.error()};
  Fft2dStages out;
  out.stages = std::move(x->stages);
  out.stages.insert(out.stages.end(), y->stages.begin(), y->stages.end());
  out.result_in_b = y->result_in_destination ? !x_in_b : x_in_b;
  return out;
}

void replay_fft_stages(CommandEncoder& encoder, const std::vector<FftStage>& stages) {
  for (const FftStage& s : stages) encoder.dispatch(s.pipeline, s.group, s.x, s.y, s.z, "quorvane.fft_eq.pass");
}

}  // namespace qv::gpu
