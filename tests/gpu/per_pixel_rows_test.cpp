// The kernels' own CPU rows against the kernels run pixel by pixel: the same bytes, over widths
// that are not whole groups of lanes, bands of any height, clamped taps and wrapped columns. Rows
// that approximate the kernel's functions or take roundings of their own give bytes within 1,
// and those only where a channel lies near a rounding edge: few, even where the settings put
// whole colours on an edge (a hue shift of 10 degrees puts the primaries' x at 42.5).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gpu/per_pixel_cpu.hpp"
#include "gpu/per_pixel_kernel.hpp"

namespace qv::gpu {
namespace {

// One case: a parameter block and the function that runs its kernel pixel by pixel. The kernel's
// own types end here: rows_case instantiates kernel_pixels for a block type and a kernel and
// stores its address as a plain function pointer, so cases of different kernels fit in one vector
// and share one test body.
struct RowsCase {
  // Printed by PrintTo and turned into the test's name, where characters other than letters and
  // digits become underscores. Two cases must not differ in punctuation alone, since googletest
  // rejects duplicate test names within a suite.
  const char* name;
  // Carries a width and height of 0 until the test writes the frame's size into its own copy.
  PerPixelParams params;
  // Gets the same params as the pass under test, size filled in, and returns one word for each
  // input word in row order.
  std::vector<uint32_t> (*pixel_by_pixel)(const PerPixelParams&, const std::vector<uint32_t>&);
  // With 0 the whole words must be equal. With 1 red, green and blue may each be off by one, while
  // alpha must still match.
  int tolerance = 0;  // per channel
};

// The reference side of the comparison: a scalar loop with no lanes and no bands. The kernel is a
// template argument and not a parameter, so that each instantiation has the one signature RowsCase
// can point to.
template <class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
std::vector<uint32_t> kernel_pixels(const PerPixelParams& params, const std::vector<uint32_t>& in) {
  // Read back out of the params instead of being passed in as a Block, so the reference starts
  // from the same values the pass is given. Once is enough, as the block is the same for the whole
  // frame.
  const Block block = per_pixel_block<Block>(params);
  std::vector<uint32_t> out(in.size());
  for (uint32_t y = 0; y < params.height; ++y)
    for (uint32_t x = 0; x < params.width; ++x) {
      // Widened before the multiplication, so the index is not worked out in 32 bits. At a width
      // of 203, pixel (5, 2) is word 2 * 203 + 5 = 411.
      const size_t i = size_t(y) * params.width + x;
      // The site carries the whole input and the frame's size, not just this pixel, so a kernel
      // can tap other pixels and clamp or wrap at the edges. Results go to a separate vector:
      // written in place, later taps would read pixels that had already been changed.
      out[i] = cpu::pack_rgba(Kernel(block, {in.data(), x, y, params.width, params.height}, cpu::unpack_rgba(in[i])));
    }
  return out;
}

// Makes a case from a typed block. Callers name Block themselves, because the kernel's type
// depends on it and a braced list of designated initializers has no type to deduce it from. The
// tolerance defaults to exact, so a case whose rows approximate has to ask for its 1.
template <class Block, cpu::Rgba (*Kernel)(const Block&, const cpu::PixelSite&, cpu::Rgba)>
RowsCase rows_case(const char* name, const Block& block, int tolerance = 0) {
  // The size is not known here, so both dimensions are 0 and the test sets them. The block type
  // and kernel given to kernel_pixels are those of the block packed beside it; a mismatch would
  // read the params back as another type.
  return {name, per_pixel_params(block, 0, 0), &kernel_pixels<Block, Kernel>, tolerance};
}

// The table is a function-local static, built on the first call, which comes from the suite's
// instantiation below. Fields a case leaves out take their defaults from the block's type, and the
// ones it names have to follow the order of their declaration, as C++ requires of designated
// initializers.
const std::vector<RowsCase>& rows_cases() {
  using namespace cpu;
  // Many numbers are chosen against the test's frame of 203 by 61. A shear of 500, a red shift of
  // -400 in green_x and a chroma shift of 250 pass the width; a blue_y of 90 passes the height.
  // With DC fill blocks of 10 the last column starts at 200 and has its centre at 205, outside the
  // frame. The distortion centred at (210, -5) lies past the top right corner. Fractional bands
  // and cells, such as 2.5, put edges between pixels. A change of the frame's size needs these
  // checked again.
  static const std::vector<RowsCase> cases{
      rows_case<BrokenScanParams, &broken_scan>(
          "broken scan mixed, shear past the width, seams",
          {.band = 3, .intensity = 0.8f, .shear = 500, .mode = 0, .sync_seams = 0.6f, .seed = 9}),
      rows_case<BrokenScanParams, &broken_scan>("broken scan freeze, fractional band",
                                                {.band = 2.5f, .intensity = 1, .mode = 3, .seed = 4}),
      rows_case<ChannelSwapParams, &channel_swap>(
          "channel swap horizontal bands",
          {.intensity = 0.6f, .mode = 0, .band = 3, .orientation = 0, .offset = 0.7f, .seed = 9}),
      rows_case<ChannelSwapParams, &channel_swap>(
          "channel swap vertical bands",
          {.intensity = 0.6f, .mode = 0, .band = 5, .orientation = 1, .offset = 1.3f, .seed = 4}),
      rows_case<ChannelSwapParams, &channel_swap>(
          "channel swap YCbCr blocks",
          {.intensity = 0.7f, .mode = 0, .band = 2.5f, .orientation = 2, .offset = 0.4f, .color_space = 1, .seed = 1}),
      // The byte tables, in runs that are not whole blocks of the vector form.
      rows_case<BitPlaneParams, &bit_plane>("bit plane Gray code", {.operation = 3, .plane = 2}),
      rows_case<PosterizeGlitchParams, &posterize_glitch>(
          "posterize shifted bands", {.red_levels = 3, .green_levels = 7, .blue_levels = 32, .band_shift = 0.6f}),
      rows_case<PosterizeGlitchParams, &posterize_glitch>(
          "posterize contour switching all channels",
          {.red_levels = 5, .green_levels = 4, .blue_levels = 9, .band_shift = 0.3f, .contour = 0.8f}),
      rows_case<ByteStrideParams, &byte_stride>("byte stride bit format",
                                                {.mode = 1, .red_bits = 3, .green_bits = 8, .blue_bits = 1}),
      rows_case<ByteStrideParams, &byte_stride>("byte stride waterfall back past the start",
                                                {.mode = 0, .stride_bytes = -4001}),
      rows_case<ByteStrideParams, &byte_stride>("byte stride waterfall on past the end",
                                                {.mode = 0, .stride_bytes = 6003}),
      rows_case<RgbShiftParams, &rgb_shift>("rgb shift, offsets past the frame",
                                            {.red_x = 7, .red_y = -3, .green_x = -400, .blue_x = 2, .blue_y = 90}),
      rows_case<GlitchBlocksParams, &glitch_blocks>(
          "glitch blocks mixed", {.block = 4, .intensity = 0.8f, .displacement = 0.9f, .coherence = 0.3f, .seed = 11}),
      rows_case<GlitchBlocksParams, &glitch_blocks>(
          "glitch blocks channel shift, fractional block",
          {.block = 2.5f, .intensity = 0.8f, .displacement = 1.2f, .coherence = 1, .mode = 3, .seed = 5}),
      rows_case<GlitchBlocksParams, &glitch_blocks>("glitch blocks DC fill",
                                                    {.block = 5, .intensity = 0.9f, .mode = 2, .seed = 4}),
      rows_case<GlitchBlocksParams, &glitch_blocks>("glitch blocks DC fill, the last centre past the edge",
                                                    {.block = 10, .intensity = 1, .mode = 2, .seed = 6}),
      rows_case<ChromaCrushParams, &chroma_crush>("chroma crush shifted", {.block = 3, .shift = -5}),
      rows_case<ChromaCrushParams, &chroma_crush>("chroma crush cell of one, shifted past the width",
                                                  {.block = 1, .shift = 250}),
      rows_case<TeletextParams, &teletext>("teletext odd cell", {.cell = 3.5f, .threshold = 0.3f}),
      rows_case<TeletextParams, &teletext>("teletext mono double height",
                                           {.cell = 5, .threshold = 0.5f, .mono = 1, .double_height = 1}),
      rows_case<BitCrushParams, &bit_crush>(
          "bit crush dithered with bit errors",
          {.red_bits = 3, .green_bits = 4, .blue_bits = 5, .dither = 0.5f, .error_rate = 0.2f, .seed = 3}),
      rows_case<BitCrushParams, &bit_crush>("bit crush YCbCr rounded", {.red_bits = 3,
                                                                        .green_bits = 5,
                                                                        .blue_bits = 4,
                                                                        .rounding = 1,
                                                                        .dither = 0.25f,
                                                                        .color_space = 1,
                                                                        .error_rate = 0.1f}),
      rows_case<BitCrushParams, &bit_crush>(
          "bit crush truncated undithered, every pixel flipped",
          {.red_bits = 2, .green_bits = 7, .blue_bits = 1, .error_rate = 1, .seed = 5}),
      // Within four turns the hue is taken in sextants, with roundings of its own.
      rows_case<HsvDesyncParams, &hsv_desync>(
          "hsv desync sweep with value bands",
          {.hue_shift = -20, .saturation_scale = 1.5f, .value_levels = 4, .hue_sweep = 0.75f}, 1),
      // Seven bands: some of i / 6 are not i times a sixth, so the bands divide.
      rows_case<HsvDesyncParams, &hsv_desync>("hsv desync value bands that divide",
                                              {.hue_shift = 10, .saturation_scale = 1, .value_levels = 7}, 1),
      rows_case<HsvDesyncParams, &hsv_desync>("hsv desync sweep back over four turns",
                                              {.hue_shift = 359.99997f, .saturation_scale = 1, .hue_sweep = -3}, 1),
      // Hues of a column reach up to three multiples of 360; past 2^20 degrees the wrap divides.
      rows_case<HsvDesyncParams, &hsv_desync>(
          "hsv desync sweep back over whole turns",
          {.hue_shift = 359.5f, .saturation_scale = 1, .value_levels = 2, .hue_sweep = -3.5f}),
      // The shift just below 360: the hue of 360 rounds up to the third multiple of 360.
      rows_case<HsvDesyncParams, &hsv_desync>("hsv desync hues that round up to a third turn",
                                              {.hue_shift = 359.99997f, .saturation_scale = 0.5f, .hue_sweep = 4}),
      rows_case<HsvDesyncParams, &hsv_desync>("hsv desync near turns, a saturation scale below 0",
                                              {.hue_shift = 40, .saturation_scale = -1, .hue_sweep = 1}),
      rows_case<HsvDesyncParams, &hsv_desync>("hsv desync sweep of thousands of turns",
                                              {.hue_shift = 300, .saturation_scale = 0.8f, .hue_sweep = 4000}),
      // Footprints of at most a period take their own roundings.
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode lines, chromatic",
          {.spacing = 4, .cos_t = 0.8f, .chromatic = 0.5f, .ink_red = 20, .paper_red = 240, .sin_t = 0.6f}, 1),
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode image", {.spacing = 2.5f, .cos_t = -0.6f, .mode = 1, .depth = 0.7f, .sin_t = 0.8f}, 1),
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode lines, one channel",
          {.spacing = 7, .cos_t = 0.5f, .ink_green = 200, .paper_red = 30, .paper_blue = 250, .sin_t = -0.866f}, 1),
      // Horizontal bars with the cosine the effect gives 90 degrees, with the ends of some
      // footprints in the next period and the last one.
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode horizontal, full chromatic shift",
          {.spacing = 3.3f, .cos_t = -4.371139e-8f, .chromatic = 1, .ink_blue = 255, .paper_red = 90, .sin_t = -1}, 1),
      // The narrowest footprint of those, where the coverage's roundings are largest.
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode fine footprint, image chromatic",
          {.spacing = 340, .cos_t = -0.8f, .mode = 1, .chromatic = 0.9f, .depth = 1, .sin_t = 0.6f}, 1),
      // The widest footprint, more than a period.
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode widest footprint",
          {.spacing = 1, .cos_t = 0.70710677f, .mode = 1, .chromatic = 0.8f, .depth = 1, .sin_t = 0.70710677f}),
      // A block the effect never builds: bars steeper than a unit vector and shifts past a period.
      rows_case<SpectralBarcodeParams, &spectral_barcode>(
          "spectral barcode outside the effect's range",
          {.spacing = 1.5f, .cos_t = 1.7f, .chromatic = 3, .ink_green = 255, .paper_blue = 128, .sin_t = -0.4f}),
      // The Gaussian's rows approximate its logarithm, root and cosine: within 1 of the kernel, up
      // to the largest amount they take; past it the kernel's own functions, the same bytes.
      rows_case<NoiseParams, &noise_kernel>("noise gaussian", {.distribution = 1, .amount = 4, .cell = 1, .seed = 7},
                                            1),
      rows_case<NoiseParams, &noise_kernel>("noise gaussian mono",
                                            {.distribution = 1, .amount = 2, .cell = 1, .monochrome = 1, .seed = 9}, 1),
      rows_case<NoiseParams, &noise_kernel>(
          "noise gaussian mono in cells", {.distribution = 1, .amount = 0.7f, .cell = 2.5f, .monochrome = 1, .seed = 7},
          1),
      rows_case<NoiseParams, &noise_kernel>("noise gaussian in cells",
                                            {.distribution = 1, .amount = 0.9f, .cell = 3.7f, .seed = 2}, 1),
      rows_case<NoiseParams, &noise_kernel>("noise gaussian, the largest approximated amount",
                                            {.distribution = 1, .amount = 64, .cell = 1, .seed = 5}, 1),
      rows_case<NoiseParams, &noise_kernel>("noise gaussian, huge amount",
                                            {.distribution = 1, .amount = 1e6f, .cell = 1, .seed = 3}),
      rows_case<NoiseParams, &noise_kernel>("noise salt and pepper in cells",
                                            {.distribution = 2, .amount = 0.8f, .cell = 2.2f, .seed = 4}),
      rows_case<NoiseParams, &noise_kernel>("noise uniform in cells",
                                            {.distribution = 0, .amount = 0.5f, .cell = 3, .seed = 3}),
      rows_case<NoiseParams, &noise_kernel>("noise salt and pepper",
                                            {.distribution = 2, .amount = 3, .cell = 1, .seed = 5}),
      rows_case<NoiseParams, &noise_kernel>("noise speckle", {.distribution = 3, .amount = 0.6f, .cell = 1, .seed = 6}),
      rows_case<SixteenBitGridParams, &sixteen_bit_grid>("sixteen-bit grid, RGB565, relief, antialiased",
                                                         {.cell_w = 9,
                                                          .cell_h = 7,
                                                          .thickness = 0.1f,
                                                          .quant_mode = 2,
                                                          .antialias = 1,
                                                          .relief = 0.4f,
                                                          .edge_r = 16,
                                                          .edge_g = 16,
                                                          .edge_b = 24,
                                                          .light_x = -0.7f,
                                                          .light_y = -0.7f}),
      rows_case<SixteenBitGridParams, &sixteen_bit_grid>("sixteen-bit grid, levels, uneven cells, mixed",
                                                         {.cell_w = 7.3f,
                                                          .cell_h = 9.9f,
                                                          .thickness = 0.2f,
                                                          .quant_mode = 1,
                                                          .levels = 5,
                                                          .mix_amount = 0.6f,
                                                          .relief = 0.5f,
                                                          .edge_r = 200,
                                                          .light_x = 0.3f,
                                                          .light_y = 0.9f}),
      // Three levels put every cell at 127.5, on a rounding edge: the rows keep the mix there.
      rows_case<SixteenBitGridParams, &sixteen_bit_grid>("sixteen-bit grid, three levels on the rounding edge",
                                                         {.cell_w = 5, .cell_h = 4, .quant_mode = 1, .levels = 3}),
      // Rows all line take one word, but not where the line's red is 127.5, which each pixel's mix rounds.
      rows_case<SixteenBitGridParams, &sixteen_bit_grid>(
          "sixteen-bit grid, line colour on the rounding edge",
          {.cell_w = 6, .cell_h = 8, .thickness = 0.3f, .edge_r = 121.428574f, .edge_g = 40, .edge_b = 200}),
      rows_case<DistortionParams, &distortion>("distortion bulge", {.a = {0, 101, 30, 2}, .c = {90, 0.7f, 0, 0}}),
      rows_case<DistortionParams, &distortion>("distortion bulge squeezing, centre past the corner",
                                               {.a = {0, 210, -5, 2}, .c = {150, -0.9f, 0, 0}}),
      rows_case<DistortionParams, &distortion>("distortion swirl", {.a = {0, 60.5f, 20, 3}, .c = {0, 0, 80, 2.5f}}),
      // The generated maps' bands work each map value out once, with a margin for the neighbours
      // and the smoothing box.
      rows_case<TextureDisplacementParams, &texture_displacement>(
          "FORM curl field, gradient",
          {.strength = 9, .source = 2, .mode = 1, .scale = 23, .seed = 4, .form_or_crack = 1, .liquidity_or_share = 3}),
      rows_case<TextureDisplacementParams, &texture_displacement>("FORM soap, curl mode, smoothed, wrapped",
                                                                  {.strength = 14,
                                                                   .source = 2,
                                                                   .mode = 2,
                                                                   .boundary = 1,
                                                                   .scale = 17,
                                                                   .smoothing = 1,
                                                                   .form_or_crack = 4,
                                                                   .liquidity_or_share = 1,
                                                                   .flow_x = 0.4f,
                                                                   .rotation = 0.5f}),
      rows_case<TextureDisplacementParams, &texture_displacement>(
          "FORM fbm, turned and shifted",
          {.strength = 8, .source = 2, .mode = 1, .scale = 13, .seed = 9, .form_or_crack = 0, .rotation = 2.2f,
           .shift = -3.5f}),
      rows_case<TextureDisplacementParams, &texture_displacement>("FORM contours, flowing, curl mode",
                                                                  {.strength = 6,
                                                                   .source = 2,
                                                                   .mode = 2,
                                                                   .scale = 29,
                                                                   .form_or_crack = 2,
                                                                   .liquidity_or_share = 1,
                                                                   .phase = 0.3f,
                                                                   .flow_x = -0.8f,
                                                                   .flow_y = 0.6f}),
      rows_case<TextureDisplacementParams, &texture_displacement>(
          "FORM ribbons under glass",
          {.strength = 12, .source = 2, .scale = 19, .form_or_crack = 3, .liquidity_or_share = 2, .phase = 0.7f,
           .specular = 0.8f, .fresnel = 0.5f, .glass = 1}),
      rows_case<TextureDisplacementParams, &texture_displacement>("fracture, scalar mode under glass",
                                                                  {.strength = 7,
                                                                   .angle = 0.8f,
                                                                   .source = 4,
                                                                   .scale = 11,
                                                                   .form_or_crack = 0.1f,
                                                                   .liquidity_or_share = 0.7f,
                                                                   .dispersion = 0.5f,
                                                                   .specular = 0.6f,
                                                                   .fresnel = 0.3f,
                                                                   .glass = 1}),
      rows_case<TextureDisplacementParams, &texture_displacement>(
          "drops, scalar mode smoothed, transparent edges",
          {.strength = 20, .source = 5, .boundary = 2, .scale = 6, .smoothing = 1, .liquidity_or_share = 0.8f}),
      rows_case<TextureDisplacementParams, &texture_displacement>(
          "noise map, curl mode", {.strength = 5, .source = 1, .mode = 2, .scale = 9, .seed = 77}),
  };
  return cases;
}

