#include "effects/effect_registry.hpp"

#include <array>

#include "effects/bit_plane.hpp"
#include "effects/image_layer.hpp"

namespace qv::effects {

namespace {

// Every effect that stack items may name, built or not, with the name its parameter errors
// use: a known effect that is not built yet is told apart from an unknown one, and its texts
// are settled before its arm exists. Only the entries with a CPU function render. A family row
// with an empty id stands for any other member ("filter" runs its convolution record for those,
// "generative" its texture record unless "mode" is "procedural"). The glass-surface members have
// no record of their own: their plan's route reads the parameters.
constexpr std::array kEntries{
    EffectEntry{"lut", "", "LUT"},
    EffectEntry{"glow", "", "glow"},
    EffectEntry{"text", "", "text effect"},
    EffectEntry{"crop", "", "crop effect", nullptr, nullptr, "crop"},
    EffectEntry{"matte", "", "matte"},
    EffectEntry{"image", "", "image effect", &image_cpu},
    EffectEntry{"brush", "", "brush"},
    EffectEntry{"shape", "", "shape"},
    EffectEntry{"fft_eq", "", "FFT EQ"},
    EffectEntry{"select", "", "select"},
    EffectEntry{"ai_edit", "", "AI edit"},
    EffectEntry{"screens", "", "screens"},
    EffectEntry{"particle", "", "particle"},
    EffectEntry{"ai_image", "", "AI media"},
    EffectEntry{"ai_video", "", "AI media"},
    EffectEntry{"slit_scan", "", "slit-scan"},
    EffectEntry{"translate", "", "translate"},
    EffectEntry{"resolution", "", "resolution"},
    EffectEntry{"pixel_sort", "", "pixel sort"},
    EffectEntry{"procedural", "generative", "procedural texture"},
    EffectEntry{"", "generative", "texture"},
    EffectEntry{"smart_mask", "", "Smart Mask"},
    EffectEntry{"modulation", "", "modulation"},
    EffectEntry{"ai_outpaint", "", "AI outpaint"},
    EffectEntry{"layer_style", "", "layer style"},
    EffectEntry{"sonification", "", "sonification"},
    EffectEntry{"gradient_map", "", "gradient map"},
    EffectEntry{"morphogenesis", "", "morphogenesis"},
    EffectEntry{"pixel_stretch", "", "pixel stretch"},
    EffectEntry{"reaction_fusion", "", "Flow"},
    EffectEntry{"three_d_augment", "", "3D augment"},
    EffectEntry{"image_correction", "", "image correction"},
    EffectEntry{"reaction_diffusion", "", "reaction diffusion", nullptr, nullptr, "reaction-diffusion"},
    EffectEntry{"temporal_data_mosh", "", "temporal data mosh"},
    EffectEntry{"temporal_rgb_delay", "", "temporal rgb delay"},
    EffectEntry{"temporal_slit_scan", "", "temporal slit scan"},
    EffectEntry{"temporal_difference", "", "temporal difference"},
    EffectEntry{"temporal_pixel_sort", "", "temporal pixel sort"},
    EffectEntry{"temporal_frame_echo", "", "temporal frame echo"},
    EffectEntry{"temporal_time_shear", "", "temporal time shear"},
    EffectEntry{"temporal_pixel_smear", "", "temporal pixel smear"},
    EffectEntry{"anisotropic_kuwahara", "", "anisotropic kuwahara"},
    EffectEntry{"temporal_motion_trails", "", "temporal motion trails"},
    EffectEntry{"temporal_feedback_warp", "", "temporal feedback warp"},
    EffectEntry{"temporal_long_exposure", "", "temporal long exposure"},
    EffectEntry{"temporal_freeze_holdout", "", "temporal freeze/holdout"},
    EffectEntry{"temporal_phosphor_persistence", "", "temporal phosphor persistence"},
    EffectEntry{"dither", "texture", "dither"},
    EffectEntry{"mosaic", "texture", "mosaic"},
    EffectEntry{"shape_grid", "texture", "shape grid"},
    EffectEntry{"halftone", "texture", "halftone"},
    EffectEntry{"sixteen_bit_grid", "texture", "16-bit grid"},
    EffectEntry{"ascii", "texture", "ASCII"},
    EffectEntry{"risograph", "texture", "risograph"},
    EffectEntry{"ink_bleed", "texture", "ink bleed"},
    EffectEntry{"pixel_art", "texture", "pixel art"},
    EffectEntry{"data_mask", "texture", "data mask"},
    EffectEntry{"stipple", "texture", "stipple"},
    EffectEntry{"cross_hatching", "texture", "cross-hatching"},
    EffectEntry{"toon", "filter", "toon"},
    EffectEntry{"airbrush", "filter", "airbrush"},
    EffectEntry{"wireframe", "filter", "wireframe"},
    EffectEntry{"triangulation", "filter", "triangulation"},
    EffectEntry{"color_replace", "filter", "color replace"},
    EffectEntry{"watercolor", "filter", "watercolor"},
    EffectEntry{"", "filter", "filter"},
    EffectEntry{"wax", "surface", "wax"},
    EffectEntry{"glow", "surface", "glow"},
    EffectEntry{"bloom", "surface", "optics"},
    EffectEntry{"bokeh", "surface", "bokeh"},
    EffectEntry{"sparkle", "surface", "sparkle"},
    EffectEntry{"halation", "surface", "optics"},
    EffectEntry{"vignette", "surface", "vignette"},
    EffectEntry{"paper_rip", "surface", "paper rip"},
    EffectEntry{"lens_flare", "surface", "optics"},
    EffectEntry{"film_grain", "surface", "film grain"},
    EffectEntry{"spot_light", "surface", "spot light"},
    EffectEntry{"shatter_3d", "surface", "3D shatter"},
    EffectEntry{"long_shadow", "surface", "long shadow"},
    EffectEntry{"cracked_ice", "surface", "cracked ice"},
    EffectEntry{"broken_glass", "surface", "broken glass"},
    EffectEntry{"plastic_wrap", "surface", "plastic wrap"},
    EffectEntry{"caustic_glass", "surface", ""},
    EffectEntry{"frosted_glass", "surface", ""},
    EffectEntry{"liquid_chrome", "surface", "material FX"},
    EffectEntry{"motion_trails", "surface", "motion trails"},
    EffectEntry{"diffusion_glow", "surface", "optics"},
    EffectEntry{"crystal_facets", "surface", ""},
    EffectEntry{"light_elevation", "surface", "light elevation"},
    EffectEntry{"scratched_glass", "surface", "scratched glass"},
    EffectEntry{"neon_tube_bloom", "surface", "material FX"},
    EffectEntry{"anamorphic_flare", "surface", "optics"},
    EffectEntry{"holographic_foil", "surface", "material FX"},
    EffectEntry{"topographic_relief", "surface", "material FX"},
    EffectEntry{"wave", "distortion", "distortion"},
    EffectEntry{"bulge", "distortion", "distortion"},
    EffectEntry{"swirl", "distortion", "distortion"},
    EffectEntry{"pinch", "distortion", "distortion"},
    EffectEntry{"twirl", "distortion", "distortion"},
    EffectEntry{"ripple", "distortion", "distortion"},
    EffectEntry{"fisheye", "distortion", "distortion"},
    EffectEntry{"distortion", "distortion", "distortion"},
    EffectEntry{"heat_mirage", "distortion", "distortion"},
    EffectEntry{"kaleidoscope", "distortion", "distortion"},
    EffectEntry{"liquid_glass", "distortion", "distortion"},
    EffectEntry{"phoenix_flow", "distortion", "distortion"},
    EffectEntry{"spectral_tear", "distortion", "distortion"},
    EffectEntry{"dimension_lens", "distortion", "distortion"},
    EffectEntry{"starburst_warp", "distortion", "distortion"},
    EffectEntry{"spectral_smear", "distortion", "distortion"},
    EffectEntry{"prismatic_refraction", "distortion", "distortion"},
    EffectEntry{"noise", "distortion", "noise"},
    EffectEntry{"smear", "distortion", "datamosh"},
    EffectEntry{"flow_field", "distortion", "datamosh"},
    EffectEntry{"droste", "distortion", "droste"},
    EffectEntry{"shatter", "distortion", "shatter"},
    EffectEntry{"liquify", "distortion", "liquify"},
    EffectEntry{"rgb_shift", "distortion", "RGB shift"},
    EffectEntry{"bloom_mosh", "distortion", "bloom mosh"},
    EffectEntry{"block_mosh", "distortion", "block mosh"},
    EffectEntry{"refraction", "distortion", "refraction"},
    EffectEntry{"mirror_tile", "distortion", "mirror tile"},
    EffectEntry{"glass_tiles", "distortion", "glass tiles"},
    EffectEntry{"tiny_planet", "distortion", "tiny planet"},
    EffectEntry{"liquid_flow", "distortion", "texture displacement"},
    EffectEntry{"viscous_ribbons", "distortion", "texture displacement"},
    EffectEntry{"caustic_ripples", "distortion", "texture displacement"},
    EffectEntry{"texture_displacement", "distortion", "texture displacement"},
    EffectEntry{"puppet_warp", "distortion", "puppet warp"},
    EffectEntry{"reeded_glass", "distortion", "reeded glass"},
    EffectEntry{"cells_displacement", "distortion", "cells displacement"},
    EffectEntry{"directional_stretch", "distortion", "directional stretch"},
    EffectEntry{"chromatic_aberration", "distortion", "chromatic aberration"},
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

std::string resolve_effective_effect_type(std::string_view effect_type, const json::Value& parameters) {
  const auto text_at = [&](std::string_view key) -> const std::string* {
    const json::Value* member = parameters.is_object() ? parameters.find(key) : nullptr;
    return member ? member->as_string() : nullptr;
  };
  std::string effective(effect_type);
  if (is_umbrella_effect(effect_type) || effect_type == "matte" || effect_type == "layer_style") {
    const std::string* member = text_at("effectType");
    effective = member ? *member : std::string();
  }
  const std::string* map_source = text_at("mapSource");
  if (effective == "texture_displacement" && map_source && *map_source == "drops") return "drops";
  return effective;
}

}  // namespace qv::effects
