#include "effects/effect_registry.hpp"

#include <array>

#include "effects/bit_plane.hpp"

namespace qv::effects {

namespace {

// Every member of the data-corruption family is listed so a known member that is not built
// yet is told apart from an unknown one; only the entries with a CPU function render.
constexpr std::array kEntries{
    EffectEntry{"noise", "data_corruption", "noise"},
    EffectEntry{"teletext", "data_corruption", "teletext"},
    EffectEntry{"pixelate", "data_corruption", "pixelate"},
    EffectEntry{"rgb_shift", "data_corruption", "RGB shift"},
    EffectEntry{"bit_crush", "data_corruption", "bit crush"},
    EffectEntry{"bit_plane", "data_corruption", "bit plane", &bit_plane_cpu, &bit_plane_per_pixel},
    EffectEntry{"data_mosh", "data_corruption", "data mosh"},
    EffectEntry{"hsv_desync", "data_corruption", "HSV desync"},
    EffectEntry{"block_sort", "data_corruption", "block sort"},
    EffectEntry{"byte_stride", "data_corruption", "byte stride"},
    EffectEntry{"broken_scan", "data_corruption", "broken scan"},
    EffectEntry{"sample_hold", "data_corruption", "sample hold"},
    EffectEntry{"compression", "data_corruption", "compression"},
    EffectEntry{"channel_swap", "data_corruption", "channel swap"},
    EffectEntry{"chroma_crush", "data_corruption", "chroma crush"},
    EffectEntry{"glitch_blocks", "data_corruption", "glitch blocks"},
    EffectEntry{"wavelet_smear", "data_corruption", "wavelet smear"},
    EffectEntry{"dc_block_shift", "data_corruption", "dc block shift"},
    EffectEntry{"posterize_glitch", "data_corruption", "posterize glitch"},
    EffectEntry{"spectral_barcode", "data_corruption", "spectral barcode"},
    EffectEntry{"recursive_feedback", "data_corruption", "recursive feedback"},
};

}  // namespace

std::span<const EffectEntry> effect_registry() { return kEntries; }

const EffectEntry* find_effect(std::string_view umbrella, std::string_view id) {
  for (const EffectEntry& e : kEntries)
    if (e.umbrella == umbrella && e.id == id) return &e;
  return nullptr;
}

bool is_umbrella_effect(std::string_view effect_type) {
  return effect_type == "data_corruption" || effect_type == "distortion" || effect_type == "texture" ||
         effect_type == "surface" || effect_type == "filter";
}

}  // namespace qv::effects
