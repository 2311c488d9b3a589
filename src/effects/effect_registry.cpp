#include "effects/effect_registry.hpp"

#include "effects/airbrush.hpp"
#include "effects/bit_plane.hpp"
#include "effects/block_mosh.hpp"
#include "effects/bloom_mosh.hpp"
#include "effects/broken_scan.hpp"
#include "effects/byte_stride.hpp"
#include "effects/cells_displacement.hpp"
#include "effects/channel_swap.hpp"
#include "effects/chroma_crush.hpp"
#include "effects/chromatic_aberration.hpp"
#include "effects/color_replace.hpp"
#include "effects/compression_artifact.hpp"
#include "effects/data_mask.hpp"
#include "effects/dc_block_shift.hpp"
#include "effects/effect_row.hpp"
#include "effects/glitch_blocks.hpp"
#include "effects/glow.hpp"
#include "effects/hsv_desync.hpp"
#include "effects/image_layer.hpp"
#include "effects/layer_style.hpp"
#include "effects/liquify.hpp"
#include "effects/mirror_tile.hpp"
#include "effects/modulation.hpp"
#include "effects/pixelate.hpp"
#include "effects/plan_shapes.hpp"
#include "effects/plastic_wrap.hpp"
#include "effects/posterize_glitch.hpp"
#include "effects/procedural_texture.hpp"
#include "effects/refraction.hpp"
#include "effects/resident_conditions.hpp"
#include "effects/rgb_shift.hpp"
#include "effects/sample_hold.hpp"
#include "effects/sonification.hpp"
#include "effects/teletext.hpp"
#include "effects/temporal_difference.hpp"
#include "effects/temporal_feedback_warp.hpp"
#include "effects/temporal_frame_echo.hpp"
#include "effects/temporal_freeze_holdout.hpp"
#include "effects/temporal_long_exposure.hpp"
#include "effects/temporal_phosphor_persistence.hpp"
#include "effects/temporal_pixel_smear.hpp"
#include "effects/temporal_pixel_sort.hpp"
#include "effects/temporal_rgb_delay.hpp"
#include "effects/temporal_slit_scan.hpp"
#include "effects/temporal_time_shear.hpp"
#include "effects/toon.hpp"
#include "effects/translate.hpp"

