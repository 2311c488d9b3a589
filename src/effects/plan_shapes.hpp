// The pass graphs of the effects that run as execution plans, named by what they do; registry
// rows point at the one they run. Each graph derives a source field first and composes the
// effect's image in its last pass; a divisor stores a pass at a fraction of the frame, texel
// kinds are 0 RGBA8, 1 one float, 2 four floats, and divisor 0 names an input supplied from
// outside the plan.
#pragma once

#include "effects/effect_entry.hpp"

namespace qv::effects::plans {

// Shared by kRegionOnly and kHeightFields, so a change here reaches every plan that uses either
// list.
inline constexpr FieldShape kRegion{"regionField", FieldKind::Coverage, true};
inline constexpr FieldShape kRegionOnly[] = {kRegion};

// The one-float matte feeds two passes that do not depend on each other, and the composite joins
// them. Inputs are matched by pass name, so renaming a pass means changing the lists that mention
// it too. Here and in the graphs below, a pass is listed after the ones it reads.
inline constexpr PassShape kWaxPasses[] = {{"luminance-matte", {}, 1, 1},
                                           {"softened-glaze", {"luminance-matte"}, 1, 2},
                                           {"edge-specular", {"luminance-matte"}, 1, 2},
                                           {"composite", {"softened-glaze", "edge-specular"}}};
inline constexpr PlanShape kWax{kWaxPasses, kRegionOnly, TierSet::A};

// Forks and joins like the wax graph, but the shared source keeps four floats instead of one, and
// the plan declares no fields.
inline constexpr PassShape kGlowPasses[] = {{"highlight-excess", {}, 1, 2},
                                            {"core", {"highlight-excess"}, 1, 2},
                                            {"tail", {"highlight-excess"}, 1, 2},
                                            {"composite", {"core", "tail"}}};
inline constexpr PlanShape kGlow{kGlowPasses, {}, TierSet::B};

// The intermediate here is explicitly RGBA8, where the other graphs ask for float texels between
// their passes.
inline constexpr PassShape kTransformPasses[] = {{"transform", {}, 1, 0}, {"region-composite", {"transform"}}};
inline constexpr PlanShape kTransform{kTransformPasses, kRegionOnly, TierSet::B};

inline constexpr PassShape kMediaPasses[] = {
    {"source-field", {}, 1, 1}, {"media", {"source-field"}, 1, 2}, {"composite", {"media"}}};
inline constexpr PlanShape kMedia{kMediaPasses, kRegionOnly, TierSet::B};

// The depth pass is stored at divisor 2 while the gather reading it runs at divisor 1, so the two
// do not share a texel grid.
inline constexpr PassShape kBokehPasses[] = {
    {"depth-field", {}, 2, 1}, {"aperture-gather", {"depth-field"}, 1, 2}, {"composite", {"aperture-gather"}}};
// The field name "depthField" and the pass name "depth-field" are separate strings; changing one
// does not change the other.
inline constexpr FieldShape kBokehFields[] = {{"depthField", FieldKind::Depth, false}};
inline constexpr PlanShape kBokeh{kBokehPasses, kBokehFields, TierSet::B};

inline constexpr PassShape kShadowPasses[] = {
    {"caster-field", {}, 1, 1}, {"shadow", {"caster-field"}, 1, 2}, {"composite", {"shadow"}}};
// Same kind as the region field but under its own name, so this plan does not take kRegion.
inline constexpr FieldShape kShadowFields[] = {{"casterField", FieldKind::Coverage, false}};
inline constexpr PlanShape kShadow{kShadowPasses, kShadowFields, TierSet::B};

inline constexpr PassShape kLensPasses[] = {
    {"bounded-lens", {}, 1, 1}, {"lens-refraction", {"bounded-lens"}, 1, 2}, {"composite", {"lens-refraction"}}};
inline constexpr PlanShape kLens{kLensPasses, kRegionOnly, TierSet::A};

inline constexpr PassShape kPrismPasses[] = {{"facet-geometry", {}, 1, 1},
                                             {"spectral-refraction", {"facet-geometry"}, 1, 2},
                                             {"composite", {"spectral-refraction"}}};
inline constexpr PlanShape kPrism{kPrismPasses, kRegionOnly, TierSet::A};

// A straight chain that stays in four floats until its last pass, which is a pack and not a
// composite with a region.
inline constexpr PassShape kSpectralPasses[] = {
    {"linearize", {}, 1, 2}, {"spectral-gather", {"linearize"}, 1, 2}, {"pack", {"spectral-gather"}}};
inline constexpr PlanShape kSpectral{kSpectralPasses, {}, TierSet::C};

inline constexpr FieldShape kHeightFields[] = {{"heightField", FieldKind::Height, false}, kRegion};
// The prefilter has divisor 0, so it is not drawn by this plan; it is listed so that the material
// pass can name it as an input beside the normals.
inline constexpr PassShape kTransmissionPasses[] = {{"height-field", {}, 2, 1},
                                                    {"transmission-prefilter", {}, 0},
                                                    {"normal-field", {"height-field"}, 1, 2},
                                                    {"material", {"normal-field", "transmission-prefilter"}, 1, 2},
                                                    {"composite", {"material"}}};
inline constexpr PlanShape kTransmission{kTransmissionPasses, kHeightFields, TierSet::A};

// The transmission chain without the outside input: the material reads the normals alone. Both
// plans share kHeightFields, so editing that list affects both.
inline constexpr PassShape kHeightPasses[] = {{"height-field", {}, 2, 1},
                                              {"normal-field", {"height-field"}, 1, 2},
                                              {"material", {"normal-field"}, 1, 2},
                                              {"composite", {"material"}}};
inline constexpr PlanShape kHeight{kHeightPasses, kHeightFields, TierSet::A};

}  // namespace qv::effects::plans
