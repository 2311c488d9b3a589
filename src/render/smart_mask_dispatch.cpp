/*
 * Reads the smart mask parameters, lets the runtimes supply a matte for this render, then applies
 * the effect to the call's pixels. The matte's asset id and the store it is looked up in are
 * switched together, so the effect finds the one in the other.
 */
#include "render/smart_mask_dispatch.hpp"

#include "effects/parameter_error.hpp"
#include "effects/select_mask/smart_mask.hpp"
#include "host/app_handle.hpp"
#include "render_context/cancellation.hpp"
#include "smart_mask/render_matte.hpp"
#include "state/registry.hpp"

namespace qv {

Result<CpuEffectOutput> dispatch_smart_mask_cpu(const CpuEffectCall& call) {
  auto read = effects::smart_mask_parameters_from_value(call.parameters);
  if (!read.ok()) return Err{effects::invalid_parameters_error("Smart Mask", read.error())};
  effects::SmartMaskParameters p = std::move(*read);
  AssetStore* store = call.assets;
  auto* automatic = call.app ? call.app->state().find<smart_mask::SmartMaskRuntime>() : nullptr;
  auto* pinned = call.app ? call.app->state().find<smart_mask::SmartMaskSamRuntime>() : nullptr;
  // Both runtimes are needed for this step; otherwise the effect runs on the parameters as sent,
  // with the call's own store.
  if (automatic && pinned) {
    auto matte = smart_mask::render_smart_mask_matte(p, call.pixels, call.width, call.height, *automatic, *pinned,
                                                     [] { return current_render_cancelled(); });
    if (!matte.ok()) {
      // Asked before the matte's own error is passed on, so a failure during a cancelled render is
      // reported as the cancellation.
      if (current_render_cancelled()) return Err{std::string("RENDER_CANCELLED:smart_mask cancelled during inference")};
      return Err{std::move(matte).error()};
    }
    if (*matte) {
      // Only this call's copy of the parameters changes; the layer's own are left alone.
      p.assetId = (*matte)->meta.assetId;
      p.lastCacheKey = (*matte)->cacheKey;
      store = automatic->render_mattes.get();
    } else if (p.assetId) {
      automatic->result_budget.forget(*p.assetId);
    }
  }
  return CpuEffectOutput{effects::apply_smart_mask_effect(call.pixels, call.width, call.height, p, store), call.width,
                         call.height};
}

}  // namespace qv
