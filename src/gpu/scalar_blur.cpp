/*
 * Blurs and resizes float fields with GPU passes, and with CPU loops that take the same parameter
 * blocks. The separable blur records x and then y into one encoder, and the scaled blur puts it
 * between a downsample and an upsample when a block factor is above 1.
 * dispatch_scalar_blur_resident leaves submission to its caller, which is what lets passes be
 * chained. The CPU functions ending in `_rows` write only their own range of rows, so a field can
 * be split into bands, provided the output does not overlap the input.
 */
#include "gpu/scalar_blur.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"
#include "logging/logging.hpp"

namespace qv::gpu {
namespace {

Status<> check_scalar_field(const BufferHandle& input, uint32_t width, uint32_t height, const char* kernel) {
  return check_field_input(input, width, height, 4, std::string(kernel) + ": field");
}

// Four neighbours of a point clamped into the field, interpolated along x, then y.
float sample(const float* in, uint32_t width, uint32_t height, float px, float py) {
  // The field must be at least 1 x 1, since the clamp range and `width - 1` below have no meaning
  // for an empty one. Clamping first makes points outside the field take the nearest edge value.
  px = std::clamp(px, 0.0f, float(width) - 1);
  py = std::clamp(py, 0.0f, float(height) - 1);
  const float fx = std::floor(px), fy = std::floor(py);
  const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
  // On the last column or row the second neighbour is the first one again, so nothing past the end
  // is read: with width 4 and px = 3, x0 and x1 are both 3 and tx is 0.
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float tx = px - fx, ty = py - fy;
  const float a = in[size_t(y0) * width + x0], b = in[size_t(y0) * width + x1];
  const float c = in[size_t(y1) * width + x0], d = in[size_t(y1) * width + x1];
  // With a = 2, b = 4 and tx = 0.25, top is 2.5.
  const float top = a + (b - a) * tx, bot = c + (d - c) * tx;
  return top + (bot - top) * ty;
}

Result<BufferHandle> copy_field(const GpuContext& ctx, const BufferHandle& input, uint32_t width, uint32_t height) {
  // An empty field still counts as one value, so the copy is never zero bytes long and the input
  // must hold at least 4 bytes.
  const uint64_t bytes = 4 * std::max<uint64_t>(uint64_t(width) * height, 1);
  if (input->size() < bytes)
    return Err{"scalar_dir: field of " + std::to_string(input->size()) + " bytes is too small to copy"};
  auto out = create_output_buffer(ctx, bytes, "quorvane.gpu.scalar_dir.skip.out");
  if (!out.ok()) return out;
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.scalar_dir.skip.enc");
  if (!enc.ok()) return Err{enc.error()};
  enc->copy_buffer(input, 0, *out, 0, bytes);
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

// o[x] = o[x] + weight * row[x] for x below n, eight at a time where the machine has AVX2.
#if defined(__x86_64__)
[[gnu::target("avx2")]] void add_scaled_avx2(float* o, const float* row, float weight, int n) {
  const __m256 wv = _mm256_set1_ps(weight);
  int x = 0;
  // With n = 19 this does two groups of eight and leaves three values to the loop below. The
  // product and the sum are separate operations, rounded as in the scalar loop, so a value does
  // not depend on which loop handled it. Loads and stores are unaligned because callers pass
  // pointers into the middle of a row.
  for (; x + 8 <= n; x += 8)
    _mm256_storeu_ps(o + x, _mm256_add_ps(_mm256_loadu_ps(o + x), _mm256_mul_ps(wv, _mm256_loadu_ps(row + x))));
  for (; x < n; ++x) o[x] = o[x] + weight * row[x];
}
#endif

void add_scaled(float* o, const float* row, float weight, int n) {
#if defined(__x86_64__)
  // The processor is asked once, on the first call, and the language makes that initialisation
  // thread-safe. The AVX2 function may be entered only behind this test, since its instructions
  // fault on a machine without them.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return add_scaled_avx2(o, row, weight, n);
#endif
  for (int x = 0; x < n; ++x) o[x] = o[x] + weight * row[x];
}

}  // namespace

BlurWeights gaussian_blur_weights(float sigma, uint32_t cap) {
  // Written as a negation so that a NaN sigma also gets the identity. Its radius is 1, not 0,
  // which keeps the rule that a radius is at least 1.
  if (!(sigma > 0)) {
    BlurWeights identity{1, {0.0f, 1.0f, 0.0f}};
    return identity;
  }
  const float reach = std::ceil(3 * sigma);
  // The cap is compared in float before the cast, so a huge or infinite sigma never reaches an
  // out-of-range conversion. Sigma 2 gives reach 6 and 13 weights; sigma 100 with a cap of 200
  // gives reach 300, cut to 200, so the tails end at 2 sigma.
  const uint32_t radius = std::max(1u, reach >= float(cap) ? cap : uint32_t(reach));
  BlurWeights out{radius, std::vector<float>(size_t(radius) * 2 + 1, 0.0f)};
  float sum = 0;
  for (int k = -int(radius); k <= int(radius); ++k) {
    // For sigma 1 the radius is 3 and the raw weights from the centre outwards are about 1, 0.607,
    // 0.135 and 0.011. They sum to about 2.506, so the centre ends near 0.399.
    const float w = std::exp(-float(k * k) / (2 * sigma * sigma));
    out.weights[size_t(k + int(radius))] = w;
    sum = sum + w;
  }
  // The centre weight is 1, so the sum is never below it: the axis rule (divide when above 0)
  // and the directional rule (divide by at least 1e-6) agree.
  for (auto& w : out.weights) w = w / std::max(sum, 0.000001f);
  return out;
}

Result<BufferHandle> create_scalar_field_buffer(const GpuContext& ctx, std::span<const float> values) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()}, kLayerUsage,
                            values.empty() ? "quorvane.gpu.scalar_blur.field.empty" : "quorvane.gpu.scalar_blur.field");
}