// Random words with runs of greys and of the channel extremes, where ties and edges fall.
std::vector<uint32_t> picture(uint32_t w, uint32_t h) {
  // A fixed seed: the standard defines this generator's sequence, so the picture is the same on
  // each run and platform, and a failure at some pixel can be repeated.
  std::mt19937 rng(5);
  // One packed word a pixel, rows following each other without padding, which is the layout
  // kernel_pixels and the pass index.
  std::vector<uint32_t> p(size_t(w) * h);
  for (size_t i = 0; i < p.size(); ++i) {
    // A full 32 bits, so alpha is random too and a row that fails to carry it through shows up.
    uint32_t v = rng();
    // Grey: the low byte is multiplied into the three colour channels and alpha is kept. A low
    // byte of 0x2A gives 0x2A2A2A, and even 0xFF gives 0xFFFFFF, so nothing carries into alpha. As
    // 203 is 29 * 7, the greys of the test's picture stand in the same columns of each row: 0, 7,
    // 14 and so on.
    if (i % 7 == 0) v = (v & 0xFFu) * 0x010101u | (v & 0xFF000000u);
    // Channel extremes: the lowest bit of each byte, alpha included, becomes 0 or 255, so
    // 0x01000100 turns into 0xFF00FF00. This comes after the grey step, so at multiples of 77 the
    // three equal channels share their lowest bit and the pixel is plain black or white. 203 is no
    // multiple of 11, so these pixels move across the columns from row to row.
    if (i % 11 == 0) v = (v & 0x01010101u) * 0xFFu;
    p[i] = v;
  }
  return p;
}

