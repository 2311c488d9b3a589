// Liquify, of the distortion family: the picture pushed, twirled, puckered or bloated around the
// anchors of the user's strokes. Every output pixel gathers the displacement of all anchors and
// samples the source there: one backward warp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. The anchors' radii share the one unit held here.
struct LiquifyParameters {
  std::vector<LiquifyAnchor> anchors;
  std::string radiusUnit = "%";
  bool bilinear = true;
  std::string boundary = "clamp";
};
const json::RecordDesc& record_desc(const LiquifyParameters*);

Result<LiquifyParameters, json::JsonError> liquify_parameters_from_value(const json::Value& parameters);

enum class LiquifyKind : std::uint8_t { ForwardWarp, Twirl, Pucker, Bloat };

// An anchor in pixels of the picture, with its Gaussian footprint faded to 0 at its cutoff.
struct ResolvedLiquifyAnchor {
  float center_x = 0, center_y = 0;
  float push_x = 0, push_y = 0;
  float strength = 0;
  float inv_two_sigma_sq = 0;
  float taper_start_sq = 0;  // (2.5 sigma)^2
  float cutoff_sq = 0;       // (3.5 sigma)^2
  LiquifyKind kind = LiquifyKind::ForwardWarp;
};

// None for an anchor that moves nothing (a zero push, a zero strength, an infinite radius).
std::optional<ResolvedLiquifyAnchor> resolve_liquify_anchor(const LiquifyAnchor& anchor, const std::string& radius_unit,
                                                            std::uint32_t width, std::uint32_t height);
// The kept anchors among the first 32 of the list, in order.
std::vector<ResolvedLiquifyAnchor> collect_liquify_anchors(const std::vector<LiquifyAnchor>& anchors,
                                                           const std::string& radius_unit, std::uint32_t width,
                                                           std::uint32_t height);

// The warped picture; "Liquify: image size mismatch (<len> vs <expected>)" on a byte length that
// is not the size's. No kept anchor (or no pixel) leaves it unchanged.
Result<Bytes> apply_liquify_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const LiquifyParameters& parameters);

// The same warp on the resident buffer; none (the CPU dispatcher's) without the kernel or where
// the device cannot bind the picture.
Result<std::optional<gpu::GpuLayerBuffer>> record_liquify_kernel(const LiquifyParameters& parameters,
                                                                 const ResidentKernelCall& call);

}  // namespace qv::effects