// The returned buffer holds the blurred field only once the caller has submitted the encoder.
// Until then it can serve as the input of a later pass in the same encoder, as the separable blur
// does.
Result<BufferHandle> dispatch_scalar_blur_resident(const KernelPipelines& kernel, const GpuContext& ctx,
                                                   CommandEncoder& encoder, const AxisBlurParams& p,
                                                   const BufferHandle& input, std::span<const float> weights) {
  if (auto s = check_blur_weights(p.radius, weights.size(), "scalar_blur"); !s.ok()) return Err{s.error()};
  if (auto s = check_scalar_field(input, p.width, p.height, "scalar_blur"); !s.ok()) return Err{s.error()};
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.scalar_blur.resident.weights");
  if (!w.ok()) return w;
  const KernelPass pass{
      kernel,  "main",  pass_labels("quorvane.gpu.scalar_blur.resident"), uint64_t(p.width) * p.height * 4,
      p.width, p.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(p), {input, *w, nullptr});
}

Result<BufferHandle> encode_separable_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx, uint32_t width,
                                                  uint32_t height, const BufferHandle& input,
                                                  const BlurWeights& horizontal, const BlurWeights& vertical) {
  // Both passes share this encoder, and an error in either returns before the submit, so a
  // half-finished blur is not sent to the GPU. The two radii may differ because each pass uploads
  // its own weights.
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.scalar_blur.resident.separable.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto across = dispatch_scalar_blur_resident(kernel, ctx, *enc, {width, height, horizontal.radius, 0}, input,
                                              horizontal.weights);
  if (!across.ok()) return across;
  auto down =
      dispatch_scalar_blur_resident(kernel, ctx, *enc, {width, height, vertical.radius, 1}, *across, vertical.weights);
  if (!down.ok()) return down;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return down;
}

