// The layer style on resident buffers: the same masks as the CPU entry from the mask pipeline's
// passes, one encoder for the whole style. Its blur clamps at the image edge where the CPU's
// bounded box blur averages only inside, so the two differ slightly near the border.
#include <algorithm>
#include <vector>

#include "effects/layer_style/layer_style.hpp"
#include "effects/resident_field.hpp"
#include "gpu/scalar_blur.hpp"

namespace qv::effects {
namespace {

using Mask = ResidentScalarMask;

Result<Mask> one_pass(const ResidentKernelCall& call, const Mask& in, MaskOp op) {
  return encode_mask_ops(call.registry, call.ctx, call.encoder, in, {&op, 1});
}

Result<Mask> combine(const ResidentKernelCall& call, const Mask& a, const Mask& b, gpu::MaskCombine mode) {
  gpu::MaskPipelineParams p;
  p.width = a.width, p.height = a.height, p.mode = std::uint32_t(mode);
  auto out = gpu::record_combine_mask_pass(call.registry, call.ctx, call.encoder, p, a.buffer, b.buffer);
  if (!out.ok()) return Err{out.error()};
  return Mask{*out, a.width, a.height, a.flag};
}

// Twice a horizontal and a vertical box of 2r + 1 equal taps, edges clamped.
Result<Mask> style_blur(const ResidentKernelCall& call, const gpu::KernelPipelines& blur, Mask m, std::uint32_t r) {
  if (r == 0) return m;
  const std::vector<float> weights(2 * std::size_t(r) + 1, 1.0f / float(2 * r + 1));
  for (int round = 0; round < 2; ++round)
    for (std::uint32_t axis = 0; axis < 2; ++axis) {
      auto next = gpu::dispatch_scalar_blur_resident(blur, call.ctx, call.encoder, {m.width, m.height, r, axis},
                                                     m.buffer, weights);
      if (!next.ok()) return Err{next.error()};
      m.buffer = std::move(*next);
    }
  return m;
}

}  // namespace

Result<ResidentKernelOutput> record_layer_style_kernel(const LayerStyleParameters& p, const ResidentKernelCall& call) {
  auto spec = resolve_layer_style(p, call.width, call.height, call.render_scale);
  if (!spec.ok()) return Err{spec.error()};
  using Kind = LayerStyleSpec::Kind;
  if (spec->kind == Kind::DropShadow && !call.plan) return Err{std::string("Drop Shadow execution plan missing")};
  const gpu::KernelPipelines* blur = call.registry.find("scalar_blur");
  // A blur wider than the blur kernel's cap costs its taps per pixel here, where the CPU's box
  // blur is a running sum.
  if (!blur || spec->blur > gpu::kAxisBlurRadiusCap) return ResidentKernelOutput{};

  auto alpha = record_derived_mask(call.registry, call.ctx, call.encoder, gpu::MaskSource::Alpha, call.input,
                                   call.width, call.height);
  if (!alpha.ok()) return Err{alpha.error()};
  const Mask& a = *alpha;
  Result<Mask> m = a;
  switch (spec->kind) {
    case Kind::Stroke:
      if (spec->ring == LayerStyleSpec::Ring::Inside) {
        auto e = one_pass(call, a, MaskErode{spec->radius});
        m = e.ok() ? combine(call, a, *e, gpu::MaskCombine::Subtract) : e;
      } else if (spec->ring == LayerStyleSpec::Ring::Center) {
        const std::uint32_t half = std::max(spec->radius / 2, 1u);
        auto d = one_pass(call, a, MaskDilate{half});
        auto e = d.ok() ? one_pass(call, a, MaskErode{half}) : d;
        m = e.ok() ? combine(call, *d, *e, gpu::MaskCombine::Subtract) : e;
      } else {
        auto d = one_pass(call, a, MaskDilate{spec->radius});
        m = d.ok() ? combine(call, *d, a, gpu::MaskCombine::Subtract) : d;
      }
      break;
    case Kind::OuterGlow: {
      // The glow never covers the layer itself.
      auto g = spec->radius > 0 ? one_pass(call, a, MaskDilate{spec->radius}) : Result<Mask>(a);
      auto b = g.ok() ? style_blur(call, *blur, *g, spec->blur) : g;
      m = b.ok() ? combine(call, *b, a, gpu::MaskCombine::Subtract) : b;
      break;
    }
    case Kind::DropShadow: {
      // Not cut out: the layer covers its shadow by being composited over it.
      // The caster is the shadow's field input when the call resolved one, else the alpha.
      const ResidentScalarMask* caster = call.fields ? call.fields->find("casterField") : nullptr;
      auto s = one_pass(call, caster ? *caster : a, MaskOffset{spec->dx, spec->dy});
      if (s.ok() && spec->radius > 0) s = one_pass(call, *s, MaskDilate{spec->radius});
      m = s.ok() ? style_blur(call, *blur, *s, spec->blur) : s;
      break;
    }
  }
  if (!m.ok()) return Err{m.error()};

  gpu::MaskPipelineParams c;
  c.width = call.width, c.height = call.height;
  c.opacity = spec->opacity;
  c.placement = std::uint32_t(spec->over ? gpu::MaskPlacement::OverSource : gpu::MaskPlacement::BehindSource);
  for (int i = 0; i < 3; ++i) c.color[i] = float(spec->color[std::size_t(i)]) / 255.0f;
  auto out = gpu::record_composite_solid_pass(call.registry, call.ctx, call.encoder, c, call.input, m->buffer);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(gpu::GpuLayerBuffer{std::move(*out), call.width, call.height});
}

}  // namespace qv::effects
