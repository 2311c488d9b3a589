// Frosted glass, caustic glass and crystal facets: three looks of the height material, with no
// record of their own. Their set-up reads the keys straight from the parameters object; both
// walks shade the layer's height field (its alpha unless the parameters name another field)
// through the height material's kernels. They are GPU-only: the CPU walk runs the kernels in an
// encoder of its own and reads the result back.
#pragma once

#include <cstdint>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "effects/plan_shapes.hpp"
#include "gpu/surface/height_material.hpp"
#include "json/value.hpp"

namespace qv::effects {

// The material block for `effect_type` ("frosted_glass", "caustic_glass", "crystal_facets" or
// "drops"); any other type answers "Unsupported height material `<type>`". Values of the wrong
// type and numbers a float cannot hold take their defaults; `sample_limit` bounds the taps.
Result<gpu::HeightMaterialParams> resolve_glass_surface_uniforms(std::string_view effect_type,
                                                                 const json::Value& parameters, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t sample_limit);

// Whether the block leaves every pixel as it is.
bool glass_surface_is_neutral(const gpu::HeightMaterialParams& params);

Result<CpuEffectOutput> run_glass_surface_effect(const EffectEntry& entry, const CpuEffectCall& call);
Result<ResidentKernelOutput> record_glass_surface_kernel(const EffectEntry& entry, const json::Value& parameters,
                                                         const ResidentKernelCall& call);

inline bool glass_surface_always_resident(const json::Value&) { return true; }
// Their keys never fail to read: a key of the wrong type takes its default.
inline Status<> read_glass_surface_keys(const EffectEntry&, const json::Value&) { return ok_unit; }
// They have no record: these tables only name the keys each set-up reads.
const json::RecordDesc& frosted_glass_keys();
const json::RecordDesc& caustic_glass_keys();
const json::RecordDesc& crystal_facets_keys();

// A surface member drawn by the height material, running as `plan`.
constexpr EffectEntry glass_surface_row(std::string_view id, const PlanShape& plan,
                                        const json::RecordDesc& (*keys)()) {
  return EffectEntry{.id = id,
                     .family = "surface",
                     .message_name = "",
                     .read = &read_glass_surface_keys,
                     .record = keys,
                     .plan = &plan,
                     .cpu = &run_glass_surface_effect,
                     .kernel = &record_glass_surface_kernel,
                     .resident = &glass_surface_always_resident};
}

}  // namespace qv::effects
