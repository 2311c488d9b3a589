/*
 * Checks how an effect's type name and JSON parameters lead to a registry row, and what that row
 * yields: an image, an exact error text, a per-pixel set-up, or a yes or no on staying resident.
 * The dispatch tests send JSON text through parse and pixels from gradient into dispatch, which
 * wraps dispatch_effect_cpu. The registry tests skip that path and question the rows, the family
 * list and the lookup functions directly. The tests share no mutable state, so their order does
 * not matter.
 */
#include "effects/effect_registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv {
namespace {

// Takes the value without first asking whether parsing worked, so it is meant for literals that
// are well-formed JSON.
json::Value parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// Four bytes per pixel in a pattern that wraps at 256; neighbouring bytes differ, so an output
// shifted by a byte would show. Byte 37 is 37 * 7 + 37 / 5 = 259 + 7 = 266, stored as 10. Alpha
// follows the same pattern and is not opaque.
Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 7 + i / 5);
  return b;
}

// Width and height are passed beside the pixels and not derived from them, which lets FrameErrors
// hand over a buffer of the wrong size. No expectation here depends on the effect id.
Result<CpuEffectOutput> dispatch(std::string_view type, const json::Value& parameters, const Bytes& pixels,
                                 std::uint32_t w, std::uint32_t h) {
  CpuEffectCall call{
      .effect_type = type, .pixels = pixels, .width = w, .height = h, .parameters = parameters, .effect_id = "e"};
  return dispatch_effect_cpu(call);
}

TEST(DispatchEffectCpu, DataCorruptionBitPlaneRuns) {
  const Bytes in = gradient(4, 3);
  auto out =
      dispatch("data_corruption", parse(R"({"effectType":"bit_plane","bitPlaneMode":"invert","plane":0})"), in, 4, 3);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 3u);
  // Inverting plane 0 flips the lowest bit of a colour byte, which is what XOR with 1 does; the
  // fourth byte of each pixel is alpha and must come back unchanged. Byte 5 goes in as 35 + 1 = 36
  // and is expected as 37, while byte 7 is alpha and stays 50.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out->pixels[i], i % 4 == 3 ? in[i] : in[i] ^ 1);
}

// The whole text is compared, so rewording a message means changing its row. Names are matched by
// exact case: "Bit_Plane" and "Wave" are refused and echoed as given. An effectType that is not a
// string counts as absent, which gives the "missing effectType" texts, or nothing after the colon
// for data_corruption.
TEST(DispatchEffectCpu, FrameErrors) {
  const Bytes in = gradient(2, 2);
  struct Case {
    const char* type;
    const char* params;
    const char* error;
  } cases[] = {
      {"ab", "{}", "Unknown effect type: ab"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "{}", "Unknown effect type: abcdefghijklmnopqrstuvwxyzabcd"},
      {"not_an_effect_18ch", "{}", "Unknown effect type: not_an_effect_18ch"},
      {"bit_plane", "{}", "Unknown effect type: bit_plane"},  // reached only through its family
      {"data_corruption", "{}", "Unknown data_corruption sub-mode: "},
      {"data_corruption", R"({"effectType":7})", "Unknown data_corruption sub-mode: "},
      {"data_corruption", R"({"effectType":"Bit_Plane"})", "Unknown data_corruption sub-mode: Bit_Plane"},
      {"distortion", "{}", "Distortion effect missing effectType"},
      {"texture", R"({"effectType":3})", "Texture effect missing effectType"},
      {"surface", "[]", "Surface effect missing effectType"},
      {"surface", R"({"effectType":"frosted_glas"})", "Unknown surface sub-type: frosted_glas"},
      {"distortion", R"({"effectType":"Wave"})", "Unknown distortion sub-type: Wave"},
      {"texture", R"({"effectType":"bit_plane"})", "Unknown texture sub-type: bit_plane"},
      {"surface", R"({"effectType":"crystal_facet"})", "Unknown surface sub-type: crystal_facet"},
      {"morphogenesys", "{}", "Unknown effect type: morphogenesys"},  // once the unbuilt example; every row renders now
      {"wax", "{}", "Unknown effect type: wax"},                         // a surface member only
      // "filter" runs its convolution row for any other or no member.
      // A member with an arm of its own reads its own record.
      {"filter", R"({"effectType":"wireframe","antialias":"yes"})",
       "Invalid wireframe parameters: invalid type: string \"yes\", expected a boolean"},
      {"filter", R"({"effectType":"sobel","radius":2.5})",
       "Invalid filter parameters: invalid type: floating point `2.5`, expected i32"},
      {"filter", R"({"effectType":"halftone","sharpen":0.5})",
       "Invalid filter parameters: invalid type: floating point `0.5`, expected i32"},
      // Any mode but "procedural" is the texture generator, whose kind is the pattern type.
      {"generative", R"({"mode":3})", "Unknown texture sub-type: "},
      {"generative", R"({"mode":"Procedural","patternType":"Perlin"})", "Unknown texture sub-type: Perlin"},
      {"data_corruption", R"({"effectType":"bit_plane","plane":true})",
       "Invalid bit plane parameters: expected numeric value"},
  };
  for (const auto& c : cases) {
    auto out = dispatch(c.type, parse(c.params), in, 2, 2);
    // Fatal, because error() is read next and needs a failed result. It also ends the test, so
    // later rows go unchecked until this one holds.
    ASSERT_FALSE(out.ok()) << c.type << " " << c.params;
    EXPECT_EQ(out.error(), c.error) << c.type << " " << c.params;
  }
  // Here the names and the record are fine and the buffer is what fails: a 2 by 2 image needs 2 *
  // 2 * 4 = 16 bytes and gets 12. The message gives the actual count first.
  auto mismatch = dispatch("data_corruption", parse(R"({"effectType":"bit_plane"})"), Bytes(12), 2, 2);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Bit plane: image size mismatch (12 vs 16)");
}

