/*
 * Decides from an effect's type and parameters alone whether it can be accepted for the resident
 * path by name. Types in the direct list pass at once, five family types are judged by the member
 * named in "effectType", and "generative" by its mode or pattern. Names are compared exactly, and
 * missing or wrongly typed parameters lead to a refusal, except where a check treats an absent
 * value as harmless. No state is kept, so the answer depends on the arguments alone.
 */
#include "render/resident_eligibility.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "render/stack_temporal.hpp"

namespace qv {

namespace {

using Names = std::span<const std::string_view>;

// Matched against the effect type itself, with no look at the parameters. "glow" here is separate
// from the surface member of the same name.
constexpr std::string_view kAlwaysDirect[] = {
    "lut", "crop", "text", "glow", "shape", "brush", "screens", "particle", "translate", "slit_scan", "modulation",
    "layer_style", "gradient_map", "morphogenesis", "pixel_stretch", "reaction_fusion", "anisotropic_kuwahara",
    "temporal_data_mosh", "temporal_rgb_delay", "temporal_slit_scan", "temporal_pixel_sort", "temporal_difference",
    "temporal_frame_echo", "temporal_time_shear", "temporal_pixel_smear", "temporal_motion_trails",
    "temporal_feedback_warp", "temporal_long_exposure", "temporal_freeze_holdout", "temporal_phosphor_persistence"};

// Members of the "texture" family. "dither" is left out because its answer depends on the method
// and bleed; listing it would skip that check.
constexpr std::string_view kAlwaysTexture[] = {"ascii",     "mosaic",    "stipple",    "halftone",
                                               "risograph", "ink_bleed", "pixel_art",  "data_mask",
                                               "shape_grid", "cross_hatching", "sixteen_bit_grid"};

// Members of the "surface" family. "motion_trails" is handled in member_eligible, since it is
// refused when its parameters request temporal frames.
constexpr std::string_view kAlwaysSurface[] = {
    "wax",          "glow",           "bokeh",          "bloom",           "sparkle",         "vignette",
    "halation",     "paper_rip",      "film_grain",     "spot_light",      "lens_flare",      "shatter_3d",
    "long_shadow",  "cracked_ice",    "broken_glass",   "plastic_wrap",    "liquid_chrome",   "frosted_glass",
    "caustic_glass", "crystal_facets", "diffusion_glow", "light_elevation", "neon_tube_bloom", "scratched_glass",
    "holographic_foil", "anamorphic_flare", "topographic_relief"};

// Members of the "distortion" family. "rgb_shift" also stands in the data corruption list; each
// family searches its own list, so a change to one entry does not affect the other.
constexpr std::string_view kAlwaysDistortion[] = {
    "wave",          "smear",          "bulge",          "swirl",          "pinch",          "twirl",
    "ripple",        "droste",         "shatter",        "fisheye",        "liquify",        "rgb_shift",
    "bloom_mosh",    "block_mosh",     "flow_field",     "refraction",     "distortion",     "mirror_tile",
    "glass_tiles",   "heat_mirage",    "tiny_planet",    "puppet_warp",    "reeded_glass",   "kaleidoscope",
    "liquid_glass",  "phoenix_flow",   "spectral_tear",  "dimension_lens", "starburst_warp", "spectral_smear",
    "cells_displacement", "directional_stretch", "chromatic_aberration", "prismatic_refraction"};

// Members of the "data_corruption" family. "pixelate" is missing because its sample setting
// decides.
constexpr std::string_view kAlwaysDataCorruption[] = {
    "noise",       "teletext",     "rgb_shift",    "bit_crush",     "bit_plane",      "data_mosh",        "hsv_desync",
    "block_sort",  "byte_stride",  "broken_scan",  "sample_hold",   "channel_swap",   "chroma_crush",     "glitch_blocks",
    "wavelet_smear", "dc_block_shift", "posterize_glitch", "spectral_barcode", "recursive_feedback"};

// Values of "patternType", in the exact case the parameters use: "whiteNoise" matches and
// "whitenoise" does not.
constexpr std::string_view kGenerativePatterns[] = {"perlin", "plasma", "worley", "voronoi",
                                                    "checker", "gradient", "whiteNoise"};

bool listed(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// A key's value when the parameters are an object; a value is text only as a JSON string.
const json::Value* member(const json::Value& parameters, std::string_view key) {
  return parameters.is_object() ? parameters.find(key) : nullptr;
}
const std::string* text_at(const json::Value& parameters, std::string_view key) {
  // Null covers both an absent key and a value that is not a string, so callers need one test for
  // the two.
  const json::Value* v = member(parameters, key);
  return v ? v->as_string() : nullptr;
}
bool text_is(const json::Value& parameters, std::string_view key, Names allowed) {
  const std::string* text = text_at(parameters, key);
  return text && listed(allowed, *text);
}

// "ordered" passes whatever the bleed is. "modulated_diffuse" passes with bleed 0 or none and
// fails with 0.5. A missing method, or one in neither list, fails.
bool dither_eligible(const json::Value& parameters) {
  static constexpr std::string_view kMethods[] = {"none", "random", "ordered", "procedural"};
  if (text_is(parameters, "method", kMethods)) return true;
  static constexpr std::string_view kModulated[] = {"modulated_diffuse"};
  if (!text_is(parameters, "method", kModulated)) return false;
  // Error-diffused bleed has no GPU form; a bleed that is no positive number is none.
  const json::Value* bleed = member(parameters, "bleed");
  // Empty both when the key is absent and when as_f64 yields no number, and either counts as no
  // bleed.
  const auto amount = bleed ? bleed->as_f64() : std::nullopt;
  return !amount || *amount <= 0;
}

// Judges one member of a family. Without a text "effectType" there is no member to look up, so the
// answer is no.
bool member_eligible(std::string_view family, const json::Value& parameters) {
  const std::string* name = text_at(parameters, "effectType");
  if (!name) return false;
  if (family == "matte") return *name == "luma_key" || *name == "color_key";
  if (family == "texture") return listed(kAlwaysTexture, *name) || (*name == "dither" && dither_eligible(parameters));
  if (family == "surface")
    return listed(kAlwaysSurface, *name) || (*name == "motion_trails" && !params_request_temporal_frames(parameters));
  if (family == "distortion") return listed(kAlwaysDistortion, *name);
  if (family == "data_corruption") {
    const std::string* sample = text_at(parameters, "sample");
    // A missing sample is accepted and just "median" is refused. The sample matters for "pixelate"
    // alone: "noise" passes even with "median".
    return listed(kAlwaysDataCorruption, *name) || (*name == "pixelate" && !(sample && *sample == "median"));
  }
  // A family added to the caller's condition needs its own branch above, or its members all end
  // here as ineligible.
  return false;
}

}  // namespace

bool effect_type_resident_eligible(std::string_view type, const json::Value& parameters) {
  if (listed(kAlwaysDirect, type)) return true;
  // These types never reach the checks below: the member's answer is final, even when it is no.
  if (type == "matte" || type == "texture" || type == "surface" || type == "distortion" || type == "data_corruption")
    return member_eligible(type, parameters);
  if (type == "generative") {
    const std::string* mode = text_at(parameters, "mode");
    // Procedural mode passes before the pattern is looked at. With another mode or none, a listed
    // pattern such as "worley" is still enough.
    if (mode && *mode == "procedural") return true;
    return text_is(parameters, "patternType", kGenerativePatterns);
  }
  // "filter", "pixel_sort", "sonification", "three_d_augment", "image_correction",
  // "reaction_diffusion" and the texture-displacement members decide on their full records.
  return false;
}

}  // namespace qv