namespace qv::effects {

namespace {

constexpr EffectFamily kFamilies[] = {
    {"data_corruption", MemberRule::SubMode},
    {"distortion", MemberRule::Named, "Distortion"},
    {"texture", MemberRule::Named, "Texture"},
    {"surface", MemberRule::Named, "Surface"},
    {"filter", MemberRule::CatchAll},
    {"generative", MemberRule::ProceduralMode},
    {"matte", MemberRule::OwnRow},
    {"layer_style", MemberRule::OwnRow},
};

// Every effect that stack items may name, built or not, with the name its parameter errors
// use: a known effect that is not built yet is told apart from an unknown one, and its texts
// are settled before its arm exists. Only the rows with a CPU entry render. A family row with
// an empty id stands for any other member ("filter" runs its convolution record for those,
// "generative" its texture record unless "mode" is "procedural"). The glass-surface members have
// no record of their own: their plan's route reads the parameters.
constexpr EffectEntry kEntries[] = {
    known("lut", "", "LUT").resident(),
    effect<&glow_parameters_from_value>("glow", "", "glow").plan(plans::kGlow).resident(),
    known("text", "", "text effect").resident(),
    known("crop", "", "crop effect").resident_message_name("crop").resident(),
    known("matte", "", "matte").resident(&matte_resident),
    effect<&image_parameters_from_value>("image", "", "image effect").cpu<&image_cpu>(),
    known("brush", "", "brush").resident(),
    known("shape", "", "shape").resident(),
    known("fft_eq", "", "FFT EQ"),
    known("select", "", "select"),
    known("ai_edit", "", "AI edit"),
    known("screens", "", "screens").resident(),
    known("particle", "", "particle").resident(),
    known("ai_image", "", "AI media"),
    known("ai_video", "", "AI media"),
    known("slit_scan", "", "slit-scan").resident(),
    effect<&translate_parameters_from_value>("translate", "", "translate").resident(),
    known("resolution", "", "resolution"),
    known("pixel_sort", "", "pixel sort"),
    effect<&procedural_texture_parameters_from_value>("procedural", "generative", "procedural texture").resident(),
    known("", "generative", "texture").resident(&generative_pattern_resident),
    known("smart_mask", "", "Smart Mask"),
    effect<&modulation_parameters_from_value>("modulation", "", "modulation").resident(),
    known("ai_outpaint", "", "AI outpaint"),
    effect<&layer_style_parameters_from_value>("layer_style", "", "layer style")
        .plan(plans::kShadow, "drop_shadow")
        .resident(),
    effect<&sonification_parameters_from_value>("sonification", "", "sonification"),
    known("gradient_map", "", "gradient map").resident(),
    known("morphogenesis", "", "morphogenesis").resident(),
    known("pixel_stretch", "", "pixel stretch").plan(plans::kTransform).resident(),
    known("reaction_fusion", "", "Flow").resident(),
    known("three_d_augment", "", "3D augment"),
    known("image_correction", "", "image correction"),
    known("reaction_diffusion", "", "reaction diffusion").resident_message_name("reaction-diffusion"),
    known("temporal_data_mosh", "", "temporal data mosh").resident(),
    effect<&temporal_rgb_delay_parameters_from_value>("temporal_rgb_delay", "", "temporal rgb delay").resident(),
    effect<&temporal_slit_scan_parameters_from_value>("temporal_slit_scan", "", "temporal slit scan").resident(),
    effect<&temporal_difference_parameters_from_value>("temporal_difference", "", "temporal difference").resident(),
    effect<&temporal_pixel_sort_parameters_from_value>("temporal_pixel_sort", "", "temporal pixel sort").resident(),
    effect<&temporal_frame_echo_parameters_from_value>("temporal_frame_echo", "", "temporal frame echo").resident(),
    effect<&temporal_time_shear_parameters_from_value>("temporal_time_shear", "", "temporal time shear").resident(),
    effect<&temporal_pixel_smear_parameters_from_value>("temporal_pixel_smear", "", "temporal pixel smear").resident(),
    known("anisotropic_kuwahara", "", "anisotropic kuwahara").resident(),
    known("temporal_motion_trails", "", "temporal motion trails").resident(),
    effect<&temporal_feedback_warp_parameters_from_value>("temporal_feedback_warp", "", "temporal feedback warp")
        .resident(),
    effect<&temporal_long_exposure_parameters_from_value>("temporal_long_exposure", "", "temporal long exposure")
        .resident(),
    effect<&temporal_freeze_holdout_parameters_from_value>("temporal_freeze_holdout", "", "temporal freeze/holdout")
        .resident(),
    effect<&temporal_phosphor_persistence_parameters_from_value>("temporal_phosphor_persistence", "",
                                                                 "temporal phosphor persistence")
        .resident(),
    known("dither", "texture", "dither").resident(&dither_resident),
    known("mosaic", "texture", "mosaic").resident(),
    known("shape_grid", "texture", "shape grid").resident(),
    known("halftone", "texture", "halftone").plan(plans::kMedia).resident(),
    known("sixteen_bit_grid", "texture", "16-bit grid").resident(),
    known("ascii", "texture", "ASCII").resident(),
    known("risograph", "texture", "risograph").plan(plans::kMedia).resident(),
    known("ink_bleed", "texture", "ink bleed").resident(),
    known("pixel_art", "texture", "pixel art").resident(),
    effect<&data_mask_parameters_from_value>("data_mask", "texture", "data mask").resident(),
    known("stipple", "texture", "stipple").resident(),
    known("cross_hatching", "texture", "cross-hatching").resident(),
    effect<&toon_parameters_from_value>("toon", "filter", "toon").plan(plans::kMedia),
    effect<&airbrush_parameters_from_value>("airbrush", "filter", "airbrush"),
    known("wireframe", "filter", "wireframe"),
    known("triangulation", "filter", "triangulation"),
    effect<&color_replace_parameters_from_value>("color_replace", "filter", "color replace"),
    known("watercolor", "filter", "watercolor").plan(plans::kMedia),
    known("", "filter", "filter"),
    known("wax", "surface", "wax").plan(plans::kWax).resident(),
    effect<&glow_parameters_from_value>("glow", "surface", "glow").plan(plans::kGlow).resident(),
    known("bloom", "surface", "optics").plan(plans::kGlow).resident(),
    known("bokeh", "surface", "bokeh").plan(plans::kBokeh).resident(),
    known("sparkle", "surface", "sparkle").resident(),
    known("halation", "surface", "optics").resident(),
    known("vignette", "surface", "vignette").resident(),
    known("paper_rip", "surface", "paper rip").resident(),
    known("lens_flare", "surface", "optics").resident(),
    known("film_grain", "surface", "film grain").resident(),
    known("spot_light", "surface", "spot light").resident(),
    known("shatter_3d", "surface", "3D shatter").resident(),
    known("long_shadow", "surface", "long shadow").plan(plans::kShadow).resident(),
    known("cracked_ice", "surface", "cracked ice").resident(),
    known("broken_glass", "surface", "broken glass").resident(),
    effect<&plastic_wrap_parameters_from_value>("plastic_wrap", "surface", "plastic wrap").resident(),
    known("caustic_glass", "surface", "").plan(plans::kHeight).resident(),
    known("frosted_glass", "surface", "").plan(plans::kTransmission).resident(),
    known("liquid_chrome", "surface", "material FX").resident(),
    known("motion_trails", "surface", "motion trails").plan(plans::kGlow).resident(&motion_trails_resident),
    known("diffusion_glow", "surface", "optics").plan(plans::kGlow).resident(),
    known("crystal_facets", "surface", "").plan(plans::kHeight).resident(),
    known("light_elevation", "surface", "light elevation").resident(),
    known("scratched_glass", "surface", "scratched glass").resident(),
    known("neon_tube_bloom", "surface", "material FX").resident(),
    known("anamorphic_flare", "surface", "optics").resident(),
    known("holographic_foil", "surface", "material FX").resident(),
    known("topographic_relief", "surface", "material FX").resident(),
    known("wave", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("bulge", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("swirl", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("pinch", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("twirl", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("ripple", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("fisheye", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("distortion", "distortion", "distortion").resident(),
    known("heat_mirage", "distortion", "distortion").plan(plans::kTransform).resident(),
    known("kaleidoscope", "distortion", "distortion").resident(),
    known("liquid_glass", "distortion", "distortion").plan(plans::kLens).resident(),
    known("phoenix_flow", "distortion", "distortion").resident(),
    known("spectral_tear", "distortion", "distortion").resident(),
    known("dimension_lens", "distortion", "distortion").plan(plans::kLens).resident(),
    known("starburst_warp", "distortion", "distortion").resident(),
    known("spectral_smear", "distortion", "distortion").resident(),
    known("prismatic_refraction", "distortion", "distortion").plan(plans::kPrism).resident(),
    known("noise", "distortion", "noise"),
    known("smear", "distortion", "datamosh").resident(),
    known("flow_field", "distortion", "datamosh").resident(),
    known("droste", "distortion", "droste").resident(),
    known("shatter", "distortion", "shatter").resident(),
    effect<&liquify_parameters_from_value>("liquify", "distortion", "liquify").resident(),
    effect<&rgb_shift_parameters_from_value>("rgb_shift", "distortion", "RGB shift").resident(),
    effect<&bloom_mosh_parameters_from_value>("bloom_mosh", "distortion", "bloom mosh").resident(),
    effect<&block_mosh_parameters_from_value>("block_mosh", "distortion", "block mosh").resident(),
    effect<&refraction_parameters_from_value>("refraction", "distortion", "refraction").resident(),
    effect<&mirror_tile_parameters_from_value>("mirror_tile", "distortion", "mirror tile").resident(),
    known("glass_tiles", "distortion", "glass tiles").resident(),
    known("tiny_planet", "distortion", "tiny planet").resident(),
    known("liquid_flow", "distortion", "texture displacement"),
    known("viscous_ribbons", "distortion", "texture displacement"),
    known("caustic_ripples", "distortion", "texture displacement"),
    known("texture_displacement", "distortion", "texture displacement").plan(plans::kHeight, "drops"),
    known("puppet_warp", "distortion", "puppet warp").resident(),
    known("reeded_glass", "distortion", "reeded glass").resident(),
    effect<&cells_displacement_parameters_from_value>("cells_displacement", "distortion", "cells displacement")
        .resident(),
    known("directional_stretch", "distortion", "directional stretch").resident(),
    effect<&chromatic_aberration_parameters_from_value>("chromatic_aberration", "distortion", "chromatic aberration")
        .plan(plans::kSpectral)
        .resident(),
    known("noise", "data_corruption", "noise").resident(),
    effect<&teletext_parameters_from_value>("teletext", "data_corruption", "teletext").resident(),
    effect<&pixelate_parameters_from_value>("pixelate", "data_corruption", "pixelate").resident(&pixelate_resident),
    effect<&rgb_shift_parameters_from_value>("rgb_shift", "data_corruption", "RGB shift").resident(),
    known("bit_crush", "data_corruption", "bit crush").resident(),
    effect<&bit_plane_parameters_from_value>("bit_plane", "data_corruption", "bit plane")
        .cpu<&run_bit_plane_effect>()
        .per_pixel<&bit_plane_per_pixel_params>()
        .resident(),
    known("data_mosh", "data_corruption", "data mosh").resident(),
    effect<&hsv_desync_parameters_from_value>("hsv_desync", "data_corruption", "HSV desync").resident(),
    known("block_sort", "data_corruption", "block sort").resident(),
    effect<&byte_stride_parameters_from_value>("byte_stride", "data_corruption", "byte stride").resident(),
    effect<&broken_scan_parameters_from_value>("broken_scan", "data_corruption", "broken scan").resident(),
    effect<&sample_hold_parameters_from_value>("sample_hold", "data_corruption", "sample hold").resident(),
    effect<&compression_artifact_parameters_from_value>("compression", "data_corruption", "compression"),
    effect<&channel_swap_parameters_from_value>("channel_swap", "data_corruption", "channel swap")
        .cpu<&run_channel_swap_effect>()
        .per_pixel<&channel_swap_per_pixel_params>()
        .resident(),
    effect<&chroma_crush_parameters_from_value>("chroma_crush", "data_corruption", "chroma crush").resident(),
    effect<&glitch_blocks_parameters_from_value>("glitch_blocks", "data_corruption", "glitch blocks").resident(),
    known("wavelet_smear", "data_corruption", "wavelet smear").resident(),
    effect<&dc_block_shift_parameters_from_value>("dc_block_shift", "data_corruption", "dc block shift").resident(),
    effect<&posterize_glitch_parameters_from_value>("posterize_glitch", "data_corruption", "posterize glitch")
        .resident(),
    known("spectral_barcode", "data_corruption", "spectral barcode").resident(),
    known("recursive_feedback", "data_corruption", "recursive feedback").resident(),
};

const EffectFamily* find_family(std::string_view type) {
  for (const EffectFamily& f : kFamilies)
    if (f.id == type) return &f;
  return nullptr;
}

// The text a key holds when the parameters are an object; anything but a string is absent.
const std::string* text_at(const json::Value& parameters, std::string_view key) {
  const json::Value* member = parameters.is_object() ? parameters.find(key) : nullptr;
  return member ? member->as_string() : nullptr;
}

Result<const EffectEntry*> member_row(const EffectFamily& family, const json::Value& parameters) {
  const std::string_view type = family.id;
  if (family.rule == MemberRule::ProceduralMode) {
    const std::string* mode = text_at(parameters, "mode");
    return find_effect(type, mode && *mode == "procedural" ? "procedural" : "");  // both rows exist
  }
  const std::string* member = text_at(parameters, "effectType");
  if (family.rule == MemberRule::CatchAll) {
    const EffectEntry* entry = member ? find_effect(type, *member) : nullptr;
    return entry ? entry : find_effect(type, "");
  }
  if (family.rule == MemberRule::SubMode) {
    const std::string sub = member ? *member : std::string();
    if (const EffectEntry* entry = find_effect(type, sub)) return entry;
    return Err{"Unknown " + std::string(type) + " sub-mode: " + sub};
  }
  if (!member) return Err{std::string(family.title) + " effect missing effectType"};
  if (const EffectEntry* entry = find_effect(type, *member)) return entry;
  return Err{"Unknown " + std::string(type) + " sub-type: " + *member};
}

}  // namespace

std::span<const EffectEntry> effect_registry() { return kEntries; }
std::span<const EffectFamily> effect_families() { return kFamilies; }

const EffectEntry* find_effect(std::string_view family, std::string_view id) {
  for (const EffectEntry& e : kEntries)
    if (e.family == family && e.id == id) return &e;
  return nullptr;
}

Result<const EffectEntry*> resolve_effect(std::string_view type, const json::Value& parameters) {
  // Types outside 3..29 bytes name no effect.
  if (type.size() < 3 || type.size() > 29) return Err{"Unknown effect type: " + std::string(type)};
  const EffectFamily* family = find_family(type);
  if (family && family->rule != MemberRule::OwnRow) return member_row(*family, parameters);
  if (const EffectEntry* entry = find_effect("", type)) return entry;
  return Err{"Unknown effect type: " + std::string(type)};
}

std::string_view effective_effect_type(std::string_view type, const json::Value& parameters) {
  const EffectFamily* family = find_family(type);
  if (!family || family->rule == MemberRule::ProceduralMode) return type;
  const std::string* member = text_at(parameters, "effectType");
  if (!member) return type;
  const std::string* map_source = text_at(parameters, "mapSource");
  if ((type == "texture" || type == "distortion") && *member == "texture_displacement" && map_source &&
      *map_source == "drops")
    return "drops";
  return *member;
}

bool effect_resident_eligible(std::string_view type, const json::Value& parameters) {
  auto entry = resolve_effect(type, parameters);
  return entry.ok() && (*entry)->resident && (*entry)->resident(parameters);
}

std::string not_built_error(const EffectEntry& e) {
  const std::string name = e.family.empty() ? std::string(e.id)
                           : e.id.empty()   ? std::string(e.family)
                                            : std::string(e.family) + "." + std::string(e.id);
  return "effect " + name + " is not available in this build yet";
}

}  // namespace qv::effects