// An effect not rendered yet still reads its record, so its failure texts hold already: each
// row names its effect by its own words, and a member shares its family's record where it has one.
TEST(DispatchEffectCpu, KnownEffectsReadTheirRecords) {
  const Bytes in = gradient(2, 2);
  // The image has the right size for 2 by 2, so the failures come from the parameters. Each row
  // holds one fault, which keeps the expected error unambiguous. Some numeric members answer a
  // string or null with "expected numeric value", while others, such as assetWidth, name the value
  // found and the type wanted.
  struct Case {
    const char* type;
    const char* params;
    const char* error;
  } cases[] = {
      {"text", "7", "Invalid text effect parameters: invalid type: integer `7`, expected struct TextParameters"},
      {"crop", R"({"canvasRotate":"cw45"})",
       "Invalid crop effect parameters: unknown variant `cw45`, expected one of `none`, `cw90`, `half180`, `ccw90`"},
      {"matte", "3", "Invalid matte parameters: invalid type: integer `3`, expected struct MatteParameters"},
      {"ai_edit", R"({"assetWidth":1.5})",
       "Invalid AI edit parameters: invalid type: floating point `1.5`, expected u32"},
      {"ai_image", R"({"sourceKind":"camera"})",
       "Invalid AI media parameters: unknown variant `camera`, expected one of `image`, `video`, `live`"},
      {"ai_video", "null", "Invalid AI media parameters: invalid type: null, expected struct ImageParameters"},
      {"resolution", R"({"width":"8"})", "Invalid resolution parameters: expected numeric value"},
      {"three_d_augment", R"("relief")",
       "Invalid 3D augment parameters: invalid type: string \"relief\", expected struct ThreeDAugmentParameters"},
      {"temporal_data_mosh", R"({"seed":"1"})", "Invalid temporal data mosh parameters: expected numeric value"},
      {"surface", R"({"effectType":"shatter_3d","seed":"x"})", "Invalid 3D shatter parameters: expected numeric value"},
      {"distortion", R"({"effectType":"glass_tiles","gapColor":[1,2,3]})",
       "Invalid glass tiles parameters: invalid length 3, expected an array of length 4"},
      {"distortion", R"({"effectType":"texture_displacement","channel":null})",
       "Invalid texture displacement parameters: invalid type: null, expected a string"},
      {"distortion", R"({"effectType":"liquid_flow","channel":null})",
       "Invalid texture displacement parameters: invalid type: null, expected a string"},
      {"distortion", R"({"effectType":"viscous_ribbons","channel":null})",
       "Invalid texture displacement parameters: invalid type: null, expected a string"},
      {"distortion", R"({"effectType":"caustic_ripples","channel":null})",
       "Invalid texture displacement parameters: invalid type: null, expected a string"},
      {"data_corruption", R"({"effectType":"block_sort","seed":null})",
       "Invalid block sort parameters: expected numeric value"},
      {"smart_mask", R"({"polarity":"Background"})",
       "Invalid Smart Mask parameters: unknown variant `Background`, expected `foreground` or `background`"},
      {"gradient_map", R"({"stops":{}})", "Invalid gradient map parameters: invalid type: map, expected a sequence"},
      {"pixel_stretch", R"({"corners":null})",
       "Invalid pixel stretch parameters: invalid type: null, expected a sequence"},
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"fixed":1}]})",
       "Invalid puppet warp parameters: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto out = dispatch(c.type, parse(c.params), in, 2, 2);
    ASSERT_FALSE(out.ok()) << c.type << " " << c.params;
    EXPECT_EQ(out.error(), c.error) << c.type << " " << c.params;
  }
}

