/*
 * Records blurs and resizes of fields with four floats a pixel, and computes the same operations
 * on the CPU. Both blurs go through record_blur, which checks the sizes, uploads the weights and
 * hands a pass to record_kernel_pass; the resize builds its pass itself. The forms that submit
 * wrap a recording form in submitted(). The whole-image CPU forms call their _rows versions over
 * the full height. An output row depends on the input alone, so rows may be computed in separate
 * bands, provided `in` and `out` do not overlap.
 */
#include "gpu/linear_rgba_field.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"
#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

using namespace linear_rgba_field;

namespace {

// Four floats of 4 bytes, the size of one Texel; the input check and the output sizes both rest on
// it.
constexpr uint64_t kTexelBytes = 16;

Status<> check_field(const BufferHandle& input, uint32_t width, uint32_t height) {
  return check_field_input(input, width, height, kTexelBytes, "linear RGBA field input");
}

// Every pass of both sets shares one bind group, encoder and pass label.
PassLabels field_labels(std::string_view buffers) {
  // pass_labels derives all five names from the prefix, but just the parameter and output buffers
  // keep theirs, which tells a resize's buffers from a blur's.
  PassLabels labels = pass_labels(buffers);
  labels.group = "quorvane.gpu.linear_rgba_field.bg";
  labels.pass = "quorvane.gpu.linear_rgba_field.pass";
  labels.encoder = "quorvane.gpu.linear_rgba_field.encoder";
  return labels;
}

// Params is either blur block. Only width, height and radius are read here; the axis or the
// direction reaches the shader inside the raw bytes.
template <class Params>
Result<BufferHandle> record_blur(const KernelPipelines& kernel, const GpuContext& ctx, CommandEncoder& encoder,
                                 std::string_view entry, const Params& p, const BufferHandle& input,
                                 std::span<const float> weights) {
  // A radius of 3 takes 7 weights, the first for k = -3 and the last for k = 3. Both checks run
  // before any buffer is created.
  if (auto s = check_blur_weights(p.radius, weights.size(), "linear RGBA field blur"); !s.ok()) return Err{s.error()};
  if (auto s = check_field(input, p.width, p.height); !s.ok()) return Err{s.error()};
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.linear_rgba_field.weights");
  if (!w.ok()) return w;
  const KernelPass pass{
      kernel,  entry,   field_labels("quorvane.gpu.linear_rgba_field"), uint64_t(p.width) * p.height * kTexelBytes,
      p.width, p.height};
  return record_kernel_pass(ctx, encoder, pass, params_bytes(p), {input, *w, nullptr});
}

// One recorded pass in an encoder of its own, submitted.
template <class Record>
Result<BufferHandle> submitted(const GpuContext& ctx, Record&& record) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.linear_rgba_field.encoder");
  if (!enc.ok()) return Err{enc.error()};
  // The recorder is called before this function returns, so the callers' lambdas may capture their
  // arguments by reference.
  auto out = record(*enc);
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

Texel lerp(const Texel& a, const Texel& b, float t) {
  Texel r;
  // With finite values this form gives exactly `a` at t = 0 and exactly `b` at t = 1; a + (b - a)
  // * t could miss `b` by rounding.
  for (int c = 0; c < 4; ++c) r[c] = a[c] * (1 - t) + b[c] * t;
  return r;
}

// Bilinear between the four neighbours of a point already clamped into the image.
Texel bilinear(const Texel* in, uint32_t width, uint32_t height, float px, float py) {
  // The point must not be negative, since the floor is converted to unsigned. At px = 2.25 the
  // columns are 2 and 3 and fx is 0.25.
  const float bx = std::floor(px), by = std::floor(py);
  const uint32_t x0 = uint32_t(bx), y0 = uint32_t(by);
  // On the last column or row the next neighbour would lie outside the image, so the edge texel is
  // used twice; the fraction is 0 there, so the result does not change.
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = px - bx, fy = py - by;
  const auto at = [&](uint32_t x, uint32_t y) { return in[size_t(y) * width + x]; };
  return lerp(lerp(at(x0, y0), at(x1, y0), fx), lerp(at(x0, y1), at(x1, y1), fx), fy);
}

// Nothing divides the sum by the total weight afterwards in the blurs, so their weights must add
// up to 1 if the field is to keep its brightness.
void accumulate(Texel& sum, const Texel& v, float w) {
  for (int c = 0; c < 4; ++c) sum[c] = sum[c] + v[c] * w;
}

}  // namespace

