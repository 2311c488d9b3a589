#include "gpu/linear_rgba_field.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

using namespace linear_rgba_field;

namespace {

constexpr uint64_t kTexelBytes = 16;

Status<> check_field_input(const BufferHandle& input, uint32_t width, uint32_t height) {
  const uint64_t needed = uint64_t(width) * height * kTexelBytes;
  if (input->size() >= needed) return ok_unit;
  return Err{"linear RGBA field input of " + std::to_string(input->size()) + " bytes is smaller than " + std::to_string(width) +
             "x" + std::to_string(height) + " (" + std::to_string(needed) + " bytes)"};
}

Status<> check_weights(uint32_t radius, std::span<const float> weights) {
  if (weights.size() == size_t(radius) * 2 + 1) return ok_unit;
  return Err{"linear RGBA field blur needs " + std::to_string(size_t(radius) * 2 + 1) + " weights, got " +
             std::to_string(weights.size())};
}

template <class Params>
Result<BufferHandle> run_blur(const KernelPipelines& kernel, const GpuContext& ctx, std::string_view entry, const Params& p,
                              const BufferHandle& input, std::span<const float> weights) {
  if (auto s = check_weights(p.radius, weights); !s.ok()) return Err{s.error()};
  if (auto s = check_field_input(input, p.width, p.height); !s.ok()) return Err{s.error()};
  auto out = create_output_buffer(ctx, uint64_t(p.width) * p.height * kTexelBytes, "quorvane.gpu.linear_rgba_field.out");
  if (!out.ok()) return out;
  auto w = create_storage_init(ctx, weights, "quorvane.gpu.linear_rgba_field.weights");
  if (!w.ok()) return w;
  auto params = create_params_buffer(ctx, p, "quorvane.gpu.linear_rgba_field.params");
  if (!params.ok()) return params;
  if (auto s = encode_linear_rgba_field_pass(ctx, kernel, entry, {*params, input, *w, *out}, p.width, p.height); !s.ok())
    return Err{s.error()};
  return out;
}

Texel lerp(const Texel& a, const Texel& b, float t) {
  Texel r;
  for (int c = 0; c < 4; ++c) r[c] = a[c] * (1 - t) + b[c] * t;
  return r;
}

// Bilinear between the four neighbours of a point already clamped into the image.
Texel bilinear(const Texel* in, uint32_t width, uint32_t height, float px, float py) {
  const float bx = std::floor(px), by = std::floor(py);
  const uint32_t x0 = uint32_t(bx), y0 = uint32_t(by);
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = px - bx, fy = py - by;
  const auto at = [&](uint32_t x, uint32_t y) { return in[size_t(y) * width + x]; };
  return lerp(lerp(at(x0, y0), at(x1, y0), fx), lerp(at(x0, y1), at(x1, y1), fx), fy);
}

void accumulate(Texel& sum, const Texel& v, float w) {
  for (int c = 0; c < 4; ++c) sum[c] = sum[c] + v[c] * w;
}

}  // namespace

Status<> encode_linear_rgba_field_pass(const GpuContext& ctx, const KernelPipelines& kernel, std::string_view entry,
                                       std::vector<BufferHandle> buffers, uint32_t width, uint32_t height) {
  auto pipeline = kernel.entry(entry);
  if (!pipeline) return Err{"linear RGBA field has no entry point " + std::string(entry)};
  auto group = create_bind_group(ctx, kernel.layout, std::move(buffers), "quorvane.gpu.linear_rgba_field.bg");
  if (!group.ok()) return Err{group.error()};
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.linear_rgba_field.encoder");
  if (!enc.ok()) return Err{enc.error()};
  enc->dispatch(pipeline, *group, workgroups_16(width), workgroups_16(height), 1, "quorvane.gpu.linear_rgba_field.pass");
  return submit(ctx, std::move(*enc));
}

Result<BufferHandle> blur_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx, const BufferHandle& input,
                                            uint32_t width, uint32_t height, uint32_t radius, uint32_t axis,
                                            std::span<const float> weights) {
  return run_blur(kernel, ctx, "blur", BlurParams{width, height, radius, axis}, input, weights);
}

Result<BufferHandle> blur_linear_rgba_field_directional(const KernelPipelines& kernel, const GpuContext& ctx,
                                                        const BufferHandle& input, uint32_t width, uint32_t height,
                                                        uint32_t radius, float dx, float dy, std::span<const float> weights) {
  return run_blur(kernel, ctx, "directional", DirectionalParams{width, height, radius, 0, dx, dy}, input, weights);
}