Result<BufferHandle> encode_scaled_scalar_blur(const KernelPipelines& blur, const KernelPipelines& resize,
                                               const GpuContext& ctx, const BufferHandle& input, uint32_t width,
                                               uint32_t height, float sigma_x, uint32_t block_x, float sigma_y,
                                               uint32_t block_y) {
  const uint32_t bx = std::max(block_x, 1u), by = std::max(block_y, 1u);
  // With no reduction on either axis the resizes are skipped and the sigmas are used as given. If
  // only one factor is 1, the field still goes through both resizes, with that axis kept at full
  // size.
  if (bx == 1 && by == 1)
    return encode_separable_scalar_blur(blur, ctx, width, height, input,
                                        gaussian_blur_weights(sigma_x, kAxisBlurRadiusCap),
                                        gaussian_blur_weights(sigma_y, kAxisBlurRadiusCap));
  // Rounding up gives a partial last block its own cell: width 10 with blocks of 4 becomes 3.
  const uint32_t rw = (width + bx - 1) / bx, rh = (height + by - 1) / by;
  auto reduced =
      dispatch_scalar_resize_kernel(resize, ctx, FieldResize::Downsample, input, {width, height, rw, rh, bx, by},
                                    "quorvane.gpu.scalar_resize.down_xy.out");
  if (!reduced.ok()) return reduced;
  // Sigma is measured in pixels, so it shrinks with the field: sigma 8 with blocks of 4 becomes 2,
  // a radius of 6 instead of 24. The floor of 0.5 means that a sigma of 0 still blurs here, with
  // radius 2, whereas the unreduced path gives the identity. It also applies to an axis whose
  // block is 1.
  auto blurred = encode_separable_scalar_blur(
      blur, ctx, rw, rh, *reduced, gaussian_blur_weights(std::max(sigma_x / float(bx), 0.5f), kAxisBlurRadiusCap),
      gaussian_blur_weights(std::max(sigma_y / float(by), 0.5f), kAxisBlurRadiusCap));
  if (!blurred.ok()) return blurred;
  // The sizes are swapped to return to the full field. The block factors are 1 because enlarging
  // takes its scale from the sizes, as the CPU version shows.
  return dispatch_scalar_resize_kernel(resize, ctx, FieldResize::Upsample, *blurred, {rw, rh, width, height, 1, 1},
                                       "quorvane.gpu.scalar_resize.up.out");
}

Result<BufferHandle> dispatch_scalar_resize_kernel(const KernelPipelines& kernel, const GpuContext& ctx,
                                                   FieldResize mode, const BufferHandle& input,
                                                   const FieldResizeParams& p, const std::string& output_label) {
  if (auto s = check_fill_from(p.in_width, p.in_height, p.out_width, p.out_height, "scalar_resize:"); !s.ok())
    return Err{s.error()};
  if (auto s = check_scalar_field(input, p.in_width, p.in_height, "scalar_resize"); !s.ok()) return Err{s.error()};
  PassLabels labels = pass_labels("quorvane.gpu.scalar_resize");
  // The caller names the output, so the down and up results of a scaled blur can be told apart
  // although both use the same pass labels.
  labels.output = output_label;
  const KernelPass pass{kernel,
                        mode == FieldResize::Downsample ? "downsample" : "upsample",
                        std::move(labels),
                        uint64_t(p.out_width) * p.out_height * 4,
                        p.out_width,
                        p.out_height};
  return run_kernel_pass(ctx, pass, params_bytes(p), {input, nullptr});
}

Result<BufferHandle> dispatch_scalar_dir_kernel(const KernelPipelines& kernel, const GpuContext& ctx,
                                                const BufferHandle& input, uint32_t width, uint32_t height, float angle,
                                                float sigma) {
  // A NaN sigma also takes the copy. The caller still gets a new buffer, never the input handle
  // itself, and copy_field does its own size check because this branch comes before the field
  // check.
  if (!(sigma > 0.5f)) return copy_field(ctx, input, width, height);
  if (auto s = check_scalar_field(input, width, height, "scalar_dir"); !s.ok()) return Err{s.error()};
  const BlurWeights w = gaussian_blur_weights(sigma, kDirectionalBlurRadiusCap);
  // The cosine and sine form a unit step, so neighbouring taps lie one pixel apart along the
  // angle: angle 0 runs along x, and small positive angles lean towards higher rows.
  const DirectionalBlurParams p{width, height, w.radius, 0, std::cos(angle), std::sin(angle)};
  auto weights = create_storage_init(ctx, w.weights, "quorvane.gpu.scalar_dir.resident.weights");
  if (!weights.ok()) return weights;
  const KernelPass pass{
      kernel, "directional", pass_labels("quorvane.gpu.scalar_dir.resident"), uint64_t(width) * height * 4,
      width,  height};
  return run_kernel_pass(ctx, pass, params_bytes(p), {input, *weights, nullptr});
}

