// The matte a smart mask layer makes for itself during a render when it asks for automatic
// regeneration: keyed by everything it depends on, reused while the key holds, kept in the
// runtime's own store of render mattes under a byte budget (apart from the document's assets).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "effects/select_mask/smart_mask.hpp"
#include "smart_mask/runtime.hpp"
#include "state/asset_store.hpp"

namespace qv::smart_mask {

struct SmartMaskRenderMatte {
  AssetMeta meta;
  std::string cacheKey;  // "render:smart-mask:" and 32 hex digits
  std::string modelId;
};

// `cancelled` is the render's own test, polled while the models are waited for and run; a
// cancelled render answers kCancelledText.
Result<std::optional<SmartMaskRenderMatte>> render_smart_mask_matte(const effects::SmartMaskParameters& p,
                                                                    const Bytes& rgba, std::uint32_t width,
                                                                    std::uint32_t height, SmartMaskRuntime& automatic,
                                                                    SmartMaskSamRuntime& pinned,
                                                                    std::function<bool()> cancelled = {});

// The content key's digest alone (32 hex digits), for tests of what the key covers.
std::string render_matte_digest(const effects::SmartMaskParameters& p, const Bytes& rgba, std::uint32_t width,
                                std::uint32_t height, std::string_view model_id);

// Drops the identifiers from the store.
void remove_assets(AssetStore& store, const std::vector<std::string>& ids);

}  // namespace qv::smart_mask