Result<BufferHandle> resize_linear_rgba_field(const KernelPipelines& kernel, const GpuContext& ctx, const BufferHandle& input,
                                              const ResizeParams& p, Resize mode) {
  if ((p.src_width == 0 || p.src_height == 0) && p.dst_width > 0 && p.dst_height > 0)
    return Err{"linear RGBA field resize cannot fill " + std::to_string(p.dst_width) + "x" + std::to_string(p.dst_height) +
               " from an empty field"};
  if (auto s = check_field_input(input, p.src_width, p.src_height); !s.ok()) return Err{s.error()};
  auto out = create_output_buffer(ctx, uint64_t(p.dst_width) * p.dst_height * kTexelBytes,
                                  "quorvane.gpu.linear_rgba_field.resize.out");
  if (!out.ok()) return out;
  auto params = create_params_buffer(ctx, p, "quorvane.gpu.linear_rgba_field.resize.params");
  if (!params.ok()) return params;
  const char* entry = mode == Resize::Downsample ? "downsample" : "upsample";
  if (auto s = encode_linear_rgba_field_pass(ctx, kernel, entry, {*params, input, *out}, p.dst_width, p.dst_height); !s.ok())
    return Err{s.error()};
  return out;
}

void blur_linear_rgba_field_cpu(const BlurParams& p, std::span<const float> weights, const Texel* in, Texel* out) {
  const int r = int(p.radius);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      Texel sum{0, 0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        const int tx = p.axis == 0 ? std::clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
        const int ty = p.axis == 0 ? int(y) : std::clamp(int(y) + k, 0, int(p.height) - 1);
        accumulate(sum, in[size_t(ty) * p.width + size_t(tx)], weights[size_t(k + r)]);
      }
      out[size_t(y) * p.width + x] = sum;
    }
}

void blur_linear_rgba_field_directional_cpu(const DirectionalParams& p, std::span<const float> weights, const Texel* in,
                                            Texel* out) {
  const int r = int(p.radius);
  const float max_x = float(p.width) - 1, max_y = float(p.height) - 1;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      Texel sum{0, 0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        const float px = std::clamp(float(x) + p.dx * float(k), 0.0f, max_x);
        const float py = std::clamp(float(y) + p.dy * float(k), 0.0f, max_y);
        accumulate(sum, bilinear(in, p.width, p.height, px, py), weights[size_t(k + r)]);
      }
      out[size_t(y) * p.width + x] = sum;
    }
}

void resize_linear_rgba_field_cpu(const ResizeParams& p, Resize mode, const Texel* in, Texel* out) {
  if (p.src_width == 0 || p.src_height == 0) {
    std::fill_n(out, size_t(p.dst_width) * p.dst_height, Texel{0, 0, 0, 0});
    return;
  }
  for (uint32_t y = 0; y < p.dst_height; ++y)
    for (uint32_t x = 0; x < p.dst_width; ++x) {
      Texel& dst = out[size_t(y) * p.dst_width + x];
      if (mode == Resize::Upsample) {
        const float px = std::clamp((float(x) + 0.5f) * float(p.src_width) / float(p.dst_width) - 0.5f, 0.0f,
                                    float(p.src_width) - 1);
        const float py = std::clamp((float(y) + 0.5f) * float(p.src_height) / float(p.dst_height) - 0.5f, 0.0f,
                                    float(p.src_height) - 1);
        dst = bilinear(in, p.src_width, p.src_height, px, py);
        continue;
      }
      Texel sum{0, 0, 0, 0};
      float count = 0;
      const uint64_t x0 = uint64_t(x) * p.scale_x, y0 = uint64_t(y) * p.scale_y;
      const uint64_t x1 = std::min<uint64_t>(x0 + p.scale_x, p.src_width), y1 = std::min<uint64_t>(y0 + p.scale_y, p.src_height);
      for (uint64_t sy = y0; sy < y1; ++sy)
        for (uint64_t sx = x0; sx < x1; ++sx) {
          accumulate(sum, in[sy * p.src_width + sx], 1.0f);
          count = count + 1;
        }
      const float n = std::max(count, 1.0f);
      dst = {sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n};
    }
}

}  // namespace qv::gpu
