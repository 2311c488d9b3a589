/*
 * Composites an overlay over a base, on the GPU as recorded compute passes and on the CPU one
 * pixel at a time. The plain and the masked pass go through one recorder, which checks the inputs
 * and picks a pipeline specialised on the blend mode. `composite_layers_gpu` wraps the plain pass
 * in an encoder of its own and submits it, while the `encode_` functions leave submission to the
 * caller. The CPU path blends premultiplied channels, divides the new alpha out again and then
 * mixes the result with the base through the channel gates.
 */
#include "gpu/composite.hpp"

#include "gpu/kernel_pass.hpp"
#include "gpu/pipeline_variant.hpp"
#include "gpu/pixel_cpu.hpp"

namespace qv::gpu {

namespace {

// A composite kernel's pass, specialised on the blend mode: `inputs` bound after the block, then
// the output.
Result<GpuLayerBuffer> record_composite(const KernelPipelines& pipelines, const GpuContext& ctx,
                                        CommandEncoder& encoder, const std::string& kernel,
                                        const CompositeParams& composite, std::span<const uint8_t> params,
                                        std::vector<BufferHandle> inputs) {
  const uint32_t width = composite.width, height = composite.height;
  // The mask, when there is one, has to pass the same size check as the two layers.
  for (const auto& input : inputs)
    if (auto s = check_layer_input(input, width, height, "gpu_" + kernel); !s.ok()) return Err{s.error()};
  const KernelPipelines specialised = specialised_main(ctx, pipelines, kernel, composite.mode_id);
  const KernelPass pass{specialised, "main", pass_labels("quorvane.gpu." + kernel), uint64_t(width) * height * 4,
                        width,       height};
  // The null handle is the output's place and must come last: binding 3 after base and overlay,
  // binding 4 when a mask is bound too.
  inputs.push_back(nullptr);
  auto out = record_kernel_pass(ctx, encoder, pass, params, std::move(inputs));
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, width, height};
}

}  // namespace

Result<GpuLayerBuffer> encode_composite_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                             CommandEncoder& encoder, const BufferHandle& base,
                                             const BufferHandle& overlay, uint32_t width, uint32_t height,
                                             uint32_t mode_id, float opacity, ChannelOpacity channels) {
  // Filled by position, so this depends on the field order of `CompositeParams`.
  const CompositeParams params{width,        height,         mode_id,       opacity,
                               channels.red, channels.green, channels.blue, channels.alpha};
  return record_composite(pipelines, ctx, encoder, "composite", params, params_bytes(params), {base, overlay});
}

Result<GpuLayerBuffer> encode_masked_composite_pass(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                    CommandEncoder& encoder, const BufferHandle& base,
                                                    const BufferHandle& overlay, const BufferHandle& mask,
                                                    const MaskedCompositeParams& params) {
  return record_composite(pipelines, ctx, encoder, "composite_masked", params.composite, params_bytes(params),
                          {base, overlay, mask});
}