TEST(EffectRegistry, NamesEveryKnownEffectOnceWithItsParameterErrorName) {
  // Starting j after i compares each pair of rows once. The key is family and id together, so one
  // id may stand under different families without failing.
  const auto rows = effects::effect_registry();
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      EXPECT_FALSE(rows[i].family == rows[j].family && rows[i].id == rows[j].id) << rows[i].family << "." << rows[i].id;
  struct Case {
    const char* family;
    const char* id;
    // The words between "Invalid" and "parameters" in a read error, as "filter" is in the
    // FrameErrors texts. They do not identify a row: smear and flow_field both use "datamosh",
    // while data_mosh has "data mosh" with a space.
    const char* message_name;
  };
  const Case cases[] = {
      {"", "reaction_fusion", "Flow"},
      {"distortion", "smear", "datamosh"},
      {"distortion", "flow_field", "datamosh"},
      {"data_corruption", "data_mosh", "data mosh"},
      {"surface", "bloom", "optics"},
      {"surface", "neon_tube_bloom", "material FX"},
      {"texture", "sixteen_bit_grid", "16-bit grid"},
      {"", "fft_eq", "FFT EQ"},
      {"filter", "", "filter"},
      {"generative", "procedural", "procedural texture"},
  };
  for (const auto& c : cases) {
    const auto* e = effects::find_effect(c.family, c.id);
    ASSERT_NE(e, nullptr) << c.family << "." << c.id;
    EXPECT_EQ(e->message_name, c.message_name) << c.id;
  }
  // Two effects read their records under another name on the resident path.
  EXPECT_EQ(effects::find_effect("", "crop")->resident_message_name, "crop");
  EXPECT_EQ(effects::find_effect("", "reaction_diffusion")->resident_message_name, "reaction-diffusion");
}

TEST(EffectRegistry, BitPlaneHasItsPerPixelSetUp) {
  const auto* e = effects::find_effect("data_corruption", "bit_plane");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->per_pixel, nullptr);
  auto setup = e->per_pixel(*e, parse(R"({"bitPlaneMode":"reverse","plane":12})"), 8, 2, 1);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup->kind, effects::PerPixelSetup::Kind::Run);
  EXPECT_EQ(setup->params.kernel_id, 23u);
  // The template argument has to name the block type that belongs to this kernel. The plane asked
  // for, 12, comes back as 7, the highest bit of a byte, so a plane out of range is held to the
  // range and not refused.
  const auto block = gpu::per_pixel_block<gpu::BitPlaneParams>(setup->params);
  EXPECT_EQ(block.operation, 4);
  EXPECT_EQ(block.plane, 7);
  auto bad = e->per_pixel(*e, parse(R"({"bitPlaneMode":false})"), 8, 2, 1);
  ASSERT_FALSE(bad.ok());
  // With a start of 0, rfind can match only at the front, so this is a starts-with test that
  // leaves the rest of the message free.
  EXPECT_EQ(bad.error().rfind("Invalid bit plane parameters: ", 0), 0u);
}

// The lists that once lived beside the registry are its rows now; these are the faults a
// forgotten field would cause silently.
TEST(EffectRegistry, RowsAreWhole) {
  std::set<std::string_view> families;
  for (const auto& f : effects::effect_families()) families.insert(f.id);
  // Bound by reference because the lookup below is compared with &e; the address of a copy could
  // not match.
  for (const auto& e : effects::effect_registry()) {
    const std::string name = std::string(e.family) + "." + std::string(e.id);
    EXPECT_TRUE(e.family.empty() || families.contains(e.family)) << name << " names no family";
    // With two rows for one key the lookup can return just one of them, so the other row's address
    // differs and that row is reported.
    EXPECT_EQ(effects::find_effect(e.family, e.id), &e) << name << " is listed twice";
    // Together with the check on record below, a CPU renderer implies a reader and a reader
    // implies a record. A row with none of the three still passes.
    if (e.cpu) EXPECT_NE(e.read, nullptr) << name << " renders without reading its record";
    // A set-up nobody may reach would leave an effect off the GPU for good.
    if (e.per_pixel) EXPECT_NE(e.resident, nullptr) << name << " has a per-pixel set-up but is never resident";
    if (e.read) EXPECT_NE(e.record, nullptr) << name;
  }
  // Families ruled OwnRow are let off. Each of the others needs at least one registry row that
  // names it, or no member could be found under it.
  for (const auto& f : effects::effect_families())
    if (f.rule != effects::MemberRule::OwnRow) {
      bool has_member = false;
      for (const auto& e : effects::effect_registry()) has_member = has_member || e.family == f.id;
      EXPECT_TRUE(has_member) << f.id << " reaches no member";
    }
}

