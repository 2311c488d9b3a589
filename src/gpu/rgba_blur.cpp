#include "gpu/rgba_blur.hpp"

#include "gpu/pixel_cpu.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> encode_rgba_blur(const KernelPipelines& pipelines, const GpuContext& ctx, const RgbaBlurParams& params,
                                        const BufferHandle& input, std::span<const float> weights) {
  if (weights.size() != size_t(params.radius) * 2 + 1)
    return Err{"rgba blur needs " + std::to_string(size_t(params.radius) * 2 + 1) + " weights, got " +
               std::to_string(weights.size())};
  const uint64_t bytes = uint64_t(params.width) * params.height * 4;
  if (auto s = check_binding_size(ctx, Binding::StorageReadWrite, std::max<uint64_t>(bytes, 4), "quorvane.gpu.rgba_blur.out");
      !s.ok())
    return Err{s.error()};
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_rgba_blur"); !s.ok()) return Err{s.error()};
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.rgba_blur.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto w = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(weights.data()), weights.size_bytes()},
                              STORAGE | COPY_DST, "quorvane.gpu.rgba_blur.weights");
  if (!w.ok()) return Err{w.error()};
  auto out = create_buffer(ctx, bytes, kLayerUsage, "quorvane.gpu.rgba_blur.out");
  if (!out.ok()) return Err{out.error()};
  auto uniform = create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(&params), sizeof params}, UNIFORM | COPY_DST,
                                    "quorvane.gpu.rgba_blur.params");
  if (!uniform.ok()) return Err{uniform.error()};
  auto group = create_bind_group(ctx, pipelines.layout, {*uniform, input, *w, *out}, "quorvane.gpu.rgba_blur.bg");
  if (!group.ok()) return Err{group.error()};
  enc->dispatch(pipelines.entry("main"), *group, (params.width + 15) / 16, (params.height + 15) / 16, 1,
                "quorvane.gpu.rgba_blur.pass");
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

void rgba_blur_cpu_rows(const RgbaBlurParams& p, std::span<const float> weights, const uint32_t* in, uint32_t* out,
                        uint32_t y0, uint32_t y1) {
  const int r = int(p.radius);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      float acc[3] = {0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        const int tx = p.axis == 0 ? std::clamp(int(x) + k, 0, int(p.width) - 1) : int(x);
        const int ty = p.axis == 0 ? int(y) : std::clamp(int(y) + k, 0, int(p.height) - 1);
        const cpu::Rgba tap = cpu::unpack_rgba(in[size_t(ty) * p.width + size_t(tx)]);
        const float w = weights[size_t(k + r)];
        acc[0] = acc[0] + tap.r * w, acc[1] = acc[1] + tap.g * w, acc[2] = acc[2] + tap.b * w;
      }
      const size_t i = size_t(y) * p.width + x;
      out[i] = cpu::pack_rgba({acc[0], acc[1], acc[2], cpu::unpack_rgba(in[i]).a});
    }
}

}  // namespace qv::gpu
