/*
 * Holds the per-pixel kernels to one result however they are run. A shared list of parameter
 * blocks, stored without a picture size, is copied by the device tests, given a size, and sent
 * through the CPU rows, the round trip that takes and returns bytes, and the resident form that
 * goes from buffer to buffer. The CPU image is the reference within a tolerance, while the two
 * device forms must agree to the byte. Further tests pin single pixels on the CPU, chain passes
 * into one dispatch, inject device faults and feed an uploaded map.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>

#include "gpu/displacement/texture_displacement_kernel.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// Tolerance per case: 0 for the integer kernels (the same bytes), 1 for float paths; kResidentOnly
// for kernels built on transcendental functions, whose device results differ from libm: those are
// checked for resident = round trip only.
constexpr int kResidentOnly = -1;

// One row of kernel_cases(). The params carry no picture size yet, and the name is what a failure
// prints, since the rows all run through the same few assertions. The tolerance is the largest
// difference allowed in one channel of one pixel, so 1 lets 147 come back as 146 or 148, but not
// as 149.
struct KernelCase {
  const char* name;
  PerPixelParams params;
  int tolerance;
  // False turns the check round: the output must then equal the input, as for the ids that have no
  // kernel. A row left at true fails if its parameters happen to do nothing on one of the test
  // pictures.
  bool changes_image = true;  // guards against a kernel that passes through on both sides
};

// Packs a block with width and height 0, to be set on a copy by the test that runs it. Used as it
// comes, the result describes an empty image.
template <class Block>
PerPixelParams kernel(const Block& b) {
  return per_pixel_params(b, 0, 0);
}

// An id without a kernel, with some payload that nothing may read.
PerPixelParams unassigned(uint32_t id) {
  PerPixelParams p;
  p.kernel_id = id;
  // The values are not zero, so a kernel that did read them would have something to act on, and
  // the pass-through rows would then see a changed image. They fill the first 16 bytes of the
  // block.
  const float payload[] = {1, 2, 3, 4};
  std::memcpy(p.block, payload, sizeof(payload));
  return p;
}

// A distortion block: (amplitude, centre, mode) and the mode's lanes.
PerPixelParams distortion(float mode, std::array<float, 4> b, std::array<float, 4> c = {},
                          std::array<float, 4> d = {}, float amp = 0) {
  // amp is the last argument but the first value of lane a. distortion(1, {0.5, 3, 1.1, 1.2}, {},
  // {}, 2) therefore gives a = (2, 8.3, 5.1, 1) and b as written, with c and d all zero.
  DistortionParams block;
  // The centre (8.3, 5.1) lies between whole coordinates and inside all the pictures these rows
  // run on, down to 17 x 9 and 16 x 16, so the effect has pixels on every side of it. The mode
  // travels as a float like the rest of the lane, and the bulge row passes 1.9, so it need not be
  // a whole number.
  const float a[4] = {amp, 8.3f, 5.1f, mode};
  std::memcpy(block.a, a, sizeof(a));
  // b, c and d are copied with the size of the block's own lane, so those lanes must not outgrow
  // the four floats of the arrays, or the copy would read past them.
  std::memcpy(block.b, b.data(), sizeof(block.b));
  std::memcpy(block.c, c.data(), sizeof(block.c));
  std::memcpy(block.d, d.data(), sizeof(block.d));
  return kernel(block);
}

// The rows that allow a difference of 2 are the shape grids without relief and the data masks.
// Rows marked kResidentOnly have no bound against the CPU image, though the CPU still has to show
// that they change the picture. Four rows carry an id without a kernel and expect their input
// back. The order of the rows decides which kernels share a batch in the chained test, so a row
// added in the middle moves later followers to other batches there.
const std::vector<KernelCase>& kernel_cases() {
  using enum KernelId;
  // Built on the first call and shared by the tests afterwards, so it must stay unsized: a test
  // that needs a size copies the row first. Block fields that a row does not name keep the block's
  // defaults. A row is run on three pictures, and a new one for a material kernel also changes the
  // count that the material test expects at its end.
  static const std::vector<KernelCase> cases{
      {"greyscale", kernel(GreyscaleParams{}), 1},
      {"bit crush truncate", kernel(BitCrushParams{.red_bits = 3, .green_bits = 4, .blue_bits = 5}), 0},
      {"bit crush truncate dithered",
       kernel(BitCrushParams{.red_bits = 2, .green_bits = 6, .blue_bits = 1, .dither = 1}), 0},
      {"bit crush round dithered",
       kernel(BitCrushParams{.red_bits = 2, .green_bits = 3, .blue_bits = 1, .rounding = 1, .dither = 0.5f}), 0},
      {"bit crush with bit errors",
       kernel(BitCrushParams{.red_bits = 4, .green_bits = 4, .blue_bits = 4, .error_rate = 0.3f, .seed = 7}), 0},
      {"bit crush YCbCr",
       kernel(BitCrushParams{
           .red_bits = 3, .green_bits = 5, .blue_bits = 4, .rounding = 1, .dither = 0.25f, .color_space = 1}),
       1},
      {"glitch blocks mixed",
       kernel(GlitchBlocksParams{
           .block = 4, .intensity = 0.7f, .displacement = 0.5f, .coherence = 0.3f, .mode = 0, .seed = 11}),
       0},
      {"glitch blocks displace",
       kernel(GlitchBlocksParams{.block = 3, .intensity = 1, .displacement = 0.8f, .mode = 1, .seed = 3}), 0},
      {"glitch blocks DC fill",
       kernel(GlitchBlocksParams{.block = 5, .intensity = 0.9f, .coherence = 0.5f, .mode = 2, .seed = 4}), 0},
      {"glitch blocks channel shift",
       kernel(GlitchBlocksParams{
           .block = 2.5f, .intensity = 0.8f, .displacement = 1.2f, .coherence = 1, .mode = 3, .seed = 5}),
       0},
      {"glitch blocks freeze", kernel(GlitchBlocksParams{.block = 4, .intensity = 0.8f, .mode = 4, .seed = 6}), 0},
      {"glitch blocks noise", kernel(GlitchBlocksParams{.block = 3, .intensity = 0.6f, .mode = 5, .seed = 7}), 0},
      {"channel swap bgr", kernel(ChannelSwapParams{.intensity = 1, .mode = 5, .band = 4, .orientation = 0}), 0},
      {"channel swap mixed, horizontal bands",
       kernel(ChannelSwapParams{.intensity = 0.5f, .mode = 0, .band = 3, .orientation = 0, .offset = 0.7f, .seed = 9}),
       0},
      {"channel swap mixed, vertical bands",
       kernel(ChannelSwapParams{.intensity = 0.6f, .mode = 0, .band = 5, .orientation = 1, .offset = 1.3f, .seed = 4}),
       0},
      {"channel swap mixed, blocks",
       kernel(
           ChannelSwapParams{.intensity = 0.7f, .mode = 0, .band = 2.5f, .orientation = 2, .offset = 0.4f, .seed = 1}),
       0},
      {"channel swap YCbCr",
       kernel(ChannelSwapParams{
           .intensity = 0.8f, .mode = 0, .band = 4, .orientation = 2, .offset = 0.3f, .color_space = 1, .seed = 2}),
       1},
      {"bit plane slice", kernel(BitPlaneParams{.operation = 0, .plane = 3}), 0},
      {"bit plane invert", kernel(BitPlaneParams{.operation = 1, .plane = 7}), 0},
      {"bit plane clear", kernel(BitPlaneParams{.operation = 2, .plane = 5}), 0},
      {"bit plane gray", kernel(BitPlaneParams{.operation = 3, .plane = 0}), 0},
      {"bit plane reverse", kernel(BitPlaneParams{.operation = 4, .plane = 0}), 0},
      {"chroma crush", kernel(ChromaCrushParams{.block = 4, .shift = 0}), 1},
      {"chroma crush shifted", kernel(ChromaCrushParams{.block = 3, .shift = -5}), 1},
      {"posterize glitch", kernel(PosterizeGlitchParams{.red_levels = 4, .green_levels = 3, .blue_levels = 5}), 0},
      {"posterize glitch shifted with contour",
       kernel(PosterizeGlitchParams{
           .red_levels = 3, .green_levels = 4, .blue_levels = 2, .band_shift = 0.4f, .contour = 0.6f}),
       0},
      {"hsv desync", kernel(HsvDesyncParams{.hue_shift = 40, .saturation_scale = 1.5f}), 1},
      {"hsv desync sweep with value bands",
       kernel(HsvDesyncParams{.hue_shift = -20, .saturation_scale = 0.5f, .value_levels = 4, .hue_sweep = 0.75f}), 1},
      {"byte stride waterfall +1", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 1}), 0},
      {"byte stride waterfall +4", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 4}), 0},
      {"byte stride waterfall -7", kernel(ByteStrideParams{.mode = 0, .stride_bytes = -7}), 0},
      {"byte stride bit format", kernel(ByteStrideParams{.mode = 1, .red_bits = 3, .green_bits = 5, .blue_bits = 2}),
       0},
      {"broken scan mixed with seams",
       kernel(BrokenScanParams{.band = 3, .intensity = 0.8f, .shear = 7, .mode = 0, .sync_seams = 0.5f, .seed = 9}), 0},
      {"broken scan shear", kernel(BrokenScanParams{.band = 2, .intensity = 1, .shear = 40, .mode = 1, .seed = 2}), 0},
      {"broken scan row theft",
       kernel(BrokenScanParams{.band = 4, .intensity = 1, .mode = 2, .sync_seams = 1, .seed = 3}), 0},
      {"broken scan freeze", kernel(BrokenScanParams{.band = 5, .intensity = 1, .mode = 3, .seed = 4}), 0},
      {"teletext colour", kernel(TeletextParams{.cell = 6, .threshold = 0.4f}), 0},
      {"teletext mono double height",
       kernel(TeletextParams{.cell = 5, .threshold = 0.5f, .mono = 1, .double_height = 1}), 0},
      {"teletext odd cell", kernel(TeletextParams{.cell = 3.5f, .threshold = 0.3f}), 0},
      {"spectral barcode lines",
       kernel(SpectralBarcodeParams{.spacing = 4,
                                    .cos_t = 0.8f,
                                    .mode = 0,
                                    .ink_red = 20,
                                    .ink_green = 30,
                                    .ink_blue = 40,
                                    .paper_red = 250,
                                    .paper_green = 240,
                                    .paper_blue = 230,
                                    .sin_t = 0.6f}),
       1},
      {"spectral barcode image, chromatic",
       kernel(SpectralBarcodeParams{.spacing = 3, .cos_t = 1, .mode = 1, .chromatic = 0.5f, .depth = 0.7f}), 1},
      {"noise uniform", kernel(NoiseParams{.distribution = 0, .amount = 0.5f, .cell = 1, .seed = 3}), 0},
      {"noise uniform mono in cells",
       kernel(NoiseParams{.distribution = 0, .amount = 0.8f, .cell = 4, .monochrome = 1, .seed = 8}), 1},
      {"noise salt and pepper", kernel(NoiseParams{.distribution = 2, .amount = 3, .cell = 1, .seed = 5}), 0},
      {"noise speckle", kernel(NoiseParams{.distribution = 3, .amount = 0.6f, .cell = 1, .seed = 6}), 0},
      {"noise gaussian", kernel(NoiseParams{.distribution = 1, .amount = 0.7f, .cell = 2.5f, .seed = 7}), 1},
      {"sixteen-bit grid, RGB565 with antialiased lines",
       kernel(SixteenBitGridParams{.cell_w = 4,
                                   .cell_h = 3,
                                   .thickness = 0.1f,
                                   .quant_mode = 2,
                                   .levels = 8,
                                   .antialias = 1,
                                   .edge_r = 16,
                                   .edge_g = 16,
                                   .edge_b = 24}),
       1},
      {"sixteen-bit grid, levels with hard lines",
       kernel(SixteenBitGridParams{
           .cell_w = 5.5f, .cell_h = 5.5f, .thickness = 0.2f, .quant_mode = 1, .levels = 3, .edge_r = 200}),
       1},
      {"sixteen-bit grid with relief",
       kernel(SixteenBitGridParams{.cell_w = 6,
                                   .cell_h = 4,
                                   .thickness = 0.08f,
                                   .quant_mode = 0,
                                   .levels = 8,
                                   .antialias = 1,
                                   .relief = 0.6f,
                                   .edge_r = 10,
                                   .edge_g = 20,
                                   .edge_b = 30,
                                   .light_x = -0.7071f,
                                   .light_y = -0.7071f}),
       kResidentOnly},
      {"mosaic, flat square tiles",
       kernel(MosaicParams{.block = 5, .bevel = 0.5f, .light_x = -0.7071f, .light_y = -0.7071f}), 1},
      {"mosaic, brick with grout", kernel(MosaicParams{.block = 4, .bevel = 0.3f, .grout = 0.4f, .pattern = 1}), 1},
      {"mosaic, hex with dispersion",
       kernel(MosaicParams{.block = 6, .bevel = 0.5f, .dispersion = 0.5f, .light_x = 1, .pattern = 2}), 1},
      {"mosaic, lit diamonds",
       kernel(MosaicParams{.block = 7, .depth = 0.6f, .bevel = 0.4f, .light_x = 0.6f, .light_y = -0.8f, .pattern = 3}),
       kResidentOnly},
      {"mosaic, lit blocks with studs",
       kernel(MosaicParams{.block = 8, .depth = 0.8f, .bevel = 0.5f, .light_x = -1, .grout = 0.1f, .pattern = 4}),
       kResidentOnly},
      {"shape grid, mixed symbols in the cell colour",
       kernel(ShapeGridParams{.cell = 6, .gap = 0.1f, .density = 1.2f, .paper_r = 230, .paper_g = 235, .paper_b = 240}),
       2},
      {"shape grid, rotated mono triangles",
       kernel(ShapeGridParams{.cell = 7.5f,
                              .cos_angle = 0.8f,
                              .sin_angle = 0.6f,
                              .shape_set = 7,
                              .density = 1,
                              .mono = 1,
                              .ink_r = 20,
                              .paper_b = 200}),
       2},
      {"shape grid with relief",
       kernel(ShapeGridParams{
           .cell = 8, .shape_set = 6, .density = 1, .relief = 0.7f, .light_x = -0.7071f, .light_y = -0.7071f}),
       kResidentOnly},
      {"data mask, rounded blocks over paper",
       kernel(DataMaskParams{.cell = 5,
                             .power = 0.85f,
                             .rounding = 0.5f,
                             .smoothness = 0.05f,
                             .ink_r = 230,
                             .paper_b = 40,
                             .background = 1}),
       2},
      {"data mask, rotated dots from alpha with an offset",
       kernel(DataMaskParams{.cell = 4.5f,
                             .cos_angle = 0.6f,
                             .sin_angle = 0.8f,
                             .pattern = 1,
                             .source = 1,
                             .power = 1.5f,
                             .offset_x = 0.5f,
                             .offset_y = -1,
                             .color_mode = 1}),
       2},
      {"data mask, inverted stripes and diamonds",
       kernel(DataMaskParams{.cell = 6, .pattern = 2, .power = 1, .invert = 1, .ink_g = 255}), 2},
      {"data mask, diamonds", kernel(DataMaskParams{.cell = 3, .pattern = 3, .power = 0.5f, .ink_r = 255}), 2},
      {"chromatic aberration split, linear",
       kernel(ChromaticAberrationParams{.strength = 3, .radial = 0, .continuous = 0}), 0},
      {"chromatic aberration split, radial",
       kernel(ChromaticAberrationParams{.strength = 9, .centre_x = 8, .centre_y = 4, .radial = 1}), 0},
      {"chromatic aberration continuous",
       kernel(ChromaticAberrationParams{
           .strength = 6, .centre_x = 8, .centre_y = 4, .radial = 1, .continuous = 1, .samples = 5}),
       1},
      // A sample count out of any integer's range, or no number, clamps to the range the kernel takes.
      {"chromatic aberration continuous, NaN samples",
       kernel(ChromaticAberrationParams{
           .strength = 6, .centre_x = 8, .centre_y = 4, .radial = 1, .continuous = 1, .samples = std::nanf("")}),
       1},
      {"chromatic aberration continuous, 1e20 samples",
       kernel(ChromaticAberrationParams{
           .strength = 6, .centre_x = 8, .centre_y = 4, .radial = 1, .continuous = 1, .samples = 1e20f}),
       1},
      {"cells displacement random, soft",
       kernel(CellsDisplacementParams{.cell = 5, .jitter = 0.8f, .displacement = 3, .soft = 1.5f, .seed = 9}), 1},
      {"cells displacement radial in",
       kernel(CellsDisplacementParams{
           .cell = 4, .jitter = 1, .displacement = 2, .mode = 2, .centre_x = 8.5f, .centre_y = 4.5f}),
       1},
      {"glass tiles gap and bevel",
       kernel(GlassTilesParams{.tile_w = 6,
                               .tile_h = 5,
                               .displacement = 1.5f,
                               .max_rotation = 0.2f,
                               .gap = 0.8f,
                               .bevel = 2,
                               .bevel_strength = 0.8f,
                               .seed = 3,
                               .light_angle = 2.3f,
                               .specular = 0.5f,
                               .gap_r = 10,
                               .gap_g = 20,
                               .gap_b = 30,
                               .gap_a = 255,
                               .bevel_r = 255,
                               .bevel_g = 250,
                               .bevel_b = 240,
                               .bevel_a = 200,
                               .dispersion = 0.6f}),
       1},
      {"shatter moved, turned, bevelled and gapped",
       kernel(ShatterParams{.cell = 5,
                            .jitter = 0.8f,
                            .displacement = 1.5f,
                            .max_rotation = 0.15f,
                            .gap = 0.7f,
                            .bevel = 1.5f,
                            .bevel_strength = 0.7f,
                            .seed = 5,
                            .gap_r = 10,
                            .gap_g = 20,
                            .gap_b = 30,
                            .gap_a = 255,
                            .bevel_r = 255,
                            .bevel_g = 240,
                            .bevel_b = 200,
                            .bevel_a = 180}),
       1},
      {"3D shatter in flight, lit and cracked",
       kernel(Shatter3dParams{.progress = 0.6f,
                              .origin_x = 8,
                              .origin_y = 4,
                              .shard = 5,
                              .jitter = 0.9f,
                              .spread = 3,
                              .gravity = 1,
                              .spin = 1.5f,
                              .tilt = 0.6f,
                              .depth = 0.5f,
                              .gap = 0.6f,
                              .bevel = 1.2f,
                              .specular = 0.5f,
                              .ambient = 0.5f,
                              .crack = 0.5f,
                              .dispersion = 0.6f,
                              .seed = 7,
                              .light_cos = -0.7071f,
                              .light_sin = -0.7071f}),
       kResidentOnly},
      {"broken glass: moved, turned, lit plates, gapped, with jagged textured radials",
       kernel(BrokenGlass3dParams{.impact_x = 7,
                                  .impact_y = 5,
                                  .cluster = 14,
                                  .radial_length = 12,
                                  .cell = 4,
                                  .radial_bias = 0.6f,
                                  .radial_count = 5,
                                  .seed = 11,
                                  .thickness = 1.5f,
                                  .min_thickness = 0.5f,
                                  .shadow_width = 1,
                                  .gap = 0.8f,
                                  .displacement = 1.5f,
                                  .rotation = 0.2f,
                                  .relief = 0.6f,
                                  .specular = 0.5f,
                                  .highlight_r = 255,
                                  .highlight_g = 250,
                                  .highlight_b = 240,
                                  .highlight = 0.7f,
                                  .shadow_r = 10,
                                  .shadow_g = 12,
                                  .shadow_b = 20,
                                  .shadow = 0.4f,
                                  .gap_r = 30,
                                  .gap_g = 200,
                                  .gap_b = 40,
                                  .gap_mode = 2,
                                  .jaggedness = 1.2f,
                                  .texture = 0.4f,
                                  .texture_frequency = 0.3f,
                                  .light_angle = 2.3f,
                                  .falloff = 9,
                                  .shard_count = 8}),
       1},
      {"scratched glass: dense grooves, refracting, dispersing, lit and hazed",
       kernel(ScratchedGlassParams{.angle = 0.4f,
                                   .density = 0.8f,
                                   .groove_length = 6,
                                   .width = 0.8f,
                                   .roughness = 0.7f,
                                   .refraction = 1.5f,
                                   .dispersion = 0.6f,
                                   .specular = 0.6f,
                                   .haze = 0.3f,
                                   .light_angle = 2.4f,
                                   .ambient = 0.6f,
                                   .seed = 13,
                                   .tint_r = 236,
                                   .tint_g = 246,
                                   .tint_b = 255,
                                   .tint_a = 255}),
       1},
      {"holographic foil, turned, lit, shifted and flaked",
       kernel(MaterialFxParams{.mode = 0,
                               .mix = 1,
                               .scale = 6,
                               .seed = 21,
                               .angle = 0.5f,
                               .primary = 1.4f,
                               .secondary = 0.2f,
                               .tertiary = 0.9f,
                               .aux0 = 0.6f}),
       1},
      {"liquid chrome, warped, flowing and tinted",
       kernel(MaterialFxParams{.mode = 1,
                               .mix = 1,
                               .scale = 5,
                               .seed = 4,
                               .primary = 1.1f,
                               .secondary = 2.5f,
                               .tertiary = 1.6f,
                               .aux0 = 0.7f,
                               .aux1 = 0.3f,
                               .tint_r = 210,
                               .tint_g = 225,
                               .tint_b = 255,
                               .tint_a = 255}),
       1},
      {"topographic relief, lit, inked and posterised",
       kernel(MaterialFxParams{.mode = 2,
                               .mix = 1,
                               .scale = 12,
                               .seed = 6,
                               .angle = 2.3f,
                               .primary = 0.8f,
                               .secondary = 0.7f,
                               .tertiary = 1.2f,
                               .aux0 = 0.4f,
                               .aux1 = 9,
                               .tint_r = 18,
                               .tint_g = 24,
                               .tint_b = 30,
                               .tint_a = 255}),
       1},
      {"neon tube bloom, pushed and hue-shifted",
       kernel(MaterialFxParams{.mode = 3,
                               .mix = 1,
                               .scale = 4,
                               .primary = 1.5f,
                               .secondary = 0.3f,
                               .tertiary = 1.5f,
                               .aux0 = 0.3f,
                               .aux1 = 1.5f,
                               .tint_r = 0,
                               .tint_g = 220,
                               .tint_b = 255,
                               .tint_a = 255}),
       1},
      {"reeded glass, cylindrical ribs lit",
       kernel(ReededGlassParams{.amount = 2.5f,
                                .angle_cos = 0.6f,
                                .angle_sin = 0.8f,
                                .width = 4,
                                .dispersion = 0.4f,
                                .depth = 0.7f,
                                .light_cos = -0.7071f,
                                .light_sin = 0.7071f,
                                .specular = 0.5f,
                                .ambient = 0.5f,
                                .sharpness = 0.6f}),
       1},
      {"reeded glass, sawtooth crossed",
       kernel(ReededGlassParams{.amount = -3,
                                .width = 5,
                                .profile = 2,
                                .depth = 0.5f,
                                .light_cos = 1,
                                .specular = 0.8f,
                                .surface_mode = 2,
                                .ambient = 0.3f,
                                .sharpness = 0.9f}),
       1},
      {"reeded glass, round lenticular",
       kernel(ReededGlassParams{.amount = 2,
                                .width = 6,
                                .profile = 1,
                                .depth = 0.6f,
                                .light_sin = 1,
                                .specular = 0.4f,
                                .surface_mode = 1,
                                .ambient = 0.5f,
                                .sharpness = 0.3f}),
       kResidentOnly},
      {"mirror tile horizontal", kernel(MirrorTileParams{.centre_x = 8.5f, .mode = 0}), 0},
      {"mirror tile quad", kernel(MirrorTileParams{.centre_x = 6, .centre_y = 4, .mode = 2}), 0},
      {"rgb shift",
       kernel(RgbShiftParams{.red_x = 3, .red_y = -1, .green_x = 0, .green_y = 2, .blue_x = -4, .blue_y = 1}), 0},
      {"paper fold kept above, no fold",
       kernel(PaperFoldParams{.position = 0.45f,
                              .angle = 0.3f,
                              .frequency = 0.05f,
                              .jaggedness = 3,
                              .micro_jitter = 0.6f,
                              .fiber_width = 2.5f,
                              .fiber_density = 0.9f,
                              .fiber_freq = 0.35f,
                              .edge_darken_strength = 0.4f,
                              .edge_darken_width = 2,
                              .seed = 77,
                              .fiber_color = {248, 245, 235, 255},
                              .backing_color = {20, 40, 60, 255}}),
       1},
      {"paper fold kept below, folded",
       kernel(PaperFoldParams{.position = 0.6f,
                              .angle = -1.1f,
                              .frequency = 0.1f,
                              .keep_below = 1,
                              .jaggedness = 2,
                              .fiber_width = 1.5f,
                              .fiber_density = 1,
                              .fiber_freq = 0.5f,
                              .edge_darken_strength = 0.3f,
                              .edge_darken_width = 1,
                              .seed = 4000000000u,
                              .fiber_color = {255, 255, 255, 200},
                              .fold_relief = 0.8f,
                              .fold_light_angle = 2.3f,
                              .fold_specular = 0.5f}),
       1},
      {"film grain midtones", kernel(FilmGrainParams{.intensity = 0.5f, .cell = 1, .seed = 1234, .weighting = 0}), 1},
      {"film grain chromatic cells",
       kernel(
           FilmGrainParams{
               .intensity = 0.8f, .cell = 3, .chromaticity = 0.6f, .monochrome = 0, .seed = 99, .weighting = 1}),
       1},
      {"slit scan luma, linear, nearest",
       kernel(SlitScanParams{.amount = 3,
                             .axis = 0,
                             .control = 0,
                             .boundary = 0,
                             .phase = 0.1f,
                             .half_diagonal = 20,
                             .interpolate = 0,
                             .dx = 1,
                             .dy = 0.5f}),
       kResidentOnly},
      {"slit scan perlin, radial, bilinear wrap",
       kernel(SlitScanParams{.amount = 4,
                             .axis = 1,
                             .control = 1,
                             .boundary = 1,
                             .phase = 0.3f,
                             .noise_step = 0.21f,
                             .centre_x = 8,
                             .centre_y = 4,
                             .half_diagonal = 20,
                             .interpolate = 1,
                             .seed = 77}),
       kResidentOnly},
      {"slit scan radial control, mirror",
       kernel(SlitScanParams{.amount = 5,
                             .axis = 0,
                             .control = 2,
                             .boundary = 2,
                             .centre_x = 8,
                             .centre_y = 4,
                             .half_diagonal = 18,
                             .interpolate = 0,
                             .dx = 0.6f,
                             .dy = 0.8f}),
       kResidentOnly},
      {"datamosh smear by luma",
       kernel(DatamoshParams{
           .mode = 0, .amount = 3, .weight = 0, .noise_scale = 2, .seed_offset_x = 0.3f, .seed_offset_y = 0.1f}),
       1},
      {"datamosh smear by noise",
       kernel(DatamoshParams{.mode = 0,
                             .amount = 4,
                             .weight = 1,
                             .noise_scale = 3,
                             .seed_offset_x = 0.7f,
                             .seed_offset_y = 0.2f,
                             .flow_offset_x = 0.5f,
                             .flow_offset_y = 0.25f}),
       1},
      {"datamosh flow",
       kernel(
           DatamoshParams{.mode = 1, .amount = 2.5f, .noise_scale = 4, .seed_offset_x = 0.1f, .seed_offset_y = 0.9f}),
       kResidentOnly},
      {"luma key shadows soft",
       kernel(LumaKeyParams{.source = 0, .target = 0, .threshold = 0.4f, .softness = 0.2f, .strength = 1}), 1},
      {"luma key highlights hard, max",
       kernel(LumaKeyParams{.source = 2, .target = 1, .threshold = 0.5f, .softness = 0, .strength = 0.7f}), 1},
      {"colour key rgb",
       kernel(ColorKeyParams{.key_red = 0.5f,
                             .key_green = 0.2f,
                             .key_blue = 0.8f,
                             .metric = 0,
                             .tolerance = 0.4f,
                             .softness = 0.1f,
                             .strength = 1,
                             .invert = 0}),
       1},
      {"colour key weighted hard",
       kernel(ColorKeyParams{.key_red = 0.3f,
                             .key_green = 0.3f,
                             .key_blue = 0.3f,
                             .metric = 1,
                             .tolerance = 0.3f,
                             .softness = 0,
                             .strength = 0.8f,
                             .invert = 0}),
       1},
      {"colour key chroma inverted",
       kernel(ColorKeyParams{.key_red = 0.1f,
                             .key_green = 0.9f,
                             .key_blue = 0.1f,
                             .metric = 2,
                             .tolerance = 0.2f,
                             .softness = 0.05f,
                             .strength = 1,
                             .invert = 1}),
       1},
      {"filter invert", kernel(FilterParams{.mode = 0}), 0},
      {"filter threshold", kernel(FilterParams{.mode = 1, .value = 120}), 0},
      {"filter solarize", kernel(FilterParams{.mode = 2}), 0},
      {"filter posterize", kernel(FilterParams{.mode = 3, .value = 40}), 0},
      {"filter sobel", kernel(FilterParams{.mode = 4}), 0},
      {"filter emboss", kernel(FilterParams{.mode = 5}), 0},
      {"filter edges", kernel(FilterParams{.mode = 6}), 0},
      {"filter prewitt", kernel(FilterParams{.mode = 7}), 0},
      {"filter laplace", kernel(FilterParams{.mode = 8}), 0},
      {"filter motion blur", kernel(FilterParams{.mode = 9, .value = 5, .amount = 6, .angle = 0}), 1},
      {"filter zoom blur",
       kernel(FilterParams{.mode = 10, .value = 6, .amount = 0.3f, .centre_x = 0.4f, .centre_y = 0.6f}), 1},
      {"filter spin blur",
       kernel(FilterParams{.mode = 11, .value = 5, .amount = 0.5f, .centre_x = 0.5f, .centre_y = 0.5f}), kResidentOnly},
      // Toon reads its edge strength from `angle` and its mix from `centre_x`.
      {"filter toon", kernel(FilterParams{.mode = 12, .value = 4, .amount = 0.2f, .angle = 1, .centre_x = 0.8f}), 1},
      {"filter tilt shift",
       kernel(FilterParams{.mode = 13,
                           .value = 8,
                           .amount = 4,
                           .angle = 0.3f,
                           .centre_x = 0.5f,
                           .centre_y = 0.5f,
                           .focus = 4,
                           .falloff = 3}),
       kResidentOnly},
      {"spot light screen",
       kernel(SpotLightParams{.centre_x = 8,
                              .centre_y = 5,
                              .outer_radius = 9,
                              .inner_radius = 2,
                              .intensity = 0.8f,
                              .red = 1,
                              .green = 0.9f,
                              .blue = 0.5f,
                              .falloff = 0,
                              .blend = 0}),
       1},
      {"spot light gaussian add",
       kernel(SpotLightParams{.centre_x = 3,
                              .centre_y = 3,
                              .outer_radius = 12,
                              .inner_radius = 1,
                              .intensity = 0.6f,
                              .red = 0.2f,
                              .green = 0.4f,
                              .blue = 1,
                              .falloff = 2,
                              .blend = 1}),
       1},
      {"spot light quadratic replace",
       kernel(SpotLightParams{.centre_x = 10,
                              .centre_y = 6,
                              .outer_radius = 8,
                              .inner_radius = 0,
                              .intensity = 1,
                              .red = 1,
                              .green = 0,
                              .blue = 0,
                              .falloff = 1,
                              .blend = 3}),
       1},
      {"light elevation",
       kernel(LightElevationParams{.light_x = 0.5f,
                                   .light_y = -0.3f,
                                   .light_z = 1,
                                   .height_scale = 2,
                                   .ambient = 0.2f,
                                   .diffuse = 1,
                                   .intensity = 1,
                                   .blend = 0.3f,
                                   .red = 1,
                                   .green = 0.8f,
                                   .blue = 0.6f}),
       1},
      {"tiny planet",
       kernel(TinyPlanetParams{
           .centre_x = 8, .centre_y = 5, .mode = 0, .edge = 1, .radius = 10, .inner = 0.2f, .rotation = 0.3f}),
       kResidentOnly},
      {"polar to rectangular, mirror",
       kernel(TinyPlanetParams{
           .centre_x = 8, .centre_y = 5, .mode = 2, .edge = 2, .radius = 12, .inner = 0.1f, .rotation = 0}),
       kResidentOnly},
      {"droste",
       kernel(DrosteParams{
           .centre_x = 8, .centre_y = 4, .edge = 3, .inner_radius = 2, .period = 1.2f, .rotation = 0.5f, .zoom = 1}),
       kResidentOnly},
      {"texture displacement, self gradient smoothed",
       kernel(TextureDisplacementParams{.strength = 6, .source = 0, .mode = 1, .smoothing = 2}), 1},
      {"texture displacement, self scalar wrapping",
       kernel(TextureDisplacementParams{.strength = 7, .angle = 0.7f, .mode = 0, .boundary = 1, .channel = 2}), 1},
      {"texture displacement, self curl outside transparent",
       kernel(TextureDisplacementParams{.strength = 9, .mode = 2, .boundary = 2, .channel = 4}), 1},
      {"texture displacement, procedural",
       kernel(TextureDisplacementParams{.strength = 8, .angle = 2, .source = 1, .mode = 0, .scale = 6, .seed = 5}), 1},
      {"texture displacement, FORM curl",
       kernel(TextureDisplacementParams{.strength = 5,
                                        .source = 2,
                                        .mode = 1,
                                        .scale = 9,
                                        .seed = 3,
                                        .form_or_crack = 1,
                                        .liquidity_or_share = 3,
                                        .phase = 0.2f,
                                        .flow_x = 0.3f,
                                        .flow_y = 0.9f,
                                        .rotation = 0.4f,
                                        .shift = 1.5f}),
       1},
      {"texture displacement, FORM contours",
       kernel(TextureDisplacementParams{
           .strength = 4, .source = 2, .mode = 2, .scale = 7, .seed = 9, .form_or_crack = 2, .phase = 0.6f}),
       1},
      {"texture displacement, FORM ribbons",
       kernel(TextureDisplacementParams{
           .strength = 4, .source = 2, .mode = 0, .scale = 7, .form_or_crack = 3, .liquidity_or_share = 1}),
       1},
      {"texture displacement, FORM soap",
       kernel(TextureDisplacementParams{.strength = 4, .source = 2, .mode = 1, .scale = 5, .form_or_crack = 4}), 1},
      {"texture displacement, fracture",
       kernel(TextureDisplacementParams{.strength = 6,
                                        .source = 4,
                                        .mode = 1,
                                        .scale = 5,
                                        .seed = 2,
                                        .form_or_crack = 0.1f,
                                        .liquidity_or_share = 0.8f,
                                        .rotation = 0.3f}),
       1},
      {"texture displacement, drops with a meniscus",
       kernel(TextureDisplacementParams{.strength = 6,
                                        .source = 5,
                                        .mode = 1,
                                        .scale = 3,
                                        .seed = 4,
                                        .liquidity_or_share = 0.9f,
                                        .fresnel = 0.5f,
                                        .glass = 1}),
       1},
      {"texture displacement, glass finish",
       kernel(TextureDisplacementParams{.strength = 10,
                                        .mode = 1,
                                        .dispersion = 0.6f,
                                        .roughness = 0.5f,
                                        .specular = 0.8f,
                                        .fresnel = 0.4f,
                                        .ambient = 0.3f,
                                        .light_x = 0.6f,
                                        .light_y = -0.8f,
                                        .glass = 1}),
       1},
      {"unassigned id passes through", unassigned(2), 0, false},
      {"reserved liquify id passes through", unassigned(uint32_t(Liquify)), 0, false},
      {"id 60 passes through", unassigned(60), 0, false},
      // Cracked ice on its tile (the material entry) against the tile-free CPU form.
      {"cracked ice, cracks, branches and frost",
       kernel(CrackedIceParams{.scale = 6,
                               .refraction = 2,
                               .crack_width = 0.8f,
                               .crack_density = 0.7f,
                               .branching = 0.6f,
                               .frost = 0.4f,
                               .absorption = 0.3f,
                               .caustics = 0.5f,
                               .dispersion = 0.5f,
                               .light_angle = 2.3f,
                               .specular = 0.46f,
                               .ambient = 0.62f,
                               .tint_r = 214,
                               .tint_g = 244,
                               .tint_b = 255,
                               .tint_a = 255,
                               .seed = 3,
                               .relief = 0.66f}),
       1},
      {"cracked ice, frost alone under a half tint",
       kernel(CrackedIceParams{.scale = 4,
                               .refraction = 1.5f,
                               .frost = 0.9f,
                               .absorption = 0.6f,
                               .caustics = 1,
                               .light_angle = 0.4f,
                               .specular = 0.8f,
                               .ambient = 0.3f,
                               .tint_r = 90,
                               .tint_g = 160,
                               .tint_b = 250,
                               .tint_a = 128,
                               .seed = 77,
                               .relief = 1,
                               .gradient_factor = 1.4f}),
       1},
      {"cracked ice, dense wide cracks, every branch",
       kernel(CrackedIceParams{.scale = 11,
                               .refraction = 3,
                               .crack_width = 1.6f,
                               .crack_density = 1,
                               .branching = 1,
                               .frost = 0.2f,
                               .caustics = 0.8f,
                               .dispersion = 1.2f,
                               .light_angle = 4,
                               .specular = 1,
                               .ambient = 0.5f,
                               .tint_r = 255,
                               .tint_g = 255,
                               .tint_b = 255,
                               .tint_a = 255,
                               .seed = 4000000000u,
                               .relief = 0.8f}),
       1},
      // Plastic wrap on its tile (the material entry) against the tile-free CPU form.
      {"plastic wrap, the default film",
       kernel(PlasticWrapParams{.scale = 6,
                                .refraction = 2,
                                .tension_angle = 0.61f,
                                .stretch = 0.55f,
                                .crinkle = 0.72f,
                                .highlight = 0.72f,
                                .roughness = 0.32f,
                                .dispersion = 0.26f,
                                .haze = 0.12f,
                                .light_angle = 2.18f,
                                .seed = 3,
                                .tint_r = 238,
                                .tint_g = 246,
                                .tint_b = 255,
                                .tint_a = 255}),
       1},
      {"plastic wrap, rough and hazy under a half tint, scale in percent",
       kernel(PlasticWrapParams{.scale = 3.5f,
                                .refraction = 1.2f,
                                .tension_angle = -1.1f,
                                .stretch = 1,
                                .crinkle = 1,
                                .highlight = 0.4f,
                                .roughness = 1,
                                .haze = 0.9f,
                                .light_angle = 0.3f,
                                .seed = 4000000000u,
                                .tint_r = 90,
                                .tint_g = 160,
                                .tint_b = 250,
                                .tint_a = 128,
                                .gradient_factor = 1.7f}),
       1},
      {"plastic wrap, wide glossy folds, strong split",
       kernel(PlasticWrapParams{.scale = 14,
                                .refraction = 3,
                                .tension_angle = 2.5f,
                                .crinkle = 0.5f,
                                .highlight = 1,
                                .dispersion = 2.4f,
                                .light_angle = 4,
                                .seed = 77,
                                .tint_r = 255,
                                .tint_g = 255,
                                .tint_b = 255,
                                .tint_a = 0}),
       1},
      {"distortion wave, chromatic triangle", distortion(0, {0.7f, 0.4f, 0.8f, 0.3f}, {1, 0, 0, 0}, {}, 2.5f), 1},
      {"distortion ripple, sawtooth", distortion(1, {0.5f, 3, 1.1f, 1.2f}, {}, {}, 2), 1},
      {"distortion bulge", distortion(1.9f, {}, {9, 0.6f, 0, 0}), 1},
      {"distortion swirl", distortion(3, {}, {0, 0, 12, 2.1f}), 1},
      {"distortion pinch, mirror", distortion(4, {-0.8f, 11, 1.5f, 2}), 1},
      {"distortion fisheye, transparent", distortion(5, {-0.4f, 6, 9, 3}), 1},
      {"distortion twirl, wrap", distortion(6, {3.5f, 10, 2, 1}), 1},
      {"distortion kaleidoscope, wrap", distortion(7, {5, 0.3f, 0.7f, 1}), 1},
      {"distortion dimension lens", distortion(8, {9, 0.3f, 0.6f, 0}, {1.1f, 0.4f, 0.8f, 0.6f}), 1},
      {"distortion observer lens, mirror", distortion(14, {9, 0.2f, -0.7f, 2}, {0.9f, 0.3f, 1, 1}), 1},
      {"distortion spoon lens, transparent", distortion(15, {9, 0.25f, 0.8f, 3}, {1.2f, 0.5f, 1, 0.7f}), 1},
      {"distortion starburst, spiral", distortion(9, {7, 4, 1.3f, 0.4f}, {0.2f, 2, 0.3f, 2}), 1},
      {"distortion phoenix flow", distortion(10, {3, 6, 0.2f, 3}, {0.4f, 0.3f, 0.5f, 0}), kResidentOnly},
      {"distortion prism, transparent", distortion(11, {0.4f, 3, 0.5f, 3}, {5, 0.6f, 0.1f, 0}), kResidentOnly},
      {"distortion heat mirage", distortion(12, {3, 5, 0.3f, -0.4f}, {0.6f, 2, 0, 0}), kResidentOnly},
      {"distortion liquid glass", distortion(13, {7, 0.3f, 0.8f, 0}, {1.1f, 0.5f, 1, 0.8f}), kResidentOnly},
      {"distortion spectral tear", distortion(16, {-0.3f, 4, 3, 0.8f}, {0.7f, 0.1f, 0.7f, 1}, {0.2f, 5, 0, 0}),
       kResidentOnly},
      {"distortion spectral smear", distortion(17, {2.8f, 6, 1, 0.8f}, {0.6f, 0.05f, 0.8f, 2}, {0.1f, 3, 0, 0}),
       kResidentOnly},
      {"id above the table passes through", unassigned(999), 0, false},
  };
  return cases;
}

// Every kernel of the list has a case here that changes the image.
TEST(PerPixelCpu, EveryKernelOfTheListHasACase) {
  // Ids are collected rather than rows, so several rows for one kernel count once.
  std::set<uint32_t> covered;
  // Pass-through rows are left out: they would mark an id as covered although they show nothing
  // about a kernel's result.
  for (const auto& c : kernel_cases())
    if (c.changes_image) covered.insert(c.params.kernel_id);
// The kernel list is included as code: an entry becomes one EXPECT_TRUE on its id, with the
// kernel's name printed on failure. A kernel added to the list without a row above therefore fails
// here, with no edit to this test. The macro has to be defined before the include, and it is
// undefined afterwards so that the name is free for another use of the list.
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) EXPECT_TRUE(covered.contains(id)) << #Name;
// Ids that the list names without a kernel expand to nothing, so they ask for no row.
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
}

// A plain cast of NaN, or of a value outside the target range, is undefined behaviour in C++, so
// payload_uint has to settle these first: NaN and negatives give 0, and values that are too large
// give ~0u, which is 4294967295. The pair 2.5 and 3 separates rounding half up from rounding half
// to even, which would give 2.
TEST(PerPixelCpu, PayloadIntegersRoundAndSaturate) {
  const std::pair<float, uint32_t> cases[] = {{2.4f, 2},  {2.5f, 3},  {-3.0f, 0},          {std::nanf(""), 0},
                                              {1e20f, ~0u}, {-1e20f, 0}, {INFINITY, ~0u}, {-INFINITY, 0}};
  for (const auto& [v, want] : cases) EXPECT_EQ(cpu::payload_uint(v), want) << v;
}

// Pins results worked out by hand, because the device tests compare two implementations and would
// not notice an error that both share. A pixel is a word with red in the lowest byte and alpha in
// the highest, so 0x800000FF is red 255 with alpha 128.
TEST(PerPixelCpu, KnownPixels) {
  // (r, g, b) = (255, 0, 0) has BT.709 luma 54.213 -> 54; alpha is kept.
  uint32_t in = 0x800000FFu, out = 0;
  auto grey = kernel(GreyscaleParams{});
  // kernel() leaves the size at 0, so it is set here; one word of input and one of output are then
  // the whole picture.
  grey.width = grey.height = 1;
  // The last two arguments are the first row and the row after the last, so 0, 1 covers the single
  // row.
  per_pixel_cpu_rows(grey, &in, &out, 0, 1);
  EXPECT_EQ(out, 0x80363636u);
  // Truncating 200 to 3 bits keeps the top three bits: 0xC0.
  auto crush = kernel(BitCrushParams{.red_bits = 3, .green_bits = 3, .blue_bits = 3});
  crush.width = crush.height = 1;
  in = 0xFFC8C8C8u;
  per_pixel_cpu_rows(crush, &in, &out, 0, 1);
  // Alpha is not crushed: 0xFF cut to three bits would be 0xE0, but the expected word keeps 0xFF.
  EXPECT_EQ(out, 0xFFC0C0C0u);

  // A picture one row high: the length of in becomes the width, and want must have the same
  // length, since whole vectors are compared. A kernel that works in bands of rows is therefore
  // seen in the top row of its first band, which is where the sync seam row expects black.
  struct Case {
    const char* name;
    PerPixelParams params;
    // Read these with red in the lowest byte. In the gray code row 0xFF01FFFF holds red 255, green
    // 255 and blue 1; v ^ (v >> 1) turns 255 into 255 ^ 127 = 128 and leaves 1 as 1 ^ 0 = 1, which
    // packs to 0xFF018080.
    std::vector<uint32_t> in, want;
  };
  // The stride rows move bytes between four-byte pixels but keep alpha in place: with error 4 the
  // first pixel takes the colour 060504 of its neighbour and keeps its own alpha 01. Greyscale of
  // (10, 200, 30) is 2.126 + 143.04 + 2.166 = 147.33, so 147. The two threshold rows bracket the
  // blue weight: 0.072 * 255 = 18.36 passes 18.3 and fails 18.4, while the 0.0722 of BT.709 would
  // give 18.41 and pass both. Rows of zero intensity or amount want the exact input back, so
  // rounding on the way through would show.
  const std::vector<Case> cases{
      {"gray code: 255 -> 128, 1 -> 1",
       kernel(BitPlaneParams{.operation = 3, .plane = 0}),
       {0xFF01FFFFu},
       {0xFF018080u}},
      {"reverse: 1 -> 128", kernel(BitPlaneParams{.operation = 4, .plane = 0}), {0x00000001u}, {0x00000080u}},
      {"swap mode 5, offset 0: (r, g, b) -> (b, g, r)",
       kernel(ChannelSwapParams{.intensity = 1, .mode = 5, .band = 4, .orientation = 0}),
       {0x40302010u},
       {0x40102030u}},
      {"stride error 0 returns the image",
       kernel(ByteStrideParams{.mode = 0, .stride_bytes = 0}),
       {0x11223344u, 0x55667788u},
       {0x11223344u, 0x55667788u}},
      {"stride error 1: own (g, b, r)",
       kernel(ByteStrideParams{.mode = 0, .stride_bytes = 1}),
       {0x40302010u},
       {0x40103020u}},
      {"stride error 4: the next pixel, the last repeats",
       kernel(ByteStrideParams{.mode = 0, .stride_bytes = 4}),
       {0x01030201u, 0x02060504u},
       {0x01060504u, 0x02060504u}},
      {"stride error -4: the previous pixel, the first repeats, no rotation",
       kernel(ByteStrideParams{.mode = 0, .stride_bytes = -4}),
       {0x01030201u, 0x02060504u},
       {0x01030201u, 0x02030201u}},
      {"greyscale of (10, 200, 30, 128): 147", kernel(GreyscaleParams{}), {0x801EC80Au}, {0x80939393u}},
      {"posterize glitch, 2 levels: 127 -> 0, 128 -> 255",
       kernel(PosterizeGlitchParams{.red_levels = 2, .green_levels = 2, .blue_levels = 2}),
       {0xFF7F7F7Fu, 0xFF808080u},
       {0xFF000000u, 0xFFFFFFFFu}},
      {"solarize changes red alone",
       kernel(FilterParams{.mode = 2}),
       {0x00646464u, 0x0000000Au, 0x000505FAu},
       {0x00646464u, 0x000000BEu, 0x000505FAu}},
      {"threshold weighs blue 0.072: pure blue is 18.36",
       kernel(FilterParams{.mode = 1, .value = 18.3f}),
       {0x11FF0000u},
       {0x11FFFFFFu}},
      {"threshold just above pure blue's luma",
       kernel(FilterParams{.mode = 1, .value = 18.4f}),
       {0x11FF0000u},
       {0x11000000u}},
      {"bit crush with 8 bits truncating is the identity",
       kernel(BitCrushParams{.red_bits = 8, .green_bits = 8, .blue_bits = 8}),
       {0x12345678u, 0xFFFFFFFFu},
       {0x12345678u, 0xFFFFFFFFu}},
      {"glitch blocks at intensity 0",
       kernel(GlitchBlocksParams{.block = 1, .intensity = 0, .displacement = 1, .mode = 1, .seed = 3}),
       {0x11223344u, 0x55667788u},
       {0x11223344u, 0x55667788u}},
      {"broken scan at intensity 0",
       kernel(BrokenScanParams{.band = 1, .intensity = 0, .shear = 5, .mode = 1, .sync_seams = 1, .seed = 3}),
       {0x11223344u, 0x55667788u},
       {0x11223344u, 0x55667788u}},
      {"noise of amount 0",
       kernel(NoiseParams{.distribution = 1, .amount = 0, .cell = 1, .seed = 3}),
       {0x11223344u},
       {0x11223344u}},
      // Red 51 is 0.2 exactly: at threshold 0.2 it is kept in shadow mode, since v is not below lo.
      {"hard luma key keeps a pixel at the threshold",
       kernel(LumaKeyParams{.source = 3, .target = 0, .threshold = 0.2f, .softness = 0, .strength = 1}),
       {0xFF000033u, 0xFF000032u},
       {0xFF000033u, 0x00000032u}},
      {"sync seams 1 blacken a corrupted band's top rows",
       kernel(BrokenScanParams{.band = 4, .intensity = 1, .mode = 1, .sync_seams = 1, .seed = 5}),
       {0x80112233u, 0x90445566u},
       {0x80000000u, 0x90000000u}},
  };
  // Copied because the size is filled in below, while the list itself is const.
  for (auto c : cases) {
    c.params.width = uint32_t(c.in.size());
    c.params.height = 1;
    // Starts as zeros, a word that no case here expects, so a pixel left unwritten shows as a
    // mismatch.
    std::vector<uint32_t> got(c.in.size());
    per_pixel_cpu_rows(c.params, c.in.data(), got.data(), 0, 1);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Per picture and row, three results come from the same input: the CPU image, the bytes of the
// round trip and the bytes of the resident form. The round trip is held to the CPU image within
// the row's tolerance, and the resident form to the round trip exactly, which ties it to the CPU
// as well without a third comparison. Rows marked kResidentOnly keep just the second of these two
// checks.
TEST_F(GpuTest, PerPixelKernelMatchesItsCpuTwinAndTheResidentForm) {
  const auto* pipelines = registry().find("per_pixel");
  // Has to stop the test, since the resident calls below dereference the pointer.
  ASSERT_NE(pipelines, nullptr);
  // Odd sizes of random pixels, and 16 x 16 pixels holding every byte value in every channel
  // (each channel a different order of 0..255), since the CPU twin may answer from byte tables.
  std::vector<uint32_t> every_byte(256);
  // An odd factor modulo 256 visits all 256 values once, so green and blue are permutations of the
  // byte values, as red and the reversed alpha are. For i = 1 the word has red 1, green 10, blue
  // 18 and alpha 254, or 0xFE120A01. An even factor would repeat values and leave part of a byte
  // table unread.
  for (uint32_t i = 0; i < 256; ++i)
    every_byte[i] = i | ((i * 7 + 3) & 0xFFu) << 8 | ((i * 13 + 5) & 0xFFu) << 16 | (255 - i) << 24;
  // An odd width or height is never a whole number of even-sized workgroups, so a kernel must
  // leave invocations past the edge without effect. The two odd pictures are also not square,
  // which lets a swap of width and height show.
  const std::tuple<uint32_t, uint32_t, std::vector<uint32_t>> pictures[] = {
      {17, 9, testing::test_image(17, 9, 26)}, {33, 31, testing::test_image(33, 31, 64)}, {16, 16, every_byte}};
  for (const auto& [w, h, image] : pictures) {
    // The device side takes bytes and the CPU side takes words; both views come from the one
    // image.
    const auto bytes = testing::as_bytes(image);
    // Uploaded once per picture and read by all its rows, so the resident form must not write to
    // its input. A changed buffer would spoil the rows that follow, and they would fail against
    // the round trip, which is given the untouched bytes.
    auto input = upload_layer_buffer(ctx(), bytes);
    ASSERT_TRUE(input.ok());
    for (auto c : kernel_cases()) {
      if (is_material_kernel(c.params.kernel_id)) continue;  // in the test below
      // Set before either side runs, since the CPU rows and the kernel take the picture size from
      // the same params.
      c.params.width = w;
      c.params.height = h;
      std::vector<uint32_t> want(image.size());
      per_pixel_cpu_rows(c.params, image.data(), want.data(), 0, h);
      // Two implementations that both return their input would agree perfectly, so agreement alone
      // proves nothing. Comparing with changes_image works both ways: it also catches an id
      // without a kernel that alters the picture. It is checked on the three pictures separately,
      // so a row's parameters must be strong enough to show on the random pixels and on the byte
      // ramp.
      EXPECT_EQ(want != image, c.changes_image) << c.name;
      auto got = run_per_pixel_kernel(c.params, bytes);
      // An ASSERT, since *got is read below and an error has no bytes. It ends the whole test at
      // the first row that cannot run, whereas the EXPECT checks report a wrong image and go on to
      // the next row.
      ASSERT_TRUE(got.ok()) << got.error();
      // kResidentOnly is -1, which no difference can satisfy, so these rows have to be kept away
      // from the comparison rather than passed through it.
      if (c.tolerance != kResidentOnly) {
        // The bound is on the largest channel difference and not on an average, so a single pixel
        // off by 2 fails a row of tolerance 1.
        EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), c.tolerance)
            << c.name << " " << w << "x" << h;
      }

      auto resident = encode_per_pixel_resident(*pipelines, ctx(), c.params, *input);
      ASSERT_TRUE(resident.ok()) << resident.error();
      // The resident result stays in a device buffer and has to be fetched before it can be
      // compared. The length comes from the buffer itself, which must hold w * h * 4 bytes for the
      // two vectors to match.
      auto back = download_layer_buffer(ctx(), resident->buffer, resident->buffer->size(), w, h);
      ASSERT_TRUE(back.ok()) << back.error();
      // No tolerance here, not even for the float rows: the same params and pixels on one device
      // should give the same bytes. A difference therefore points at how one form binds, sizes or
      // reads back its buffers rather than at the arithmetic of the kernel.
      EXPECT_EQ(*back, *got) << c.name << ": resident and round trip give the same bytes";
    }
  }
}

// Plastic wrap and cracked ice, in a test of their own (their fields are the costliest kernels to
// build and run): on their tile (the material entry) and, without that entry, in their tile-free
// form on the main entry, the CPU twin's image within 1; resident and round trip give the same
// bytes.
TEST_F(GpuTest, MaterialKernelsMatchTheirCpuTwinsOnBothEntries) {
  const auto* pipelines = registry().find("per_pixel");
  ASSERT_NE(pipelines, nullptr);
  // A copy, so that taking an entry out leaves the registry's pipelines as they were for the tile
  // runs below and for later tests.
  KernelPipelines main_only = *pipelines;
  // erase returns how many entries it removed. Without this check, a renamed entry would leave
  // main_only complete, and the tile-free part would run the tile a second time and still pass.
  ASSERT_EQ(main_only.pipelines.erase("material_main"), 1u);
  // Odd sizes; 21 x 18 is two workgroups across and down, so tile seams show.
  const std::tuple<uint32_t, uint32_t, uint32_t> pictures[] = {{17, 9, 26}, {33, 31, 64}, {21, 18, 8}};
  // Counts the material rows that really ran, since a filter that matched nothing would let the
  // loops pass with no check made.
  int rows = 0;
  for (const auto& [w, h, seed] : pictures) {
    const auto image = testing::test_image(w, h, seed);
    const auto bytes = testing::as_bytes(image);
    auto input = upload_layer_buffer(ctx(), bytes);
    ASSERT_TRUE(input.ok());
    for (auto c : kernel_cases()) {
      // The exact opposite of the filter in the test above, so no row can fall between the two
      // tests.
      if (!is_material_kernel(c.params.kernel_id)) continue;
      ++rows;
      c.params.width = w;
      c.params.height = h;
      std::vector<uint32_t> want(image.size());
      per_pixel_cpu_rows(c.params, image.data(), want.data(), 0, h);
      // The material rows all leave changes_image at true, so it is not consulted here.
      EXPECT_NE(want, image) << c.name;
      auto got = run_per_pixel_kernel(c.params, bytes);
      ASSERT_TRUE(got.ok()) << got.error();
      // The limit is written as 1 instead of being taken from the row, so a material row marked
      // kResidentOnly, or given a wider tolerance, would still be held to 1.
      EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), 1) << c.name << " " << w << "x" << h;
      // The full set of pipelines still has the material entry, so this result can be compared
      // with the round trip byte for byte.
      auto resident = encode_per_pixel_resident(*pipelines, ctx(), c.params, *input);
      ASSERT_TRUE(resident.ok()) << resident.error();
      auto back = download_layer_buffer(ctx(), resident->buffer, resident->buffer->size(), w, h);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, *got) << c.name << ": resident and round trip give the same bytes";
      // With the material entry gone, the encoder has to fall back to the main entry. The result
      // is measured against the CPU image and not against the tile's: each may be 1 away on a
      // different side, so the two device images can differ by 2 and both be within bounds.
      auto tile_free = encode_per_pixel_resident(main_only, ctx(), c.params, *input);
      ASSERT_TRUE(tile_free.ok()) << tile_free.error();
      auto main_back = download_layer_buffer(ctx(), tile_free->buffer, tile_free->buffer->size(), w, h);
      ASSERT_TRUE(main_back.ok()) << main_back.error();
      EXPECT_LE(testing::max_channel_diff(testing::as_words(*main_back), want), 1)
          << c.name << " on the main entry, " << w << "x" << h;
    }
  }
  // Three rows of cracked ice and three of plastic wrap on three pictures give 18. A new material
  // row raises the number by 3, a new picture by 6.
  EXPECT_EQ(rows, 18);
}

// A run of per-pixel passes in one dispatch gives the bytes of its passes one after another:
// every kernel of the table that reads neighbours leads a run of three, and the kernels that read
// their own pixel only follow a neighbour-reading lead in runs of 32 (a neighbour-reading kernel
// there would read the run's input), mixing blocks of every size. Each distinct set of kernels is
// a pipeline of its own, compiled once, so the runs are as few as the cases allow.
TEST_F(GpuTest, APerPixelRunGivesTheBytesOfItsPassesOneAfterAnother) {
  const auto* pipelines = registry().find("per_pixel");
  ASSERT_NE(pipelines, nullptr);
  // 209 pixels, or 836 bytes of RGBA. The run and the single passes share this one size, because a
  // run refuses a step whose size differs.
  constexpr uint32_t w = 19, h = 11;
  auto input = upload_layer_buffer(ctx(), testing::as_bytes(testing::test_image(w, h, 5)));
  ASSERT_TRUE(input.ok());
  // Takes its argument by value and returns the copy, so the rows of the shared list keep their
  // zero size.
  auto sized = [&](PerPixelParams p) {
    p.width = w;
    p.height = h;
    return p;
  };
  // The reference result: the output buffer of a step becomes the input of the next, so the
  // neighbours a kernel reads are finished pixels of the step before. The handle in current keeps
  // a buffer reachable until the next step has been encoded from it.
  auto one_by_one = [&](const std::vector<PerPixelParams>& steps) {
    BufferHandle current = *input;
    for (const auto& step : steps) current = encode_per_pixel_resident(*pipelines, ctx(), step, current)->buffer;
    return *download_layer_buffer(ctx(), current, current->size(), w, h);
  };
  // Encodes all steps as one dispatch and submits it. It returns a Result because the refusals at
  // the end are wanted as text, where an ASSERT would fail the test. A refused run returns before
  // the submit, so its encoder is dropped and nothing goes to the device.
  auto as_run = [&](const std::vector<PerPixelParams>& steps) -> Result<std::vector<uint8_t>> {
    auto out = create_output_buffer(ctx(), w * h * 4, "test.run.out");
    auto enc = CommandEncoder::create(ctx(), "test.run.enc");
    if (auto s = dispatch_per_pixel_run(*pipelines, ctx(), *enc, steps, *input, *out); !s.ok()) return Err{s.error()};
    if (auto s = submit(ctx(), std::move(*enc)); !s.ok()) return Err{s.error()};
    return download_layer_buffer(ctx(), *out, (*out)->size(), w, h);
  };
  // invert and hue read their own pixel alone, so they may follow any step; shift reads neighbours
  // and may stand only at the front. The first two therefore serve as fillers and the third as the
  // fixed lead.
  const PerPixelParams invert = sized(kernel(BitPlaneParams{.operation = 1, .plane = 3}));
  const PerPixelParams hue = sized(kernel(HsvDesyncParams{.hue_shift = 40, .saturation_scale = 0.8f}));
  const PerPixelParams shift = sized(kernel(RgbShiftParams{.red_x = 2, .green_y = -1, .blue_x = -3}));
  // A batch begins with the shift, which leaves 31 of its 32 places for followers.
  std::vector<PerPixelParams> following{shift};
  // Names of the rows in the batch, printed on failure, since a mismatch in a run does not tell
  // which of its steps caused it.
  std::string followers;
  // Fills the batch to 32 steps, compares it with its steps run singly, and starts a new one. The
  // filling goes by position: a batch of 30 gets hue at place 30 and invert at place 31, counted
  // from 0. Running at full length also shows that the upper limit itself is accepted.
  auto check_following = [&] {
    while (following.size() < kMaxPerPixelSteps) following.push_back(following.size() % 2 ? invert : hue);
    auto run = as_run(following);
    ASSERT_TRUE(run.ok()) << followers << ": " << run.error();
    // Equal bytes mean that a run has to round to eight bits between its steps, as separate passes
    // do when they store a pixel. A value carried on at higher precision could end a level away:
    // 10.4 + 0.4 rounds to 11, while 10.4 stored as 10 and then raised by 0.4 stays 10.
    EXPECT_EQ(*run, one_by_one(following)) << "following a shift:" << followers;
    // Puts the lead back, so that the rows added next have a neighbour-reading step in front of
    // them again.
    following = {shift};
    followers.clear();
  };
  for (const auto& c : kernel_cases()) {
    const PerPixelParams step = sized(c.params);
    if (per_pixel_kernel_reads_own_pixel_only(step.kernel_id)) {
      // Appended in the order of the list, so a follower gets the pixels already changed by the
      // followers before it, not the shifted picture itself.
      following.push_back(step);
      followers += std::string(" ") + c.name;
      // Checked the moment it is full, since one more step would exceed what a run may hold.
      if (following.size() == kMaxPerPixelSteps) check_following();
      continue;
    }
    // Ids that neither keep to their own pixel nor may lead have no place in a run and are left
    // out.
    if (!per_pixel_kernel_can_lead_run(step.kernel_id)) continue;
    // Two followers behind the lead check that they read its output and not the run's input, and
    // that the steps keep their parameters apart, since invert and hue are packed from different
    // blocks.
    const std::vector<PerPixelParams> led{step, invert, hue};
    auto run = as_run(led);
    ASSERT_TRUE(run.ok()) << c.name << ": " << run.error();
    EXPECT_EQ(*run, one_by_one(led)) << c.name << " leading";
  }
  // Rows left in an unfinished batch would otherwise go unchecked. If the last batch has just been
  // emptied, this runs the shift with 31 fillers.
  check_following();

  // Gives a fixed word for a run that was accepted, so an absent refusal shows as a readable
  // mismatch rather than as a call to error() on a success.
  auto refused = [&](const std::vector<PerPixelParams>& steps) {
    auto run = as_run(steps);
    return run.ok() ? std::string("ok") : run.error();
  };
  // An empty run has no step to write the output, and 33 is one past the limit that the batches
  // above reach.
  EXPECT_EQ(refused({}), "gpu_per_pixel: a run holds 1 to 32 steps, not 0");
  EXPECT_EQ(refused(std::vector<PerPixelParams>(33, invert)), "gpu_per_pixel: a run holds 1 to 32 steps, not 33");
  // Steps count from 0, so step 1 is the second. In that place the shift would read its neighbours
  // from the run's input, which invert has not yet changed there, and the result would differ from
  // separate passes.
  EXPECT_EQ(refused({invert, shift}), "gpu_per_pixel: kernel 4 cannot be step 1 of a run");
  PerPixelParams small = invert;
  // One column narrower than the step it follows.
  small.width = w - 1;
  // The same kernel follows other steps above and is accepted, so here the size alone is the
  // reason: a single dispatch covers one picture size. The refusal uses the same words as the one
  // for a misplaced kernel.
  EXPECT_EQ(refused({invert, small}), "gpu_per_pixel: kernel 23 cannot be step 1 of a run");
}

TEST_F(GpuTest, PerPixelRoundTripRefusesMismatchedInputAndSkipsEmptyImages) {
  PerPixelParams p = kernel(GreyscaleParams{});
  p.width = 3;
  p.height = 2;
  // 3 x 2 pixels at four bytes each are 24, so this input is one byte short and its last pixel has
  // no alpha. The message gives both lengths.
  auto bad = run_per_pixel_kernel(p, std::vector<uint8_t>(23));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "gpu_per_pixel: input 23 bytes does not match 3x2 RGBA (24 bytes)");
  p.height = 0;
  // Height 0 makes the expected length 0, which the five bytes given do not match either. The call
  // still succeeds, so emptiness has to be settled before the lengths are compared.
  auto empty = run_per_pixel_kernel(p, std::vector<uint8_t>(5));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // One pixel is one workgroup and four bytes; 17 x 5 writes exactly its 85 words.
  p.width = p.height = 1;
  // The pixel of the CPU's greyscale case, here as bytes with red first. It must come out as 147
  // with alpha 128 again, which ties the device to the value worked out by hand and not just to
  // its CPU twin.
  auto one = run_per_pixel_kernel(p, std::vector<uint8_t>{10, 200, 30, 128});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(*one, (std::vector<uint8_t>{147, 147, 147, 128}));
  p.width = 17;
  p.height = 5;
  // All bytes are 9: the content plays no part, since the size of the output is what is checked.
  auto input = upload_layer_buffer(ctx(), std::vector<uint8_t>(17 * 5 * 4, 9));
  ASSERT_TRUE(input.ok());
  auto out = encode_per_pixel_resident(*registry().find("per_pixel"), ctx(), p, *input);
  ASSERT_TRUE(out.ok()) << out.error();
  // 340 bytes, exactly the picture. The output must not be rounded up to whole workgroups, because
  // a download of buffer->size() bytes, as the tests above do it, would then bring words that are
  // not in the image.
  EXPECT_EQ(out->buffer->size(), 17u * 5 * 4);
  // The result carries its own size, so a later step can go on from the buffer without these
  // params.
  EXPECT_EQ(std::pair(out->width, out->height), std::pair(17u, 5u));
}

// A failed map, a lost device at submission and a device already lost are errors, so that an
// effect takes its CPU path instead of handing its input on as a rendered result; the resident
// form reports the loss as its error.
TEST_F(GpuTest, PerPixelFaultsAreErrors) {
  PerPixelParams p = kernel(GreyscaleParams{});
  p.width = 5;
  p.height = 3;
  const auto bytes = testing::as_bytes(testing::test_image(5, 3, 9));
  // Faults are set on shared state and hit the calls that follow, so the order of the steps
  // matters: the failing map comes first, while the device still counts as good, and then the
  // loss, which stays in force until it is cleared.
  auto& faults = test_seam::faults();

  // With pass timing on, the timing readback is mapped first (inside the readback's wait).
  faults.failing_maps = ctx().timing_enabled ? 2 : 1;
  auto mapped = run_per_pixel_kernel(p, bytes);
  ASSERT_FALSE(mapped.ok());
  // The text behind the prefix depends on what made the map fail, so the prefix is searched for
  // instead of comparing the whole message.
  EXPECT_NE(mapped.error().find("gpu_per_pixel: readback failed: "), std::string::npos) << mapped.error();

  // Set just before the call, because it is the submit inside it that has to fail. The round trip
  // must report an error, and the loss must also become visible to other code through
  // gpu_device_lost().
  faults.lose_device_on_submit = true;
  auto lost = run_per_pixel_kernel(p, bytes);
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(gpu_device_lost());
  // No new fault is set for this call; it fails on the remembered loss alone.
  auto after = run_per_pixel_kernel(p, bytes);
  EXPECT_FALSE(after.ok()) << "readbacks after a loss do not trust the device";

  // The loss is simulated, so the upload still works while it is in force. The resident call needs
  // a real input buffer to get as far as its own submit.
  auto input = upload_layer_buffer(ctx(), bytes);
  ASSERT_TRUE(input.ok());
  // Raised again so that the resident form meets the loss at its own submit.
  faults.lose_device_on_submit = true;
  auto resident = encode_per_pixel_resident(*registry().find("per_pixel"), ctx(), p, *input);
  ASSERT_FALSE(resident.ok());
  // The Vulkan result name has to survive in the message, so that a lost device can be told from
  // other errors.
  EXPECT_NE(resident.error().find("VK_ERROR_DEVICE_LOST"), std::string::npos) << resident.error();

  // Without this the round trip below, and GPU tests run later in the same process, would still
  // find the device marked as lost.
  test_seam::clear_device_lost();
  auto good = run_per_pixel_kernel(p, bytes);
  ASSERT_TRUE(good.ok());
  // Success is not enough: the bytes must differ from the input, or a call that handed its input
  // back as the result would pass.
  EXPECT_NE(*good, bytes);
}

// The uploaded-map kernel against its CPU rows: a 5 x 3 map stretched over odd sizes.
TEST_F(GpuTest, TextureDisplacementOverAnUploadedMapMatchesItsCpuRows) {
  // Fifteen pixels, fewer than the two larger pictures have, so the CPU and the device must also
  // agree on how a position between map pixels is read.
  const auto map = testing::test_image(5, 3, 77);
  const auto map_bytes = testing::as_bytes(map);
  // Built from a pointer into map, which therefore has to stay alive and unchanged; both last to
  // the end of the test.
  const DisplacementMap cpu_map{map.data(), 5, 3};
  // Source 3 is the uploaded map, which no row of kernel_cases() names, as these runs need a
  // second picture. The blocks take modes 1, 0 and 2, the later two set boundaries 1 and 2, and
  // the last adds the glass finish. map_width and map_height must describe the bytes handed over:
  // 5 * 3 * 4 = 60.
  const TextureDisplacementParams cases[] = {
      {.strength = 9, .source = 3, .mode = 1, .smoothing = 1, .map_width = 5, .map_height = 3},
      {.strength = 6,
       .angle = 0.5f,
       .source = 3,
       .mode = 0,
       .boundary = 1,
       .channel = 2,
       .map_width = 5,
       .map_height = 3},
      {.strength = 7,
       .source = 3,
       .mode = 2,
       .boundary = 2,
       .roughness = 0.4f,
       .specular = 0.7f,
       .light_x = 0.8f,
       .light_y = 0.6f,
       .glass = 1,
       .map_width = 5,
       .map_height = 3},
  };
  // The first pair is spelled out to give the list its type, which the others then follow. 1 x 1
  // turns the stretch round: the map is then larger than the picture.
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}, {1u, 1u}}) {
    // The seed follows from the size, 60 for 17 x 9, 130 for 33 x 31 and 4 for 1 x 1, so the
    // pictures do not share one seed and a failure can be repeated.
    const auto image = testing::test_image(w, h, w * 3 + h);
    for (const auto& block : cases) {
      // The size is known when the block is packed, so it goes in directly, where kernel() would
      // have left it at 0.
      const auto params = per_pixel_params(block, w, h);
      std::vector<uint32_t> want(image.size());
      // The CPU form with a map is a function of its own, since per_pixel_cpu_rows takes no second
      // picture.
      texture_displacement_map_rows(params, image.data(), cpu_map, want.data(), 0, h);
      // Picture and map go in as two byte arrays. Neither array says how wide it is, so both sizes
      // have to be in the params.
      auto got = run_texture_displacement_asset(params, testing::as_bytes(image), map_bytes);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), 1) << w << "x" << h;
      // A picture of one pixel may have no other pixel to fetch from, so an unchanged result is
      // allowed there. On the larger sizes this keeps two pass-throughs from counting as
      // agreement.
      if (w > 1) EXPECT_NE(want, image);
    }
  }
  // The 2 x 2 picture has its right 16 bytes, so the map alone is wrong: 59 bytes where 5 x 3
  // pixels need 60. The size in the message comes from the block, as the bytes cannot tell it.
  auto short_map = run_texture_displacement_asset(per_pixel_params(cases[0], 2, 2), std::vector<uint8_t>(16),
                                                  std::vector<uint8_t>(59));
  ASSERT_FALSE(short_map.ok());
  EXPECT_EQ(short_map.error(), "quorvane.gpu.texture_displacement_asset: map of 59 bytes does not match 5x3 RGBA");
}

}  // namespace
}  // namespace qv::gpu
