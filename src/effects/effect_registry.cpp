/*
 * Holds a table of effects that is fixed at compile time and works out which row a stack item
 * means from its type name and JSON parameters. A type listed in kFamilies may pick its row
 * through a member named in the parameters, while other types match a row whose family is empty.
 * Each row search ends in find_effect, which goes through kByKey, an index sorted by the compiler.
 * Nothing here changes at run time, so calls need no set-up or order, and returned row pointers
 * and spans stay valid for the whole program. A failed search is null from find_effect and an Err
 * with a message from resolve_effect.
 */
#include "effects/effect_registry.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <tuple>

#include "effects/brush/brush.hpp"
#include "effects/colour/color_replace.hpp"
#include "effects/colour/gradient_map.hpp"
#include "effects/colour/image_correction/gpu_params.hpp"
#include "effects/colour/image_correction/image_correction.hpp"
#include "effects/colour/lut.hpp"
#include "effects/colour/vignette.hpp"
#include "effects/data_corruption/bit_crush.hpp"
#include "effects/data_corruption/bit_plane.hpp"
#include "effects/data_corruption/block_sort.hpp"
#include "effects/data_corruption/broken_scan.hpp"
#include "effects/data_corruption/byte_stride.hpp"
#include "effects/data_corruption/channel_swap.hpp"
#include "effects/data_corruption/chroma_crush.hpp"
#include "effects/data_corruption/compression_artifact.hpp"
#include "effects/data_corruption/data_mosh.hpp"
#include "effects/data_corruption/dc_block_shift.hpp"
#include "effects/data_corruption/glitch_blocks.hpp"
#include "effects/data_corruption/hsv_desync.hpp"
#include "effects/data_corruption/noise.hpp"
#include "effects/data_corruption/pixelate.hpp"
#include "effects/data_corruption/posterize_glitch.hpp"
#include "effects/data_corruption/recursive_feedback.hpp"
#include "effects/data_corruption/rgb_shift.hpp"
#include "effects/data_corruption/sample_hold.hpp"
#include "effects/data_corruption/spectral_barcode.hpp"
#include "effects/data_corruption/teletext.hpp"
#include "effects/data_corruption/wavelet_smear.hpp"
#include "effects/displacement/texture_displacement.hpp"
#include "effects/distortion/block_mosh.hpp"
#include "effects/distortion/bloom_mosh.hpp"
#include "effects/distortion/cells_displacement.hpp"
#include "effects/distortion/chromatic_aberration.hpp"
#include "effects/distortion/datamosh.hpp"
#include "effects/distortion/directional_stretch.hpp"
#include "effects/distortion/distortion.hpp"
#include "effects/distortion/droste.hpp"
#include "effects/distortion/glass_tiles.hpp"
#include "effects/distortion/liquify.hpp"
#include "effects/distortion/mirror_tile.hpp"
#include "effects/distortion/puppet_warp.hpp"
#include "effects/distortion/reeded_glass.hpp"
#include "effects/distortion/refraction.hpp"
#include "effects/distortion/shatter.hpp"
#include "effects/distortion/tiny_planet.hpp"
#include "effects/effect_row.hpp"
#include "effects/filter/airbrush.hpp"
#include "effects/filter/anisotropic_kuwahara.hpp"
#include "effects/filter/filter.hpp"
#include "effects/filter/filter_effect.hpp"
#include "effects/filter/toon.hpp"
#include "effects/filter/triangulation.hpp"
#include "effects/filter/watercolor.hpp"
#include "effects/filter/wireframe.hpp"
#include "effects/genai/ai_edit.hpp"
#include "effects/genai/ai_result_render.hpp"
#include "effects/genai/ai_outpaint.hpp"
#include "effects/generative/procedural_texture.hpp"
#include "effects/generative/texture.hpp"
#include "effects/generative/texture_generator.hpp"
#include "effects/glitch/fft_eq.hpp"
#include "effects/glitch/modulation.hpp"
#include "effects/glitch/pixel_stretch.hpp"
#include "effects/glitch/slit_scan.hpp"
#include "effects/glitch/sonification.hpp"
#include "effects/glitch/sonification_gpu.hpp"
#include "effects/layer_style/layer_style.hpp"
#include "effects/organic/morphogenesis.hpp"
#include "effects/organic/reaction_diffusion.hpp"
#include "effects/organic/reaction_fusion.hpp"
#include "effects/organic/reaction_fusion_render.hpp"
#include "effects/organic/reaction_simulation.hpp"
#include "effects/particle/particle.hpp"
#include "effects/particle/pixel_scatter.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
#include "effects/pixel_sort/resident_lane.hpp"
#include "effects/pixel_sort/temporal_pixel_sort.hpp"
#include "effects/plan_shapes.hpp"
#include "effects/primitive/image_layer.hpp"
#include "effects/primitive/shape.hpp"
#include "effects/primitive/text.hpp"
#include "effects/resident_conditions.hpp"
#include "effects/screens/screens.hpp"
#include "effects/select_mask/matte.hpp"
#include "effects/select_mask/select.hpp"
#include "effects/select_mask/smart_mask.hpp"
#include "effects/surface/bloom.hpp"
#include "effects/surface/bokeh.hpp"
#include "effects/surface/broken_glass.hpp"
#include "effects/surface/cracked_ice.hpp"
#include "effects/surface/diffusion_glow.hpp"
#include "effects/surface/film_grain.hpp"
#include "effects/surface/glass_surface.hpp"
#include "effects/surface/glow.hpp"
#include "effects/surface/halation.hpp"
#include "effects/surface/lens_flare.hpp"
#include "effects/surface/light_elevation.hpp"
#include "effects/surface/long_shadow.hpp"
#include "effects/surface/material_fx.hpp"
#include "effects/surface/motion_trails.hpp"
#include "effects/surface/optics.hpp"
#include "effects/surface/paper_rip.hpp"
#include "effects/surface/plastic_wrap.hpp"
#include "effects/surface/scratched_glass.hpp"
#include "effects/surface/shatter_3d.hpp"
#include "effects/surface/sparkle.hpp"
#include "effects/surface/spot_light.hpp"
#include "effects/surface/wax.hpp"
#include "effects/temporal/temporal_data_mosh.hpp"
#include "effects/temporal/temporal_difference.hpp"
#include "effects/temporal/temporal_feedback_warp.hpp"
#include "effects/temporal/temporal_frame_echo.hpp"
#include "effects/temporal/temporal_freeze_holdout.hpp"
#include "effects/temporal/temporal_long_exposure.hpp"
#include "effects/temporal/temporal_motion_trails.hpp"
#include "effects/temporal/temporal_phosphor_persistence.hpp"
#include "effects/temporal/temporal_pixel_smear.hpp"
#include "effects/temporal/temporal_rgb_delay.hpp"
#include "effects/temporal/temporal_slit_scan.hpp"
#include "effects/temporal/temporal_time_shear.hpp"
#include "effects/texture/pixel_art.hpp"
#include "effects/texture/sixteen_bit_grid.hpp"
#include "effects/texture_print/ascii.hpp"
#include "effects/texture_print/cross_hatching.hpp"
#include "effects/texture_print/data_mask.hpp"
#include "effects/texture_print/dither.hpp"
#include "effects/texture_print/dither_gpu.hpp"
#include "effects/texture_print/halftone.hpp"
#include "effects/texture_print/ink_bleed.hpp"
#include "effects/texture_print/mosaic.hpp"
#include "effects/texture_print/risograph.hpp"
#include "effects/texture_print/shape_grid.hpp"
#include "effects/texture_print/stipple.hpp"
#include "effects/transform/crop.hpp"
#include "effects/transform/resolution.hpp"
#include "effects/transform/three_d_augment.hpp"
#include "effects/transform/translate.hpp"

