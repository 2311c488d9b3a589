// The registry rows of the records tested beside this file: each row reads its own record and
// names it in its errors as the dispatchers report them.
#include <gtest/gtest.h>

#include <string>

#include "record_rows.hpp"

namespace qv::effects {
namespace {

// Null is refused by the records listed here, so one input serves for the whole table and no valid
// parameters are needed. The resulting message holds both the effect's words and the struct name,
// so a single comparison catches a row wired to the wrong reader as well as one with the wrong
// wording.
TEST(EffectRegistry, RowsReadTheirOwnRecords) {
  // One expected registry row. The first two members find the entry, and the last two build the
  // message it must give.
  struct Case {
    // The id alone does not identify a row: rgb_shift is listed under both distortion and
    // data_corruption, and glow also appears twice. The lookup therefore takes the family and the
    // id together.
    const char* family;
    const char* id;
    // Spelled out because it cannot be derived from the id: hsv_desync gives HSV desync, yet
    // dc_block_shift stays in lower case, and temporal_freeze_holdout is written with a slash.
    const char* words;   // as in "Invalid <words> parameters: "
    // Also not derivable from the id, as compression is read by CompressionArtifactParameters. Two
    // rows may share a record, as the rgb_shift pair does.
    const char* record;  // as the reader names it
  } cases[] = {
      {"distortion", "block_mosh", "block mosh", "BlockMoshParameters"},
      {"distortion", "bloom_mosh", "bloom mosh", "BloomMoshParameters"},
      {"data_corruption", "hsv_desync", "HSV desync", "HsvDesyncParameters"},
      {"", "modulation", "modulation", "ModulationParameters"},
      {"distortion", "refraction", "refraction", "RefractionParameters"},
      {"data_corruption", "broken_scan", "broken scan", "BrokenScanParameters"},
      {"distortion", "mirror_tile", "mirror tile", "MirrorTileParameters"},
      {"data_corruption", "sample_hold", "sample hold", "SampleHoldParameters"},
      {"data_corruption", "chroma_crush", "chroma crush", "ChromaCrushParameters"},
      {"surface", "plastic_wrap", "plastic wrap", "PlasticWrapParameters"},
      {"data_corruption", "glitch_blocks", "glitch blocks", "GlitchBlocksParameters"},
      {"data_corruption", "dc_block_shift", "dc block shift", "DcBlockShiftParameters"},
      {"distortion", "liquify", "liquify", "LiquifyParameters"},
      {"data_corruption", "teletext", "teletext", "TeletextParameters"},
      {"texture", "data_mask", "data mask", "DataMaskParameters"},
      {"distortion", "rgb_shift", "RGB shift", "RgbShiftParameters"},
      {"data_corruption", "rgb_shift", "RGB shift", "RgbShiftParameters"},
      {"data_corruption", "byte_stride", "byte stride", "ByteStrideParameters"},
      {"data_corruption", "compression", "compression", "CompressionArtifactParameters"},
      {"filter", "color_replace", "color replace", "ColorReplaceParameters"},
      {"data_corruption", "posterize_glitch", "posterize glitch", "PosterizeGlitchParameters"},
      {"", "layer_style", "layer style", "LayerStyleParameters"},
      {"", "sonification", "sonification", "SonificationParameters"},
      {"", "temporal_feedback_warp", "temporal feedback warp", "TemporalFeedbackWarpParameters"},
      {"", "temporal_rgb_delay", "temporal rgb delay", "TemporalRgbDelayParameters"},
      {"", "temporal_pixel_smear", "temporal pixel smear", "TemporalPixelSmearParameters"},
      {"", "temporal_freeze_holdout", "temporal freeze/holdout", "TemporalFreezeHoldoutParameters"},
      {"", "temporal_slit_scan", "temporal slit scan", "TemporalSlitScanParameters"},
      {"", "temporal_difference", "temporal difference", "TemporalDifferenceParameters"},
      {"", "temporal_pixel_sort", "temporal pixel sort", "TemporalPixelSortParameters"},
      {"", "temporal_long_exposure", "temporal long exposure", "TemporalLongExposureParameters"},
      {"", "temporal_frame_echo", "temporal frame echo", "TemporalFrameEchoParameters"},
      {"", "temporal_time_shear", "temporal time shear", "TemporalTimeShearParameters"},
      {"", "temporal_phosphor_persistence", "temporal phosphor persistence", "TemporalPhosphorPersistenceParameters"},
      {"distortion", "cells_displacement", "cells displacement", "CellsDisplacementParameters"},
      {"generative", "procedural", "procedural texture", "ProceduralTextureParameters"},
      {"distortion", "chromatic_aberration", "chromatic aberration", "ChromaticAberrationParameters"},
      {"", "glow", "glow", "GlowParameters"},
      {"surface", "glow", "glow", "GlowParameters"},
      {"filter", "airbrush", "airbrush", "AirbrushParameters"},
      {"filter", "toon", "toon", "ToonParameters"},
      {"data_corruption", "pixelate", "pixelate", "PixelateParameters"},
      {"", "translate", "translate", "TranslateParameters"},
      {"", "shape", "shape", "ShapeParameters"},
  };
  // For hsv_desync the full text is "Invalid HSV desync parameters: invalid type: null, expected
  // struct HsvDesyncParameters". An absent entry or one without a reader does not stop the loop:
  // row_read_error returns "no row" or "no reader", which shows up as the mismatched text.
  // EXPECT_EQ lets the remaining cases run, and the family and id streamed after it tell which
  // case failed. The std::string around words is needed because two C strings cannot be joined
  // with a plus.
  for (const auto& c : cases)
    EXPECT_EQ(testing::row_read_error(c.family, c.id, "null"),
              "Invalid " + std::string(c.words) + " parameters: invalid type: null, expected struct " + c.record)
        << c.family << "." << c.id;
}

}  // namespace
}  // namespace qv::effects