// For a family, the effective type is the string in effectType; otherwise it is the type itself,
// and generative keeps its own name whatever effectType says. Under texture, texture_displacement
// goes a step further: a mapSource of "drops" replaces the member name, so the result is "drops",
// while under surface the same parameters leave "texture_displacement".
TEST(EffectRegistry, EffectiveTypes) {
  struct Case {
    const char* type;
    const char* parameters;
    const char* effective;
  } cases[] = {
      {"distortion", R"({"effectType":"swirl"})", "swirl"},
      {"texture", R"({"effectType":"texture_displacement","mapSource":"drops"})", "drops"},
      {"distortion", R"({"effectType":"texture_displacement","mapSource":"self"})", "texture_displacement"},
      {"surface", R"({"effectType":"texture_displacement","mapSource":"drops"})", "texture_displacement"},
      {"layer_style", R"({"effectType":"drop_shadow"})", "drop_shadow"},
      {"matte", R"({"effectType":"luma_key"})", "luma_key"},
      {"filter", R"({"effectType":3})", "filter"},   // not a text: the type itself
      {"toon", R"({"effectType":"glow"})", "toon"},  // not a family
      {"generative", R"({"effectType":"glow"})", "generative"},
      {"distortion", R"(["swirl"])", "distortion"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effects::effective_effect_type(c.type, parse(c.parameters)), c.effective)
        << c.type << " " << c.parameters;
}

// Eligibility can turn on values as well as names, and a value of the wrong type does not block
// it: pixelate is refused for sample "median" but accepted for sample 3. For modulated_diffuse a
// bleed of 0.5 refuses, while 0, -1 and the string "0.5" do not. An unknown patternType passes in
// procedural mode and is refused without it. Sonification also takes an array, whose first item
// stands for effectType.
TEST(EffectResidentEligible, FamiliesMembersAndTheirParameterTests) {
  struct Case {
    const char* type;
    const char* parameters;
    bool eligible;
  };
  const Case cases[] = {
      {"glow", "{}", true},
      {"temporal_frame_echo", "null", true},
      {"rgb_shift", "{}", false},  // a member name, not an effect type
      {"wax", "{}", false},
      {"image", R"({"sourceKind":"live"})", false},
      {"distortion", R"({"effectType":"rgb_shift"})", true},
      {"data_corruption", R"({"effectType":"rgb_shift"})", true},
      {"surface", R"({"effectType":"wax"})", true},
      {"surface", R"({"effectType":"glow"})", true},
      {"data_corruption", R"({"effectType":"bit_plane"})", true},
      {"data_corruption", R"({"effectType":"pixelate"})", true},
      {"data_corruption", R"({"effectType":"pixelate","sample":"median"})", false},
      {"data_corruption", R"({"effectType":"pixelate","sample":3})", true},
      {"matte", R"({"effectType":"luma_key"})", true},
      {"matte", R"({"effectType":"chroma_key"})", false},
      {"texture", R"({"effectType":"dither","method":"ordered"})", true},
      {"texture", R"({"effectType":"dither"})", false},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":0})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":-1})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":"0.5"})", true},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","bleed":0.5})", false},
      {"surface", R"({"effectType":"motion_trails"})", true},
      {"surface", R"({"effectType":"motion_trails","usesTemporalFrames":true})", false},
      {"generative", R"({"mode":"procedural","patternType":"nope"})", true},
      {"generative", R"({"patternType":"gradient"})", true},
      {"generative", R"({"patternType":"nope"})", false},
      // Sonification needs a known process, named exactly; its effectType is required.
      {"sonification", R"({"effectType":"echo"})", true},
      {"sonification", R"(["time_stretch"])", true},
      {"sonification", R"({"effectType":"Echo"})", false},
      {"sonification", "{}", false},
      // Arrays leave every key absent.
      {"data_corruption", R"(["bit_plane"])", false},
      {"generative", R"(["gradient"])", false},
  };
  for (const auto& c : cases) {
    // Parsed here with a check, so a malformed row fails with its own text.
    auto parameters = json::parse(c.parameters);
    ASSERT_TRUE(parameters.ok()) << c.parameters;
    EXPECT_EQ(effects::effect_resident_eligible(c.type, *parameters), c.eligible) << c.type << " " << c.parameters;
  }
}

}  // namespace
}  // namespace qv