Result<BufferHandle> record_linear_rgba_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                             CommandEncoder& encoder, const BufferHandle& input, uint32_t width,
                                             uint32_t height, uint32_t radius, uint32_t axis,
                                             std::span<const float> weights) {
  return record_blur(kernel, ctx, encoder, "blur", AxisBlurParams{width, height, radius, axis}, input, weights);
}

Result<BufferHandle> record_linear_rgba_directional_blur(const KernelPipelines& kernel, const GpuContext& ctx,
                                                         CommandEncoder& encoder, const BufferHandle& input,
                                                         uint32_t width, uint32_t height, uint32_t radius, float dx,
                                                         float dy, std::span<const float> weights) {
  // The 0 fills _pad0, which puts dx at byte offset 16 of the block; leaving it out would shift
  // the direction by one field.
  return record_blur(kernel, ctx, encoder, "directional", DirectionalBlurParams{width, height, radius, 0, dx, dy},
                     input, weights);
}

Result<BufferHandle> record_linear_rgba_resize(const KernelPipelines& kernel, const GpuContext& ctx,
                                               CommandEncoder& encoder, const BufferHandle& input,
                                               const FieldResizeParams& p, FieldResize mode) {
  if (auto s = check_fill_from(p.in_width, p.in_height, p.out_width, p.out_height, "linear RGBA field resize"); !s.ok())
    return Err{s.error()};
  if (auto s = check_field(input, p.in_width, p.in_height); !s.ok()) return Err{s.error()};
  // The input is checked against the in_ sizes, but the allocation and the dispatch follow the
  // out_ sizes: an output of 25x15 texels takes 375 * 16 = 6000 bytes.
  const KernelPass pass{kernel,
                        mode == FieldResize::Downsample ? "downsample" : "upsample",
                        field_labels("quorvane.gpu.linear_rgba_field.resize"),
                        uint64_t(p.out_width) * p.out_height * kTexelBytes,
                        p.out_width,
                        p.out_height};
  // A resize has no weights, so its output comes directly after the input.
  return record_kernel_pass(ctx, encoder, pass, params_bytes(p), {input, nullptr});
}

Result<BufferHandle> blur_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx,
                                            const BufferHandle& input, uint32_t width, uint32_t height, uint32_t radius,
                                            uint32_t axis, std::span<const float> weights) {
  return submitted(ctx, [&](CommandEncoder& enc) {
    return record_linear_rgba_blur(kernel, ctx, enc, input, width, height, radius, axis, weights);
  });
}

Result<BufferHandle> blur_linear_rgba_field_directional(const KernelPipelines& kernel, const GpuContext& ctx,
                                                        const BufferHandle& input, uint32_t width, uint32_t height,
                                                        uint32_t radius, float dx, float dy,
                                                        std::span<const float> weights) {
  return submitted(ctx, [&](CommandEncoder& enc) {
    return record_linear_rgba_directional_blur(kernel, ctx, enc, input, width, height, radius, dx, dy, weights);
  });
}

Result<BufferHandle> resize_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx,
                                              const BufferHandle& input, const FieldResizeParams& p, FieldResize mode) {
  return submitted(ctx, [&](CommandEncoder& enc) { return record_linear_rgba_resize(kernel, ctx, enc, input, p, mode); });
}

void blur_linear_rgba_field_cpu(const AxisBlurParams& p, std::span<const float> weights, const Texel* in, Texel* out) {
  blur_linear_rgba_field_cpu_rows(p, weights, in, out, 0, p.height);
}

// `in` and `out` both point at row 0 of the whole field, whatever the band: rows are indexed
// absolutely, and a vertical blur reads input rows above y0 and below y1.
void blur_linear_rgba_field_cpu_rows(const AxisBlurParams& p, std::span<const float> weights, const Texel* in,
                                     Texel* out, uint32_t y0, uint32_t y1) {
  // Signed, because k starts below zero and x + k may be negative until it is clamped; in unsigned
  // arithmetic it would wrap to the far edge.
  const int r = int(p.radius);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      Texel sum{0, 0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        // Taps beyond an edge repeat the edge texel: at x = 1 with radius 3, k = -3 gives -2 and
        // reads column 0. An axis other than 0 blurs vertically.
        const int tx = p.axis == 0 ? std::clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
        const int ty = p.axis == 0 ? int(y) : std::clamp(int(y) + k, 0, int(p.height) - 1);
        accumulate(sum, in[size_t(ty) * p.width + size_t(tx)], weights[size_t(k + r)]);
      }
      out[size_t(y) * p.width + x] = sum;
    }
}

