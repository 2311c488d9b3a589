// The smart mask effect: a segmentation model selects the subject, automatically or from pin
// prompts, and the image is cut out, shown as its mask, or filled. The record also carries the
// models, the asset of the mask last produced and the cache key of its inputs, so the mask is
// reused while those are unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

enum class SmartMaskPolarity : std::uint8_t { Foreground, Background };
enum class SmartMaskRegionMode : std::uint8_t { All, Click, Sam };
const json::EnumDesc& enum_desc(const SmartMaskPolarity*);
const json::EnumDesc& enum_desc(const SmartMaskRegionMode*);

// Read as given: the output, behaviour and colour texts are free, nothing is clamped.
struct SmartMaskParameters {
  std::optional<std::string> modelId;  // absent or empty: the effect's own automatic model
  std::optional<std::string> samModelId;
  std::optional<std::string> assetId;
  bool autoRegenerate = false;
  std::optional<std::string> lastCacheKey;
  std::string mode = "cutout";  // "mask", "fill"
  std::string inactiveBehavior = "passthrough";
  SmartMaskPolarity polarity = SmartMaskPolarity::Foreground;
  float threshold = 0.5f;
  float softness = 0.1f;
  float featherPx = 1.0f;
  float cleanupRadiusPx = 0.0f;
  std::string fillColor = "#ff0000";
  bool invert = false;
  SmartMaskRegionMode regionMode = SmartMaskRegionMode::All;
  std::vector<SmartMaskRegion> regions;
  std::vector<SmartMaskSamPrompt> samPrompts;  // used by the "sam" region mode
};
const json::RecordDesc& record_desc(const SmartMaskParameters*);

Result<SmartMaskParameters, json::JsonError> smart_mask_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects

namespace qv {
class AssetStore;
struct CpuEffectCall;
struct CpuEffectOutput;
}  // namespace qv

namespace qv::effects {

// The stored matte (by `assetId`, from `store`) fitted to the layer, stepped by threshold and
// softness, maybe inverted, cleaned of small islands and holes, feathered, and shown as a
// cut-out, a mask picture or a fill. No matte: the inactive output. Never fails.
Bytes apply_smart_mask_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const SmartMaskParameters& p, AssetStore* store);
Bytes smart_mask_inactive_output(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 std::string_view inactive_behavior);
// The 8-connected region of `map` values equal to `sought` around `seed`, breadth first; the
// flag tells whether it touches the border.
std::pair<std::vector<std::size_t>, bool> flood_fill_component(const std::vector<std::uint8_t>& map,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::size_t seed, std::uint8_t sought,
                                                               std::vector<std::uint8_t>& visited);

// The CPU dispatcher's entry: the matte comes from the call's asset store.
Result<CpuEffectOutput> run_smart_mask_effect(const CpuEffectCall& call, const SmartMaskParameters& p);

}  // namespace qv::effects
