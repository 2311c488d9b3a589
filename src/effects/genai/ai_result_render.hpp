// Drawing what an AI edit or outpaint generation imported: the generated picture takes the
// layer's place (an upscale or a canvas-mode outpaint at its own size), or an image-mode outpaint
// is placed so that its source region lines up with the canvas. A missing id or asset passes the
// layer through.
#pragma once

#include "effects/effect_call.hpp"
#include "effects/genai/ai_edit.hpp"
#include "effects/genai/ai_outpaint.hpp"
#include "state/asset_store.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

Result<CpuEffectOutput> render_ai_edit_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const AiEditParameters& parameters, AssetStore& store, float scale,
                                              CanvasColorSpace profile);
Result<CpuEffectOutput> render_ai_outpaint_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                                  const AiOutpaintParameters& parameters, AssetStore& store,
                                                  float scale, CanvasColorSpace profile);

// The CPU entries: the picture needs the call's asset store and canvas colour space.
Result<CpuEffectOutput> ai_edit_cpu(const CpuEffectCall& call, const AiEditParameters& parameters);
Result<CpuEffectOutput> ai_outpaint_cpu(const CpuEffectCall& call, const AiOutpaintParameters& parameters);

}  // namespace qv::effects