Result<std::vector<float>> run_gpu_scalar_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                               const AxisBlurParams& p, std::span<const float> values,
                                               std::span<const float> weights) {
  const uint64_t count = uint64_t(p.width) * p.height;
  // Extra values are accepted: the whole span is uploaded, which is why the binding check below
  // uses its full size, but only the first `count` values are blurred and returned.
  if (values.size() < count)
    return Err{"scalar_blur: " + std::to_string(values.size()) + " values for a " + std::to_string(p.width) + "x" +
               std::to_string(p.height) + " field"};
  // An empty field returns before the weights are checked and before any GPU work.
  if (count == 0) return std::vector<float>{};
  if (auto s = check_blur_weights(p.radius, weights.size(), "scalar_blur"); !s.ok()) return Err{s.error()};
  const uint64_t bytes = count * 4;
  if (auto s = check_binding_size(ctx, values.size_bytes(), "quorvane.gpu.scalar_blur.in"); !s.ok())
    return Err{s.error()};
  auto in = create_storage_init(ctx, values, "quorvane.gpu.scalar_blur.in");
  if (!in.ok()) return Err{in.error()};
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.scalar_blur.weights");
  if (!w.ok()) return Err{w.error()};
  const KernelPass pass{kernel, "main", pass_labels("quorvane.gpu.scalar_blur"), bytes, p.width, p.height};
  // The encoder is created here, not inside a one-pass helper, so that the copy to the staging
  // buffer can follow the blur in the same submission.
  auto enc = CommandEncoder::create(ctx, pass.labels.encoder);
  if (!enc.ok()) return Err{enc.error()};
  auto out = record_kernel_pass(ctx, *enc, pass, params_bytes(p), {*in, *w, nullptr});
  if (!out.ok()) return Err{out.error()};
  // The fallback is returned as a success, so a caller cannot tell it from a real blur by the
  // result; only the log entry and the diagnostic record show it. Surplus input values are
  // dropped, so its length matches a normal result.
  const auto fallback = [&](const std::string& error) -> Result<std::vector<float>> {
    const std::string operation = "scalar_blur.pass.download";
    const std::string text =
        "GPU readback failed in " + operation + " for " + std::to_string(count) + " scalar values: " + error;
    const auto& a = ctx.adapter_info;
    log::error(kGpuLog, "GPU scalar readback fallback used",
               {{"operation", operation},
                {"values", count},
                {"adapter", a.name},
                {"backend", a.backend},
                {"device_type", device_type_text(a.device_type)},
                {"error", error}});
    record_gpu_diagnostic("quorvane::gpu::readback", text);
    return std::vector<float>(values.begin(), values.begin() + std::ptrdiff_t(count));
  };
  // From here on each failure goes to the fallback, a failed submit included, while the steps
  // above return errors.
  auto staging = acquire_staging_buffer(ctx, bytes);
  if (!staging.ok()) return fallback(staging.error());
  // Recorded after the blur pass and before the submit, so the staging buffer receives the blurred
  // values.
  enc->copy_buffer(*out, 0, *staging, 0, bytes);
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return fallback(s.error());
  auto read = read_back_gpu_buffer(ctx, *staging, bytes, "scalar_blur.pass.download");
  if (!read.ok()) return fallback(read.error());
  std::vector<float> result(count);
  std::memcpy(result.data(), read->data(), bytes);
  return result;
}

void scalar_blur_cpu(const AxisBlurParams& p, std::span<const float> weights, const float* in, float* out) {
  scalar_blur_cpu_rows(p, weights, in, out, 0, p.height);
}

void scalar_blur_cpu_rows(const AxisBlurParams& p, std::span<const float> weights, const float* in, float* out,
                          uint32_t y0, uint32_t y1) {
  // Each output sums its taps' products from the first tap to the last, as the shader does; a
  // row's outputs take one tap together, so their adds run side by side.
  const int r = int(p.radius), w = int(p.width), h = int(p.height);
  for (uint32_t y = y0; y < y1; ++y) {
    float* o = out + size_t(y) * size_t(w);
    // The taps are added onto the output row, so it has to start at zero.
    std::fill_n(o, w, 0.0f);
    for (int k = -r; k <= r; ++k) {
      const float wk = weights[size_t(k + r)];
      if (p.axis != 0) {
        // A vertical tap is one whole source row, clamped to the field: at y = 0 the tap k = -2
        // adds row 0.
        add_scaled(o, in + size_t(std::clamp(int(y) + k, 0, h - 1)) * size_t(w), wk, w);
        continue;
      }
      // Outputs [a, b) read inside the row; those before and after repeat its end values.
      const float* row = in + size_t(y) * size_t(w);
      // For w = 5 and k = 2, a is 0 and b is 3: outputs 0 to 2 read columns 2 to 4, and outputs 3
      // and 4 repeat column 4. For k = -2, a is 2 and b is 5, so outputs 0 and 1 repeat column 0.
      // Keeping b at or above a leaves the middle part empty when the shift exceeds the width.
      const int a = std::clamp(-k, 0, w), b = std::clamp(w - k, a, w);
      for (int x = 0; x < a; ++x) o[x] = o[x] + wk * row[0];
      add_scaled(o + a, row + a + k, wk, b - a);
      for (int x = b; x < w; ++x) o[x] = o[x] + wk * row[w - 1];
    }
  }
}