// Found by googletest through the type's namespace. Without it a failing case would be shown as a
// dump of the struct's bytes.
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own: each case is one test that builds its picture, reference and pass
// afresh, so cases can run alone or in any order.
class PerPixelRows : public ::testing::TestWithParam<RowsCase> {};

// The reference is worked out for the whole frame first, then one pass fills the output band by
// band, and only then are the two compared. A row that depends on where its band starts, or on an
// earlier band having run, therefore differs from the reference.
TEST_P(PerPixelRows, GiveTheKernelsBytesInAnyBands) {
  // The width leaves a remainder of three pixels, so the rows also have to handle a tail narrower
  // than a group.
  constexpr uint32_t kW = 203, kH = 61;  // 203 = 25 groups of eight lanes and 3
  // A copy, since the parameter is const and shared with the test's other uses of it.
  PerPixelParams params = GetParam().params;
  // Has to come before the reference and the pass are made, because both take the frame's size
  // from the params.
  params.width = kW, params.height = kH;
  const auto in = picture(kW, kH);
  const auto expected = GetParam().pixel_by_pixel(params, in);
  // Built once and then used for six bands through a const object, so what it works out from the
  // params has to serve bands at any height of the frame.
  const PerPixelCpuPass pass(params);
  // Filled with a marker and not with zeros: a pixel that no band writes keeps this word and fails
  // the comparison, unless the kernel happens to give the very same word, whereas black or zero is
  // a likely result.
  std::vector<uint32_t> out(in.size(), 0xDEADBEEFu);
  // Edges of half-open bands with heights of 1, 1, 7, 1, 23 and 28, together the 61 rows, each
  // covered once. Single rows test bands too short to share work between rows, and edges such as 2
  // and 10 cut through blocks of 3 rows, so a band must also be able to start in the middle of a
  // block.
  const uint32_t bands[] = {0, 1, 2, 9, 10, 33, kH};
  // Seven edges make six calls, hence b + 1 in the condition. The pointers are those of the whole
  // frame for each band, so vertical taps can read rows outside the band, and the output is placed
  // by its row in the frame.
  for (size_t b = 0; b + 1 < std::size(bands); ++b) pass.rows(in.data(), out.data(), bands[b], bands[b + 1]);
  const int tolerance = GetParam().tolerance;
  // Counts channels, not pixels: a pixel off by one in red and blue adds 2.
  size_t differing = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    // An exact case stops here at its first wrong pixel. The index is turned back into a position
    // for the message: 411 gives (5, 2).
    if (tolerance == 0) ASSERT_EQ(out[i], expected[i]) << "at (" << i % kW << ", " << i / kW << ")";
    // The shift of each byte in the word; 24 is alpha, which gets no tolerance even in an
    // approximate case.
    for (uint32_t k = 0; k < 32; k += 8) {
      // Taken as int because the difference can be negative: in unsigned arithmetic 3 - 4 would
      // wrap to a huge number instead of giving a distance of 1.
      const int got = int(out[i] >> k & 0xFFu), want = int(expected[i] >> k & 0xFFu);
      ASSERT_LE(std::abs(got - want), k == 24 ? 0 : tolerance) << "at (" << i % kW << ", " << i / kW << ")";
      // Adds 1 for a difference the tolerance let through. It stays 0 in exact cases, and alpha
      // never adds to it, since a differing alpha has already ended the test.
      differing += got != want;
    }
  }
  // A tolerance of 1 alone would accept rows that are off by one everywhere, so their number is
  // limited as well: one colour channel in 50. The frame has 203 * 61 = 12383 pixels and 37149
  // colour channels, so at most 742 may differ. Alpha is left out of the total for the same reason
  // it is left out of the count.
  EXPECT_LE(differing, in.size() * 3 / 50) << "of " << in.size() * 3 << " channels";
}

// Test names may hold only letters, digits and underscores, while the case names have spaces,
// commas and hyphens: "noise gaussian, huge amount" becomes noise_gaussian__huge_amount. The index
// is not added, so the case names alone keep the tests apart.
INSTANTIATE_TEST_SUITE_P(Glitch, PerPixelRows, ::testing::ValuesIn(rows_cases()), [](const auto& info) {
  std::string name;
  // Cast first, because isalnum is undefined for negative values, which a plain char can hold.
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

}  // namespace
}  // namespace qv::gpu