namespace qv::effects {

namespace {

// The rule tells member_row how to pick a row. The title goes only into its message for a Named
// family without an effectType, so the other rules leave it out. An OwnRow type resolves just as
// an unlisted type would, through the row with an empty family, but listing it still has an
// effect: effective_effect_type then reports its effectType. A new family needs an entry here as
// well as rows spelled with the same family name, otherwise resolve_effect cannot reach those
// rows.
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

// The four members of the texture displacement record: one entry, one set-up.
constexpr auto texture_displacement_row(std::string_view id) {
  // The resident predicate is set here because all four ids share it, while a plan is left to the
  // single row: only texture_displacement chains one on, for its drops case. A change to this
  // chain reaches all four rows at once.
  return effect<&texture_displacement_parameters_from_value>(id, "distortion", "texture displacement")
      .cpu<&run_texture_displacement_effect>()
      .per_pixel<&texture_displacement_per_pixel_params>()
      .resident(&texture_displacement_resident);
}

// The distortion family's members: one record, one kernel, the member naming the mode.
constexpr auto distortion_row(std::string_view id) {
  // Neither a plan nor residency is set here, because the plan differs between members: wave takes
  // kTransform, liquid_glass takes kLens and kaleidoscope takes none. Each row built from this
  // helper therefore adds its own resident call, and a new one has to do the same to match them.
  // Members of the family with a parameter record of their own, such as droste, are written out in
  // full instead.
  return effect<&distortion_member_parameters_from_value>(id, "distortion", "distortion")
      .cpu<&run_distortion_effect>()
      .per_pixel<&distortion_per_pixel_setup>();
}

// Every effect that stack items may name, built or not, with the name its parameter errors
// use: a known effect that is not built yet is told apart from an unknown one, and its texts
// are settled before its arm exists. Only the rows with a CPU entry render. A family row with
// an empty id stands for any other member ("filter" runs its convolution record for those,
// "generative" its texture record unless "mode" is "procedural"). The glass-surface members have
// no record of their own: their plan's route reads the parameters.
constexpr EffectEntry kEntries[] = {
    effect<&lut_parameters_from_value>("lut", "", "LUT").cpu<&run_lut_effect>().kernel<&record_lut_kernel>().resident(),
    effect<&glow_parameters_from_value>("glow", "", "glow")
        .cpu<&run_glow_effect>()
        .kernel<&record_glow_kernel>()
        .plan(plans::kGlow)
        .resident(),
    effect<&text_parameters_from_value>("text", "", "text effect")
        .cpu<&run_text_effect>()
        .kernel<&record_text_kernel>()
        .resident(),
    effect<&crop_parameters_from_value>("crop", "", "crop effect")
        .cpu<&run_crop_effect>()
        .kernel<&record_crop_kernel>()
        .resident_message_name("crop")
        .resident(),
    effect<&matte_parameters_from_value>("matte", "", "matte")
        .cpu<&run_matte_effect>()
        .kernel<&record_matte_kernel>()
        .resident(&matte_resident),
    effect<&image_parameters_from_value>("image", "", "image effect").cpu<&image_cpu>(),
    effect<&brush_parameters_from_value>("brush", "", "brush")
        .cpu<&run_brush_effect>()
        .kernel<&record_brush_kernel>()
        .resident(),
    effect<&shape_parameters_from_value>("shape", "", "shape")
        .cpu<&run_shape_effect>()
        .kernel<&record_shape_kernel>()
        .resident(),
    effect<&fft_eq_parameters_from_value>("fft_eq", "", "FFT EQ")
        .cpu<&run_fft_eq_effect>()
        .kernel<&record_fft_eq_kernel>()
        .resident(),
    effect<&select_parameters_from_value>("select", "", "select").cpu<&apply_select_effect>(),
    effect<&ai_edit_parameters_from_value>("ai_edit", "", "AI edit").cpu<&ai_edit_cpu>(),
    effect<&screens_parameters_from_value>("screens", "", "screens")
        .cpu<&run_screens_effect>()
        .kernel<&record_screens_kernel>()
        .resident(),
    effect<&particle_parameters_from_value>("particle", "", "particle")
        .cpu<&run_pixel_scatter_effect>()
        .kernel<&record_pixel_scatter_kernel>()
        .resident(),
    effect<&image_parameters_from_value>("ai_image", "", "AI media").cpu<&image_cpu>(),
    effect<&image_parameters_from_value>("ai_video", "", "AI media").cpu<&image_cpu>(),
    effect<&slit_scan_parameters_from_value>("slit_scan", "", "slit-scan")
        .cpu<&run_slit_scan_effect>()
        .per_pixel<&slit_scan_per_pixel_setup>()
        .resident(),
    effect<&translate_parameters_from_value>("translate", "", "translate")
        .cpu<&run_translate_effect>()
        .kernel<&record_translate_kernel>()
        .resident(),
    effect<&resolution_parameters_from_value>("resolution", "", "resolution").cpu<&run_resolution_effect>(),
    effect<&pixel_sort_parameters_from_value>("pixel_sort", "", "pixel sort")
        .cpu<&run_pixel_sort_effect>()
        .kernel<&record_pixel_sort_kernel>()
        .resident(&pixel_sort_resident_eligible),
    effect<&procedural_texture_parameters_from_value>("procedural", "generative", "procedural texture")
        .cpu<&run_procedural_texture_effect>()
        .kernel<&record_procedural_texture_kernel>()
        .resident(),
    effect<&generative_texture_parameters_from_value>("", "generative", "texture")
        .cpu<&run_texture_generator_effect>()
        .kernel<&record_texture_generator_kernel>()
        .resident(&generative_pattern_resident),
    // The noise effect is a type of its own as well as a member of two families; one implementation.
    effect<&noise_parameters_from_value>("noise", "", "noise")
        .cpu<&run_noise_effect>()
        .per_pixel<&noise_per_pixel_params>()
        .resident(),
    effect<&smart_mask_parameters_from_value>("smart_mask", "", "Smart Mask").cpu<&run_smart_mask_effect>(),
    effect<&modulation_parameters_from_value>("modulation", "", "modulation")
        .cpu<&run_modulation_effect>()
        .kernel<&record_modulation_kernel>()
        .resident(),
    effect<&ai_outpaint_parameters_from_value>("ai_outpaint", "", "AI outpaint").cpu<&ai_outpaint_cpu>(),
    effect<&layer_style_parameters_from_value>("layer_style", "", "layer style")
        .cpu<&run_layer_style_effect>()
        .kernel<&record_layer_style_kernel>()
        .plan(plans::kShadow, "drop_shadow")
        .resident(),
    effect<&sonification_parameters_from_value>("sonification", "", "sonification")
        .cpu<&run_sonification_effect>()
        .kernel<&record_sonification_kernel>()
        .resident(&sonification_resident),
    effect<&gradient_map_parameters_from_value>("gradient_map", "", "gradient map")
        .cpu<&run_gradient_map_effect>()
        .kernel<&record_gradient_map_kernel>()
        .resident(),
    effect<&morphogenesis_parameters_from_value>("morphogenesis", "", "morphogenesis")
        .cpu<&run_morphogenesis_effect>()
        .kernel<&record_morphogenesis_kernel>()
        .resident(),
    effect<&pixel_stretch_parameters_from_value>("pixel_stretch", "", "pixel stretch")
        .cpu<&run_pixel_stretch_effect>()
        .kernel<&record_pixel_stretch_kernel>()
        .plan(plans::kTransform)
        .resident(),
    effect<&reaction_fusion_parameters_from_value>("reaction_fusion", "", "Flow")
        .cpu<&run_reaction_fusion_effect>()
        .kernel<&record_reaction_fusion_kernel>()
        .resident(),
    effect<&three_d_augment_parameters_from_value>("three_d_augment", "", "3D augment")
        .cpu<&run_three_d_augment_cpu>()
        .kernel<&encode_three_d_augment_resident>()
        .resident(&three_d_augment_resident),
    effect<&image_correction_parameters_from_value>("image_correction", "", "image correction")
        .cpu<&run_image_correction_effect>()
        .kernel<&record_image_correction_kernel>()
        .resident(),
    effect<&reaction_diffusion_parameters_from_value>("reaction_diffusion", "", "reaction diffusion")
        .cpu<&run_reaction_diffusion_effect>()
        .kernel<&record_reaction_diffusion_kernel>()
        .resident(&reaction_diffusion_resident)
        .resident_message_name("reaction-diffusion"),
    effect<&temporal_data_mosh_parameters_from_value>("temporal_data_mosh", "", "temporal data mosh")
        .cpu<&run_temporal_data_mosh_effect>()
        .resident(),
    effect<&temporal_rgb_delay_parameters_from_value>("temporal_rgb_delay", "", "temporal rgb delay")
        .cpu<&run_temporal_rgb_delay_effect>()
        .resident(),
    effect<&temporal_slit_scan_parameters_from_value>("temporal_slit_scan", "", "temporal slit scan")
        .cpu<&run_temporal_slit_scan_effect>()
        .resident(),
    effect<&temporal_difference_parameters_from_value>("temporal_difference", "", "temporal difference")
        .cpu<&run_temporal_difference_effect>()
        .resident(),
    effect<&temporal_pixel_sort_parameters_from_value>("temporal_pixel_sort", "", "temporal pixel sort")
        .cpu<&run_temporal_pixel_sort_effect>()
        .resident(),
    effect<&temporal_frame_echo_parameters_from_value>("temporal_frame_echo", "", "temporal frame echo")
        .cpu<&run_temporal_frame_echo_effect>()
        .resident(),
    effect<&temporal_time_shear_parameters_from_value>("temporal_time_shear", "", "temporal time shear")
        .cpu<&run_temporal_time_shear_effect>()
        .resident(),
    effect<&temporal_pixel_smear_parameters_from_value>("temporal_pixel_smear", "", "temporal pixel smear")
        .cpu<&run_temporal_pixel_smear_effect>()
        .resident(),
    effect<&anisotropic_kuwahara_parameters_from_value>("anisotropic_kuwahara", "", "anisotropic kuwahara")
        .cpu<&run_anisotropic_kuwahara_effect>()
        .kernel<&record_anisotropic_kuwahara_kernel>()
        .resident(),
    effect<&temporal_motion_trails_parameters_from_value>("temporal_motion_trails", "", "temporal motion trails")
        .cpu<&run_temporal_motion_trails_effect>()
        .resident(),
    effect<&temporal_feedback_warp_parameters_from_value>("temporal_feedback_warp", "", "temporal feedback warp")
        .cpu<&run_temporal_feedback_warp_effect>()
        .resident(),
    effect<&temporal_long_exposure_parameters_from_value>("temporal_long_exposure", "", "temporal long exposure")
        .cpu<&run_temporal_long_exposure_effect>()
        .resident(),
    effect<&temporal_freeze_holdout_parameters_from_value>("temporal_freeze_holdout", "", "temporal freeze/holdout")
        .cpu<&run_temporal_freeze_holdout_effect>()
        .resident(),
    effect<&temporal_phosphor_persistence_parameters_from_value>("temporal_phosphor_persistence", "",
                                                                 "temporal phosphor persistence")
        .cpu<&run_temporal_phosphor_persistence_effect>()
        .resident(),
    effect<&dither_parameters_from_value>("dither", "texture", "dither")
        .cpu<&apply_dither>()
        .kernel<&record_dither_kernel>()
        .resident(&dither_resident),
    effect<&mosaic_parameters_from_value>("mosaic", "texture", "mosaic")
        .cpu<&run_mosaic_effect>()
        .per_pixel<&mosaic_gpu_params>()
        .resident(),
    effect<&shape_grid_parameters_from_value>("shape_grid", "texture", "shape grid")
        .cpu<&run_shape_grid_effect>()
        .per_pixel<&shape_grid_per_pixel_params>()
        .resident(),
    effect<&halftone_parameters_from_value>("halftone", "texture", "halftone")
        .cpu<&run_halftone_effect>()
        .plan(plans::kMedia)
        .resident(),
    effect<&sixteen_bit_grid_parameters_from_value>("sixteen_bit_grid", "texture", "16-bit grid")
        .cpu<&run_sixteen_bit_grid_effect>()
        .per_pixel<&sixteen_bit_grid_per_pixel_params>()
        .resident(),
    effect<&ascii_parameters_from_value>("ascii", "texture", "ASCII").cpu<&run_ascii_effect>().resident(),
    effect<&risograph_parameters_from_value>("risograph", "texture", "risograph")
        .cpu<&run_risograph_effect>()
        .kernel<&record_risograph_kernel>()
        .plan(plans::kMedia)
        .resident(),
    effect<&ink_bleed_parameters_from_value>("ink_bleed", "texture", "ink bleed")
        .cpu<&run_ink_bleed_effect>()
        .resident(),
    effect<&pixel_art_parameters_from_value>("pixel_art", "texture", "pixel art")
        .cpu<&run_pixel_art_effect>()
        .resident(),
    effect<&data_mask_parameters_from_value>("data_mask", "texture", "data mask")
        .cpu<&run_data_mask_effect>()
        .per_pixel<&data_mask_per_pixel_params>()
        .resident(),
    effect<&stipple_parameters_from_value>("stipple", "texture", "stipple").cpu<&run_stipple_effect>().resident(),
    effect<&cross_hatching_parameters_from_value>("cross_hatching", "texture", "cross-hatching")
        .cpu<&run_cross_hatching_effect>()
        .resident(),
    effect<&toon_parameters_from_value>("toon", "filter", "toon")
        .cpu<&run_toon_gpu_lane>()
        .kernel<&record_toon_kernel>()
        .plan(plans::kMedia)
        .resident(),
    effect<&airbrush_parameters_from_value>("airbrush", "filter", "airbrush")
        .cpu<&run_airbrush_effect>()
        .kernel<&record_airbrush_kernel>()
        .resident(),
    effect<&wireframe_parameters_from_value>("wireframe", "filter", "wireframe").cpu<&run_wireframe_cpu>(),
    effect<&triangulation_parameters_from_value>("triangulation", "filter", "triangulation").cpu<&run_triangulation_cpu>(),
    effect<&color_replace_parameters_from_value>("color_replace", "filter", "color replace")
        .cpu<&run_color_replace>()
        .kernel<&record_color_replace_kernel>()
        .resident(&color_replace_resident),
    effect<&watercolor_parameters_from_value>("watercolor", "filter", "watercolor")
        .cpu<&run_watercolor_effect>()
        .kernel<&record_watercolor_kernel>()
        .plan(plans::kMedia)
        .resident(),
    effect<&photon_effect_params_from_value>("", "filter", "filter")
        .cpu<&run_convolution_effect>()
        .kernel<&record_filter_kernel>()
        .resident(&filter_resident),
    effect<&wax_parameters_from_value>("wax", "surface", "wax")
        .cpu<&run_wax_effect>()
        .kernel<&record_wax_kernel>()
        .plan(plans::kWax)
        .resident(),
    effect<&glow_parameters_from_value>("glow", "surface", "glow")
        .cpu<&run_glow_effect>()
        .kernel<&record_glow_kernel>()
        .plan(plans::kGlow)
        .resident(),
    effect<&optics_parameters_from_value>("bloom", "surface", "optics")
        .cpu<&run_bloom_effect>()
        .kernel<&record_bloom_kernel>()
        .plan(plans::kGlow)
        .resident(),
    effect<&bokeh_parameters_from_value>("bokeh", "surface", "bokeh")
        .cpu<&run_bokeh_effect>()
        .plan(plans::kBokeh)
        .resident(),
    effect<&sparkle_parameters_from_value>("sparkle", "surface", "sparkle").cpu<&apply_sparkle_effect>().resident(),
    effect<&optics_parameters_from_value>("halation", "surface", "optics")
        .cpu<&run_halation_effect>()
        .kernel<&record_halation_kernel>()
        .resident(),
    effect<&vignette_parameters_from_value>("vignette", "surface", "vignette")
        .cpu<&run_vignette_effect>()
        .kernel<&record_vignette_kernel>()
        .resident(),
    effect<&paper_rip_parameters_from_value>("paper_rip", "surface", "paper rip")
        .cpu<&run_paper_rip_effect>()
        .per_pixel<&paper_rip_per_pixel_params>()
        .resident(),
    effect<&optics_parameters_from_value>("lens_flare", "surface", "optics")
        .cpu<&run_lens_flare_effect>()
        .kernel<&record_lens_flare_kernel>()
        .resident(),
    effect<&film_grain_parameters_from_value>("film_grain", "surface", "film grain")
        .cpu<&run_film_grain_effect>()
        .per_pixel<&film_grain_per_pixel_params>()
        .resident(),
    effect<&spot_light_parameters_from_value>("spot_light", "surface", "spot light")
        .cpu<&run_spot_light_effect>()
        .per_pixel<&spot_light_per_pixel_params>()
        .resident(),
    effect<&shatter3d_parameters_from_value>("shatter_3d", "surface", "3D shatter")
        .cpu<&run_shatter_3d_effect>()
        .per_pixel<&shatter_3d_per_pixel_params>()
        .resident(),
    effect<&long_shadow_parameters_from_value>("long_shadow", "surface", "long shadow")
        .cpu<&run_long_shadow_effect>()
        .plan(plans::kShadow)
        .resident(),
    effect<&cracked_ice_parameters_from_value>("cracked_ice", "surface", "cracked ice")
        .cpu<&run_cracked_ice_effect>()
        .per_pixel<&cracked_ice_per_pixel_params>()
        .resident(),
    effect<&broken_glass_parameters_from_value>("broken_glass", "surface", "broken glass")
        .cpu<&run_broken_glass_effect>()
        .per_pixel<&broken_glass_per_pixel_params>()
        .resident(),
    effect<&plastic_wrap_parameters_from_value>("plastic_wrap", "surface", "plastic wrap")
        .cpu<&run_plastic_wrap_effect>()
        .per_pixel<&plastic_wrap_per_pixel_params>()
        .resident(),
    glass_surface_row("caustic_glass", plans::kHeight, &caustic_glass_keys),
    glass_surface_row("frosted_glass", plans::kTransmission, &frosted_glass_keys),
    effect<&material_fx_parameters_from_value>("liquid_chrome", "surface", "material FX")
        .cpu<&run_material_fx_effect>()
        .per_pixel<&material_fx_per_pixel_params>()
        .resident(),
    effect<&motion_trails_parameters_from_value>("motion_trails", "surface", "motion trails")
        .cpu<&run_motion_trails_effect>()
        .plan(plans::kGlow)
        .resident(&motion_trails_resident),
    effect<&optics_parameters_from_value>("diffusion_glow", "surface", "optics")
        .cpu<&run_diffusion_glow_effect>()
        .kernel<&record_diffusion_glow_kernel>()
        .plan(plans::kGlow)
        .resident(),
    glass_surface_row("crystal_facets", plans::kHeight, &crystal_facets_keys),
    effect<&light_elevation_parameters_from_value>("light_elevation", "surface", "light elevation")
        .cpu<&run_light_elevation_effect>()
        .per_pixel<&light_elevation_per_pixel_params>()
        .resident(),
    effect<&scratched_glass_parameters_from_value>("scratched_glass", "surface", "scratched glass")
        .cpu<&run_scratched_glass_effect>()
        .per_pixel<&scratched_glass_per_pixel_params>()
        .resident(),
    effect<&material_fx_parameters_from_value>("neon_tube_bloom", "surface", "material FX")
        .cpu<&run_material_fx_effect>()
        .per_pixel<&material_fx_per_pixel_params>()
        .resident(),
    effect<&optics_parameters_from_value>("anamorphic_flare", "surface", "optics")
        .cpu<&run_anamorphic_flare_effect>()
        .kernel<&record_anamorphic_flare_kernel>()
        .resident(),
    effect<&material_fx_parameters_from_value>("holographic_foil", "surface", "material FX")
        .cpu<&run_material_fx_effect>()
        .per_pixel<&material_fx_per_pixel_params>()
        .resident(),
    effect<&material_fx_parameters_from_value>("topographic_relief", "surface", "material FX")
        .cpu<&run_material_fx_effect>()
        .per_pixel<&material_fx_per_pixel_params>()
        .resident(),
    distortion_row("wave").plan(plans::kTransform).resident(),
    distortion_row("bulge").plan(plans::kTransform).resident(),
    distortion_row("swirl").plan(plans::kTransform).resident(),
    distortion_row("pinch").plan(plans::kTransform).resident(),
    distortion_row("twirl").plan(plans::kTransform).resident(),
    distortion_row("ripple").plan(plans::kTransform).resident(),
    distortion_row("fisheye").plan(plans::kTransform).resident(),
    distortion_row("distortion").resident(),
    distortion_row("heat_mirage")
        .plan(plans::kTransform)
        .resident(),
    distortion_row("kaleidoscope").resident(),
    distortion_row("liquid_glass").plan(plans::kLens).resident(),
    distortion_row("phoenix_flow").resident(),
    distortion_row("spectral_tear").resident(),
    distortion_row("dimension_lens")
        .plan(plans::kLens)
        .resident(),
    distortion_row("starburst_warp").resident(),
    distortion_row("spectral_smear").resident(),
    distortion_row("prismatic_refraction")
        .plan(plans::kPrism)
        .resident(),
    effect<&noise_parameters_from_value>("noise", "distortion", "noise")
        .cpu<&run_noise_effect>()
        .per_pixel<&noise_per_pixel_params>()
        .resident(),
    effect<&datamosh_parameters_from_value>("smear", "distortion", "datamosh")
        .cpu<&run_smear_effect>()
        .per_pixel<&smear_per_pixel_params>()
        .resident(),
    effect<&datamosh_parameters_from_value>("flow_field", "distortion", "datamosh")
        .cpu<&run_flow_field_effect>()
        .per_pixel<&flow_field_per_pixel_params>()
        .resident(),
    effect<&droste_parameters_from_value>("droste", "distortion", "droste")
        .cpu<&run_droste_effect>()
        .per_pixel<&droste_per_pixel_params>()
        .resident(),
    effect<&shatter_parameters_from_value>("shatter", "distortion", "shatter")
        .cpu<&run_shatter_effect>()
        .per_pixel<&shatter_per_pixel_params>()
        .resident(),
    effect<&liquify_parameters_from_value>("liquify", "distortion", "liquify")
        .cpu<&apply_liquify_effect>()
        .kernel<&record_liquify_kernel>()
        .resident(),
    effect<&rgb_shift_parameters_from_value>("rgb_shift", "distortion", "RGB shift")
        .cpu<&run_rgb_shift_effect>()
        .per_pixel<&rgb_shift_per_pixel_params>()
        .resident(),
    effect<&bloom_mosh_parameters_from_value>("bloom_mosh", "distortion", "bloom mosh")
        .cpu<&run_bloom_mosh_effect>()
        .kernel<&record_bloom_mosh_kernel>()
        .resident(),
    effect<&block_mosh_parameters_from_value>("block_mosh", "distortion", "block mosh")
        .cpu<&run_block_mosh_effect>()
        .kernel<&record_block_mosh_kernel>()
        .resident(),
    effect<&refraction_parameters_from_value>("refraction", "distortion", "refraction")
        .cpu<&apply_refraction_effect>()
        .kernel<&record_refraction_kernel>()
        .resident(),
    effect<&mirror_tile_parameters_from_value>("mirror_tile", "distortion", "mirror tile")
        .cpu<&run_mirror_tile_effect>()
        .per_pixel<&mirror_tile_per_pixel_params>()
        .resident(),
    effect<&glass_tiles_parameters_from_value>("glass_tiles", "distortion", "glass tiles")
        .cpu<&run_glass_tiles_effect>()
        .per_pixel<&glass_tiles_per_pixel_params>()
        .resident(),
    effect<&tiny_planet_parameters_from_value>("tiny_planet", "distortion", "tiny planet")
        .cpu<&run_tiny_planet_effect>()
        .per_pixel<&tiny_planet_per_pixel_params>()
        .resident(),
    texture_displacement_row("liquid_flow"),
    texture_displacement_row("viscous_ribbons"),
    texture_displacement_row("caustic_ripples"),
    texture_displacement_row("texture_displacement").plan(plans::kHeight, "drops"),
    effect<&puppet_warp_parameters_from_value>("puppet_warp", "distortion", "puppet warp")
        .cpu<&apply_puppet_warp_effect>()
        .kernel<&record_puppet_warp_kernel>()
        .resident(),
    effect<&reeded_glass_parameters_from_value>("reeded_glass", "distortion", "reeded glass")
        .cpu<&run_reeded_glass_effect>()
        .per_pixel<&reeded_glass_per_pixel_params>()
        .resident(),
    effect<&cells_displacement_parameters_from_value>("cells_displacement", "distortion", "cells displacement")
        .cpu<&run_cells_displacement_effect>()
        .per_pixel<&cells_displacement_per_pixel_params>()
        .resident(),
    effect<&directional_stretch_parameters_from_value>("directional_stretch", "distortion", "directional stretch")
        .cpu<&run_directional_stretch_effect>()
        .kernel<&record_directional_stretch_kernel>()
        .resident(),
    effect<&chromatic_aberration_parameters_from_value>("chromatic_aberration", "distortion", "chromatic aberration")
        .cpu<&run_chromatic_aberration_effect>()
        .per_pixel<&chromatic_aberration_per_pixel_params>()
        .plan(plans::kSpectral)
        .resident(),
    effect<&noise_parameters_from_value>("noise", "data_corruption", "noise")
        .cpu<&run_noise_effect>()
        .per_pixel<&noise_per_pixel_params>()
        .resident(),
    effect<&teletext_parameters_from_value>("teletext", "data_corruption", "teletext")
        .cpu<&run_teletext_effect>()
        .per_pixel<&teletext_per_pixel_params>()
        .resident(),
    effect<&pixelate_parameters_from_value>("pixelate", "data_corruption", "pixelate")
        .cpu<&run_pixelate_effect>()
        .resident(&pixelate_resident),
    effect<&rgb_shift_parameters_from_value>("rgb_shift", "data_corruption", "RGB shift")
        .cpu<&run_rgb_shift_effect>()
        .per_pixel<&rgb_shift_per_pixel_params>()
        .resident(),
    effect<&bit_crush_parameters_from_value>("bit_crush", "data_corruption", "bit crush")
        .cpu<&run_bit_crush_effect>()
        .per_pixel<&bit_crush_per_pixel_params>()
        .resident(),
    effect<&bit_plane_parameters_from_value>("bit_plane", "data_corruption", "bit plane")
        .cpu<&run_bit_plane_effect>()
        .per_pixel<&bit_plane_per_pixel_params>()
        .resident(),
    effect<&data_mosh_parameters_from_value>("data_mosh", "data_corruption", "data mosh")
        .cpu<&run_data_mosh_effect>()
        .kernel<&record_data_mosh_kernel>()
        .resident(),
    effect<&hsv_desync_parameters_from_value>("hsv_desync", "data_corruption", "HSV desync")
        .cpu<&run_hsv_desync_effect>()
        .per_pixel<&hsv_desync_per_pixel_params>()
        .resident(),
    effect<&block_sort_parameters_from_value>("block_sort", "data_corruption", "block sort")
        .cpu<&run_block_sort_effect>()
        .kernel<&record_block_sort_kernel>()
        .resident(),
    effect<&byte_stride_parameters_from_value>("byte_stride", "data_corruption", "byte stride")
        .cpu<&run_byte_stride_effect>()
        .per_pixel<&byte_stride_per_pixel_params>()
        .resident(),
    effect<&broken_scan_parameters_from_value>("broken_scan", "data_corruption", "broken scan")
        .cpu<&run_broken_scan_effect>()
        .per_pixel<&broken_scan_per_pixel_params>()
        .resident(),
    effect<&sample_hold_parameters_from_value>("sample_hold", "data_corruption", "sample hold")
        .cpu<&run_sample_hold_effect>()
        .kernel<&record_sample_hold_kernel>()
        .resident(),
    effect<&compression_artifact_parameters_from_value>("compression", "data_corruption", "compression")
        .cpu<&apply_compression_artifacts>(),
    effect<&channel_swap_parameters_from_value>("channel_swap", "data_corruption", "channel swap")
        .cpu<&run_channel_swap_effect>()
        .per_pixel<&channel_swap_per_pixel_params>()
        .resident(),
    effect<&chroma_crush_parameters_from_value>("chroma_crush", "data_corruption", "chroma crush")
        .cpu<&run_chroma_crush_effect>()
        .per_pixel<&chroma_crush_per_pixel_params>()
        .resident(),
    effect<&glitch_blocks_parameters_from_value>("glitch_blocks", "data_corruption", "glitch blocks")
        .cpu<&run_glitch_blocks_effect>()
        .per_pixel<&glitch_blocks_per_pixel_params>()
        .resident(),
    effect<&wavelet_smear_parameters_from_value>("wavelet_smear", "data_corruption", "wavelet smear")
        .cpu<&run_wavelet_smear_effect>()
        .kernel<&record_wavelet_smear_kernel>()
        .resident(),
    effect<&dc_block_shift_parameters_from_value>("dc_block_shift", "data_corruption", "dc block shift")
        .cpu<&run_dc_block_shift_effect>()
        .kernel<&record_dc_block_shift_kernel>()
        .resident(),
    effect<&posterize_glitch_parameters_from_value>("posterize_glitch", "data_corruption", "posterize glitch")
        .cpu<&run_posterize_glitch_effect>()
        .per_pixel<&posterize_glitch_per_pixel_params>()
        .resident(),
    effect<&spectral_barcode_parameters_from_value>("spectral_barcode", "data_corruption", "spectral barcode")
        .cpu<&run_spectral_barcode_effect>()
        .per_pixel<&spectral_barcode_per_pixel_params>()
        .resident(),
    effect<&recursive_feedback_parameters_from_value>("recursive_feedback", "data_corruption", "recursive feedback")
        .cpu<&run_recursive_feedback_effect>()
        .kernel<&record_recursive_feedback_kernel>()
        .resident(),
};

// Lengths first: most comparisons of a lookup then end on a length, without reading bytes.
struct RowKey {
  // Both views borrow their text, from string literals for a table row and from the caller's
  // arguments for a wanted key, so a key must not outlive what it was made from. The two fields
  // identify a row only together: glow exists both with an empty family and under surface, and
  // these are different keys.
  std::string_view family, id;
  // The tuple compares from left to right: family length, id length, family text, id text. For
  // example lut as its own type gives (0, 3), filter.toon gives (6, 4) and surface.wax gives (7,
  // 3), so they sort in that order with no text read. Families of equal length interleave:
  // surface.glow (7, 4) comes before texture.ascii (7, 5), which comes before surface.halation (7,
  // 8). The rows of one family are therefore not a contiguous range of the index.
  constexpr auto tied() const { return std::tuple(family.size(), id.size(), family, id); }
  // The sort behind kByKey and the search in find_effect must both use this ordering. A search by
  // any other rule, plain alphabetical order for instance, would turn into the wrong half of the
  // index and miss rows that exist.
  constexpr bool operator<(const RowKey& o) const { return tied() < o.tied(); }
  // Agrees with the ordering: two keys are equal exactly when neither is less than the other.
  // find_effect relies on that when it confirms the row it landed on, and so does the duplicate
  // check below. The lengths need no separate test, because views of different length are never
  // equal.
  constexpr bool operator==(const RowKey& o) const { return family == o.family && id == o.id; }
};
// Makes the key on demand from the row's own views, so no second copy of the names has to be kept
// in step with the table. It is constexpr because the sort and the duplicate check run it during
// compilation.
constexpr RowKey key(const EffectEntry& e) { return {e.family, e.id}; }

// The rows' positions ordered by their keys, worked out while compiling: a lookup is a binary
// search, and the list above stays the one place rows are written, in any order.
constexpr auto kByKey = [] {
  // Storing positions instead of rows or pointers keeps the index at two bytes per row and leaves
  // kEntries untouched. The array takes its size from the table, so a new row is indexed without
  // any change here. Sixteen bits can number 65536 rows, positions 0 to 65535; a larger table
  // would need a wider type, here and in the comparator of find_effect.
  std::array<std::uint16_t, std::size(kEntries)> order{};
  // Fills in 0, 1, 2 and so on, so that the sort has every position exactly once to rearrange.
  // Without this pass all elements would stay 0 and every lookup would see only the first row of
  // the table.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
  // The comparator is handed positions but compares the rows they stand for. The first four rows,
  // lut, glow, text and crop at positions 0 to 3, show the result among themselves: lut comes
  // first with its three letters, the others tie on length four and fall back to the text, which
  // gives 0, 3, 1, 2. std::sort does not keep the order of equal elements, which does not matter
  // here because equal keys are rejected just below.
  std::sort(order.begin(), order.end(), [](auto a, auto b) { return key(kEntries[a]) < key(kEntries[b]); });
  return order;
}();
// Equal keys end up side by side after the sort, so one pass over neighbours finds every clash.
// Without this check a duplicate row would build, and a lookup would return one of the two while
// the other could never be found. Only the pair has to be unique: noise is allowed as a type of
// its own, under distortion and under data_corruption, because the family differs each time.
static_assert(std::adjacent_find(kByKey.begin(), kByKey.end(),
                                 [](auto a, auto b) { return key(kEntries[a]) == key(kEntries[b]); }) == kByKey.end(),
              "two rows share a family and an id");

// Gives the family entry for a type, or null if the type is not a family. Null is an ordinary
// answer and not an error: the callers take it to mean that the type stands for itself. The
// comparison is exact, including upper and lower case.
const EffectFamily* find_family(std::string_view type) {
  // A plain scan does for eight entries. Their ids are all different, so the order they are
  // written in has no influence on the result.
  for (const EffectFamily& f : kFamilies)
    if (f.id == type) return &f;
  // Being a member does not make a type a family: glow ends here although surface has a glow row,
  // and toon ends here although filter has one.
  return nullptr;
}

// The text a key holds when the parameters are an object; anything but a string is absent.
const std::string* text_at(const json::Value& parameters, std::string_view key) {
  // The object test has to come first, so that find is called only on an object. Parameters that
  // are null, a number or an array then give the same answer as an object without the key, and the
  // callers need no check of their own.
  const json::Value* member = parameters.is_object() ? parameters.find(key) : nullptr;
  // The result is a pointer to text that is not copied here, so parameters must stay alive and
  // unchanged while it is in use. An empty string still counts as present, and the difference
  // shows in member_row: for a Named family an empty effectType is an unknown sub-type, while an
  // absent one is reported as missing.
  return member ? member->as_string() : nullptr;
}

// Picks the row for a type that is a family, following the family's rule. A successful result
// always carries a non-null pointer: the branches that return a lookup unchecked ask for rows that
// exist in kEntries, and the others test the pointer first. effect_resident_eligible dereferences
// the result on the strength of that. OwnRow has no branch here and would be handled as Named, so
// resolve_effect must keep such families away from this function.
Result<const EffectEntry*> member_row(const EffectFamily& family, const json::Value& parameters) {
  const std::string_view type = family.id;
  // This rule is settled before effectType is read, because a generative item chooses by its mode
  // alone. An effectType in its parameters has no effect on the row.
  if (family.rule == MemberRule::ProceduralMode) {
    // A mode that is missing or is not a string gives null, which leads to the texture row below
    // instead of an error.
    const std::string* mode = text_at(parameters, "mode");
    // The null test must stand before the dereference. With mode set to "procedural" the result is
    // the generative.procedural row; any other text, "Procedural" with a capital included, gives
    // the generative row with the empty id. Neither lookup is checked, so renaming or removing one
    // of these two rows would turn a reported success into a null pointer that callers go on to
    // use.
    return find_effect(type, mode && *mode == "procedural" ? "procedural" : "");  // both rows exist
  }
  // The three remaining rules all read the same key and differ in what they make of a name that is
  // absent or has no row.
  const std::string* member = text_at(parameters, "effectType");
  // This rule cannot end in an error, since each path that finds no specific member falls back to
  // the family's row with the empty id.
  if (family.rule == MemberRule::CatchAll) {
    // Without a name the lookup is skipped and the fallback is used directly. For the filter
    // family, "toon" finds its own row, while "sharpen" has none and leaves entry null.
    const EffectEntry* entry = member ? find_effect(type, *member) : nullptr;
    // A misspelt member is not reported under this rule: "tooon" silently gets the convolution row
    // that also serves "sharpen". When a filter is given a row of its own, items that already use
    // its name move from the fallback to that row. The fallback row itself has to stay in the
    // table, because this lookup is returned without a check.
    return entry ? entry : find_effect(type, "");
  }
  // Unlike Named below, this rule has no separate message for a missing effectType, which is
  // reported as an unknown sub-mode with nothing after the colon.
  if (family.rule == MemberRule::SubMode) {
    // Turning an absent name into empty text lets the lookup and the message share one path. No
    // data_corruption row has an empty id, so the lookup fails as intended. Adding such a row
    // would make a missing effectType succeed while a misspelt one still failed, so it would not
    // act as a catch-all.
    const std::string sub = member ? *member : std::string();
    // The entry points into the static table and not into the local string, so it remains valid
    // after sub is destroyed on return.
    if (const EffectEntry* entry = find_effect(type, sub)) return entry;
    // For a data_corruption item with effectType "foo" the text reads "Unknown data_corruption
    // sub-mode: foo". The wording says sub-mode here and sub-type for Named families, so code that
    // matches on these messages has to know both.
    return Err{"Unknown " + std::string(type) + " sub-mode: " + sub};
  }
  // From here on the rule is Named. This test must precede the two dereferences below. It also
  // catches an effectType that is present but is a number or null, because text_at treats those as
  // absent. A distortion item then gets "Distortion effect missing effectType".
  if (!member) return Err{std::string(family.title) + " effect missing effectType"};
  // The search stays inside the family. "toon" has a row under filter, yet a texture item that
  // names it fails, and a distortion item that names "noise" gets the distortion row and not the
  // row of the noise type.
  if (const EffectEntry* entry = find_effect(type, *member)) return entry;
  // The message uses the family id and not its title, so it reads "Unknown surface sub-type: foo"
  // with a small letter, unlike the message for a missing name.
  return Err{"Unknown " + std::string(type) + " sub-type: " + *member};
}

}  // namespace

// The rows come in the order they are written, not in key order, and their places in the span are
// the positions that kByKey stores. A caller that lists them meets some ids more than once, such
// as glow and noise, and needs the family as well to tell them apart.
std::span<const EffectEntry> effect_registry() { return kEntries; }
// The span includes the OwnRow entries matte and layer_style, although no row in the table has
// either of them as its family. Looking for members by these family names finds nothing.
std::span<const EffectFamily> effect_families() { return kFamilies; }

// Finds the row for exactly this family and id, or returns null. There is no fallback at this
// level: the row with the empty id is returned only when the empty id is asked for, and it is
// member_row that decides when to ask. The same pair always gives the same pointer, so a caller
// may keep it or compare it with another.
const EffectEntry* find_effect(std::string_view family, std::string_view id) {
  // The key only views the two arguments, which is enough because it is not used beyond this call.
  const RowKey wanted{family, id};
  // Finds the first row whose key is not less than the wanted one. The comparator takes two
  // different types, a stored position first and the wanted key second, which is the argument
  // order lower_bound uses. Looking for filter.sharpen with key (6, 7) passes filter.toon at (6,
  // 4) and stops at filter.airbrush at (6, 8), the first filter id longer than six letters.
  const auto it = std::lower_bound(kByKey.begin(), kByKey.end(), wanted,
                                   [](std::uint16_t i, const auto& k) { return key(kEntries[i]) < k; });
  // The search gives a place even when there is no match, so both tests are needed, in this order.
  // The end test protects the dereference: the last row is data_corruption.recursive_feedback with
  // an id of 18 bytes, so a longer id in that family lands past the end. The equality test rejects
  // a neighbour, such as airbrush when sharpen was wanted.
  return it != kByKey.end() && key(kEntries[*it]) == wanted ? &kEntries[*it] : nullptr;
}

// Turns a stack item's type and parameters into its row, or into an error text that names what was
// not recognised. The length limits come from the table: lut has 3 bytes and
// temporal_phosphor_persistence has 29, so a longer or shorter type has to widen them or it will
// be refused in spite of having a row. They apply to the type alone, not to a member name in the
// parameters.
Result<const EffectEntry*> resolve_effect(std::string_view type, const json::Value& parameters) {
  // Types outside 3..29 bytes name no effect.
  if (type.size() < 3 || type.size() > 29) return Err{"Unknown effect type: " + std::string(type)};
  // Families are looked up before single rows, because names such as filter and texture have no
  // row with an empty family and can be resolved only through their members.
  const EffectFamily* family = find_family(type);
  // For an ordinary family the answer of member_row is final, errors included, with no second try
  // among the types of their own. An OwnRow family drops through to the next lookup, so matte
  // reaches its row with the empty family and any effectType it carries is not looked at here.
  if (family && family->rule != MemberRule::OwnRow) return member_row(*family, parameters);
  // The empty family limits this search to types in their own right. "glow" finds the top-level
  // glow row and not the one under surface, while "toon" as a type finds nothing, since it exists
  // only as a member of filter.
  if (const EffectEntry* entry = find_effect("", type)) return entry;
  // The text is the same as for a type refused by its length, so a caller sees one message for
  // both. A known effect that is not built does not end here: its row is returned like any other,
  // and not_built_error supplies the wording for that case.
  return Err{"Unknown effect type: " + std::string(type)};
}

// Reduces an item to one name: the member's name for most families, otherwise the type itself. It
// does not consult the row table and cannot fail, so the name may have no row: a filter with
// effectType "sharpen" gives "sharpen", although resolve_effect would return the catch-all row.
// The result is a view of the caller's type text, of a string held by parameters or of a literal,
// so the arguments must outlive it.
std::string_view effective_effect_type(std::string_view type, const json::Value& parameters) {
  const EffectFamily* family = find_family(type);
  // A type outside the families keeps its name even if its parameters hold an effectType. A
  // generative item also stays "generative" in both modes, in line with member_row, which ignores
  // effectType for that rule. OwnRow is not excluded, so a matte or layer_style item with an
  // effectType is reported under that name.
  if (!family || family->rule == MemberRule::ProceduralMode) return type;
  const std::string* member = text_at(parameters, "effectType");
  // A missing member is no error here, in contrast to member_row: a distortion item without an
  // effectType simply gives "distortion". The test also protects the dereferences further down.
  if (!member) return type;
  // This may be null, and the condition below checks it before reading the text. The key is read
  // for each item that gets this far but matters only for texture displacement.
  const std::string* map_source = text_at(parameters, "mapSource");
  // One member answers to a second name. A distortion item with effectType "texture_displacement"
  // and mapSource "drops" gives "drops", and with any other mapSource, or none, it gives
  // "texture_displacement". The string returned is a literal, so in this case the result does not
  // depend on the lifetime of parameters. There is no row with the id drops, so this name must not
  // be handed to find_effect in the hope of getting the row; resolve_effect works from the
  // original type and parameters.
  if ((type == "texture" || type == "distortion") && *member == "texture_displacement" && map_source &&
      *map_source == "drops")
    return "drops";
  // The view refers to the string that text_at found in parameters, not to a copy, so it must not
  // be used after parameters is changed or destroyed.
  return *member;
}

// Answers yes or no for one item, from the predicate of its own row. A type or member that cannot
// be resolved counts as not eligible and the error text is dropped, so a caller that wants the
// reason has to call resolve_effect itself.
bool effect_resident_eligible(std::string_view type, const json::Value& parameters) {
  // The row is resolved from the parameters and not from the type alone, because members of one
  // family can differ: dither has a predicate of its own, while other texture rows call resident
  // without one.
  auto entry = resolve_effect(type, parameters);
  // The order of the three tests matters. The result may be read only when it is ok, and the
  // predicate may be called only when the row has one. The pointer inside an ok result needs no
  // null test because resolve_effect never reports success with null. The predicate gets the full
  // parameters, so two items with the same row can get different answers.
  return entry.ok() && (*entry)->resident && (*entry)->resident(parameters);
}

// Only builds the text from the row's names. It does not look at whether the row has a CPU entry,
// so that decision lies with the caller.
std::string not_built_error(const EffectEntry& e) {
  // The family is tested first: a type of its own shows just its id, as in "lut". A family row
  // with an empty id shows just the family, as in "filter", which avoids a name that ends in a
  // dot. All others show both, so "surface.glow" stays distinct from the top-level "glow". Each
  // arm is converted to std::string so that they share one type and the result owns its text.
  const std::string name = e.family.empty() ? std::string(e.id)
                           : e.id.empty()   ? std::string(e.family)
                                            : std::string(e.family) + "." + std::string(e.id);
  return "effect " + name + " is not available in this build yet";
}

}  // namespace qv::effects