void scalar_dir_cpu(const DirectionalBlurParams& p, std::span<const float> weights, const float* in, float* out) {
  scalar_dir_cpu_rows(p, weights, in, out, 0, p.height);
}

void scalar_dir_cpu_rows(const DirectionalBlurParams& p, std::span<const float> weights, const float* in, float* out,
                         uint32_t y0, uint32_t y1) {
  const int r = int(p.radius);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      float acc = 0;
      // Taps usually fall between pixels, so each is interpolated: with dx = 0.6 and dy = 0.8, tap
      // k = 2 reads at (x + 1.2, y + 1.6). Positions outside the field take edge values, so the
      // weights need no rescaling near a border.
      for (int k = -r; k <= r; ++k)
        acc = acc + weights[size_t(k + r)] *
                        sample(in, p.width, p.height, float(x) + p.dx * float(k), float(y) + p.dy * float(k));
      out[size_t(y) * p.width + x] = acc;
    }
}

void scalar_resize_cpu(const FieldResizeParams& p, FieldResize mode, const float* in, float* out) {
  scalar_resize_cpu_rows(p, mode, in, out, 0, p.out_height);
}

void scalar_resize_cpu_rows(const FieldResizeParams& p, FieldResize mode, const float* in, float* out, uint32_t row0,
                            uint32_t row1) {
  // An empty input has nothing to interpolate, so the requested rows are zeroed before `sample`
  // could be reached.
  if (p.in_width == 0 || p.in_height == 0) {
    std::fill(out + size_t(row0) * p.out_width, out + size_t(row1) * p.out_width, 0.0f);
    return;
  }
  const uint32_t bx = std::max(p.block_x, 1u), by = std::max(p.block_y, 1u);
  const float scale_x = float(p.in_width) / float(p.out_width), scale_y = float(p.in_height) / float(p.out_height);
  for (uint32_t y = row0; y < row1; ++y)
    for (uint32_t x = 0; x < p.out_width; ++x) {
      float& dst = out[size_t(y) * p.out_width + x];
      if (mode == FieldResize::Upsample) {
        // The half-pixel shifts line up pixel centres. Enlarging width 2 to 4 gives a scale of
        // 0.5: x = 0 maps to -0.25, which is clamped to 0, and x = 1 maps to 0.25, three quarters
        // of the first pixel and one quarter of the second.
        dst =
            sample(in, p.in_width, p.in_height, (float(x) + 0.5f) * scale_x - 0.5f, (float(y) + 0.5f) * scale_y - 0.5f);
        continue;
      }
      float sum = 0, count = 0;
      // The block is cut at the field's edge and the mean uses the pixels really visited: width 10
      // with blocks of 4 averages only columns 8 and 9 for x = 2. The 64-bit products cannot wrap.
      const uint64_t x1 = std::min<uint64_t>(uint64_t(x) * bx + bx, p.in_width);
      const uint64_t y1 = std::min<uint64_t>(uint64_t(y) * by + by, p.in_height);
      for (uint64_t sy = uint64_t(y) * by; sy < y1; ++sy)
        for (uint64_t sx = uint64_t(x) * bx; sx < x1; ++sx) {
          sum = sum + in[sy * p.in_width + sx];
          count = count + 1;
        }
      // A cell whose block lies wholly outside the input has a count of 0 and becomes 0, not NaN.
      dst = sum / std::max(count, 1.0f);
    }
}

}  // namespace qv::gpu