Result<GpuLayerBuffer> composite_layers_gpu(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            const BufferHandle& base, const BufferHandle& overlay, uint32_t width,
                                            uint32_t height, uint32_t mode_id, float opacity, ChannelOpacity channels) {
  auto enc = CommandEncoder::create(ctx, "quorvane.gpu.composite.enc");
  if (!enc.ok()) return Err{enc.error()};
  auto out = encode_composite_pass(pipelines, ctx, *enc, base, overlay, width, height, mode_id, opacity, channels);
  // A failed recording returns before the submit, so the encoder is dropped without running.
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

namespace {

// Far below one 8-bit step (about 0.0039), so these tests catch rounding noise and not real colour
// differences.
constexpr float EPS = 1e-7f;

// Blends one channel. `s` and `d` are overlay and base already multiplied by their alphas `sa` and
// `da`, and the result is premultiplied as well. The terms `s * (1 - da)` and `d * (1 - sa)` carry
// the part of each layer that the other does not cover.
float blend(uint32_t mode, float s, float d, float sa, float da) {
  switch (mode) {
    case 1:
      return s * d + s * (1 - da) + d * (1 - sa);
    case 2:
      return s + d - s * d;
    case 4:
      return std::min(s * da, d * sa) + s * (1 - da) + d * (1 - sa);
    case 5:
      return std::max(s * da, d * sa) + s * (1 - da) + d * (1 - sa);
    case 6: {
      float a = s, b = d;
      // An overlay channel at full value makes `sa - a` zero, so both such cases are settled
      // before the division. For opaque layers with s 0.5 and d 0.25 the ratio is 0.25 / 0.5 =
      // 0.5, which is the result.
      if (std::abs(a - sa) < EPS && std::abs(b) < EPS) return a * (1 - da);
      if (std::abs(a - sa) < EPS) return sa * da + a * (1 - da) + b * (1 - sa);
      float ratio = 1;
      if (da > EPS && std::abs(sa - a) > EPS) ratio = std::min(b / da * sa / (sa - a), 1.0f);
      return sa * da * ratio + a * (1 - da) + b * (1 - sa);
    }
    case 7: {
      float a = s, b = d;
      // The mirror case: here a zero overlay channel would be the divisor. Opaque layers with s
      // 0.5 and d 0.75 give a ratio of 0.25 / 0.5 = 0.5 and a result of 1 - 0.5 = 0.5.
      if (std::abs(a) < EPS && std::abs(b - da) < EPS) return sa * da + b * (1 - sa);
      if (std::abs(a) < EPS) return b * (1 - sa);
      float ratio = 1;
      if (da > EPS) ratio = std::min((1 - b / da) * sa / a, 1.0f);
      return sa * da * (1 - ratio) + a * (1 - da) + b * (1 - sa);
    }
    // Overlay with the roles swapped is hard light term for term; summed in hard light's order
    // so the two give the same bytes for every pair.
    case 3:
    case 8: {
      float a = s, b = d;
      if (2 * a <= sa) return 2 * a * b + a * (1 - da) + b * (1 - sa);
      return a * (1 + da) + b * (1 + sa) - 2 * a * b - sa * da;
    }
    case 9: {
      float a = s, b = d;
      // The base colour with its alpha divided out; a transparent base counts as 0 instead of
      // dividing by zero.
      float m = da > EPS ? b / da : 0.0f;
      if (2 * a <= sa) return b * (sa + (2 * a - sa) * (1 - m)) + a * (1 - da) + b * (1 - sa);
      // "- 3 m" as the blend table has it, kept so stored documents render as before.
      if (4 * b <= da) return da * (2 * a - sa) * (16 * m * m * m - 12 * m * m - 3 * m) + a - a * da + b;
      return da * (2 * a - sa) * (std::sqrt(m) - m) + a - a * da + b;
    }
    case 10:
      // For opaque layers this is the absolute difference: 0.75 and 0.5 give 1.25 - 1 = 0.25.
      return s + d - 2 * std::min(s * da, d * sa);
    case 11:
      return s + d - 2 * s * d;
    default:
      // Mode 0 and any id without a case are plain source-over.
      return s + d * (1 - sa);
  }
}

}  // namespace

uint32_t composite_pixel_cpu(const CompositeParams& p, uint32_t base_word, uint32_t overlay_word) {
  cpu::Rgba b = cpu::unpack_rgba(base_word), o = cpu::unpack_rgba(overlay_word);
  float base[4] = {b.r / 255.0f, b.g / 255.0f, b.b / 255.0f, b.a / 255.0f};
  float over[4] = {o.r / 255.0f, o.g / 255.0f, o.b / 255.0f, o.a / 255.0f};
  const float sa = over[3] * std::clamp(p.opacity, 0.0f, 1.0f);
  const float da = base[3];
  // Coverage of the two together: alphas of 0.5 and 0.5 give 0.75.
  const float oa = std::clamp(sa + da - sa * da, 0.0f, 1.0f);
  float comp[4];
  for (int c = 0; c < 3; ++c) {
    // The unpacked colours are straight, so they are multiplied by alpha for the blend and divided
    // by `oa` afterwards. Where nothing is covered the colour is set to 0, which avoids 0 / 0.
    float pre = blend(p.mode_id, over[c] * sa, base[c] * da, sa, da);
    comp[c] = oa > EPS ? std::clamp(pre / oa, 0.0f, 1.0f) : 0.0f;
  }
  comp[3] = oa;
  const float gate[4] = {p.channel_red, p.channel_green, p.channel_blue, p.channel_alpha};
  float res[4];
  // A gate of 0 keeps the base channel, 1 takes the composite and values between mix the two.
  // Alpha has its own gate, so colour can change while the base's alpha stays.
  for (int c = 0; c < 4; ++c) res[c] = (base[c] + (comp[c] - base[c]) * std::clamp(gate[c], 0.0f, 1.0f)) * 255.0f;
  return cpu::pack_rgba({res[0], res[1], res[2], res[3]});
}

}  // namespace qv::gpu