void blur_linear_rgba_field_directional_cpu(const DirectionalBlurParams& p, std::span<const float> weights,
                                            const Texel* in, Texel* out) {
  blur_linear_rgba_field_directional_cpu_rows(p, weights, in, out, 0, p.height);
}

void blur_linear_rgba_field_directional_cpu_rows(const DirectionalBlurParams& p, std::span<const float> weights,
                                                 const Texel* in, Texel* out, uint32_t row0, uint32_t row1) {
  const int r = int(p.radius);
  const float max_x = float(p.width) - 1, max_y = float(p.height) - 1;
  for (uint32_t y = row0; y < row1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      Texel sum{0, 0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        // At x = 5 with dx = 0.5, k = -3 samples at 3.5, halfway between columns 3 and 4. The
        // clamp repeats the edge for taps outside and also keeps the point in the range that
        // bilinear requires.
        const float px = std::clamp(float(x) + p.dx * float(k), 0.0f, max_x);
        const float py = std::clamp(float(y) + p.dy * float(k), 0.0f, max_y);
        accumulate(sum, bilinear(in, p.width, p.height, px, py), weights[size_t(k + r)]);
      }
      out[size_t(y) * p.width + x] = sum;
    }
}

void resize_linear_rgba_field_cpu(const FieldResizeParams& p, FieldResize mode, const Texel* in, Texel* out) {
  resize_linear_rgba_field_cpu_rows(p, mode, in, out, 0, p.out_height);
}

void resize_linear_rgba_field_cpu_rows(const FieldResizeParams& p, FieldResize mode, const Texel* in, Texel* out,
                                       uint32_t row0, uint32_t row1) {
  // With no input there is nothing to sample, and the upsample's clamp would get an upper bound of
  // -1, below its lower one. Only the rows of this band are zeroed, so other bands are left alone.
  if (p.in_width == 0 || p.in_height == 0) {
    std::fill(out + size_t(row0) * p.out_width, out + size_t(row1) * p.out_width, Texel{0, 0, 0, 0});
    return;
  }
  for (uint32_t y = row0; y < row1; ++y)
    for (uint32_t x = 0; x < p.out_width; ++x) {
      Texel& dst = out[size_t(y) * p.out_width + x];
      if (mode == FieldResize::Upsample) {
        // Maps pixel centres to pixel centres. From 2 columns to 4, x = 0 gives 0.5 * 2 / 4 - 0.5
        // = -0.25, clamped to 0; x = 1 gives 0.25, x = 2 gives 0.75, and x = 3 gives 1.25, clamped
        // to 1.
        const float px =
            std::clamp((float(x) + 0.5f) * float(p.in_width) / float(p.out_width) - 0.5f, 0.0f, float(p.in_width) - 1);
        const float py = std::clamp((float(y) + 0.5f) * float(p.in_height) / float(p.out_height) - 0.5f, 0.0f,
                                    float(p.in_height) - 1);
        dst = bilinear(in, p.in_width, p.in_height, px, py);
        continue;
      }
      Texel sum{0, 0, 0, 0};
      float count = 0;
      // Computed in 64 bits, so that a large output index times the block size cannot wrap back
      // into the image.
      const uint64_t x0 = uint64_t(x) * p.block_x, y0 = uint64_t(y) * p.block_y;
      // Blocks at the right and lower edges may be cut short: with 10 columns and blocks of 4, x =
      // 2 covers just columns 8 and 9. `count` holds the texels really added, so the mean stays
      // correct there.
      const uint64_t x1 = std::min<uint64_t>(x0 + p.block_x, p.in_width),
                     y1 = std::min<uint64_t>(y0 + p.block_y, p.in_height);
      for (uint64_t sy = y0; sy < y1; ++sy)
        for (uint64_t sx = x0; sx < x1; ++sx) {
          accumulate(sum, in[sy * p.in_width + sx], 1.0f);
          count = count + 1;
        }
      // A block wholly outside the input adds no texels; dividing by 1 then gives zeros where 0 /
      // 0 would give NaN.
      const float n = std::max(count, 1.0f);
      dst = {sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n};
    }
}

}  // namespace qv::gpu
