// The one list of effects both dispatchers read. An entry names the effect, the umbrella family
// it is reached through (empty when its own type matches directly), its CPU entry and, where
// the shared per-pixel kernel renders it, the set-up of that kernel's parameter block.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/kernel_params.hpp"
#include "json/value.hpp"
#include "render/cpu_dispatch.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The per-pixel set-up's answer: a block to run, the input unchanged, or no GPU form for these
// parameters (the CPU entry runs instead).
struct PerPixelSetup {
  enum class Kind { Run, Unchanged, Unsupported } kind = Kind::Run;
  gpu::PerPixelParams params;
};

// Reads the effect's record from the parameters (a reader error answers
// "Invalid <message name> parameters: <reader's text>") and resolves it at the render size.
using PerPixelSetupFn = Result<PerPixelSetup> (*)(const json::Value& parameters, std::uint32_t width,
                                                  std::uint32_t height, float render_scale);
using CpuEffectFn = Result<CpuEffectOutput> (*)(const CpuEffectCall& call);

struct EffectEntry {
  std::string_view id;            // "bit_plane"
  std::string_view umbrella;      // "data_corruption", or empty
  std::string_view message_name;  // "bit plane", as the parameter errors name it
  CpuEffectFn cpu = nullptr;
  PerPixelSetupFn per_pixel = nullptr;  // resident through the shared per-pixel kernel
  std::string_view resident_message_name = {};  // set where the resident dispatcher's texts name it otherwise
};

std::span<const EffectEntry> effect_registry();

// The entry reached by `id` inside `umbrella` (empty for direct types), or none. An entry
// without a CPU function is a known effect that this build does not render yet.
const EffectEntry* find_effect(std::string_view umbrella, std::string_view id);

// The types that name a family and carry the member under the parameters' "effectType".
bool is_umbrella_effect(std::string_view effect_type);

// The effect a stack effect stands for: the member its "effectType" text names for a family
// ("matte" and "layer_style" included; empty without such a text), a "texture_displacement"
// whose "mapSource" is "drops" is "drops"; any other type is itself.
std::string resolve_effective_effect_type(std::string_view effect_type, const json::Value& parameters);

}  // namespace qv::effects
