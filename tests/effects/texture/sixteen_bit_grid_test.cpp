/*
 * Follows the grid effect from its JSON record to rendered pixels. The first test reads records
 * and leaves odd values as given. The second passes records through grid_block, which turns them
 * into the kernel's parameter block, and that is where limits and fallbacks apply. The last one
 * runs the whole effect through the CPU dispatcher and compares bytes.
 */
#include "effects/texture/sixteen_bit_grid.hpp"

#include <gtest/gtest.h>

#include <array>

#include "../record_rows.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string grid_defaults =
    R"({"bitGridColumns":64.0,"bitGridRows":48.0,"bitGridThickness":0.08,"bitGridQuantMode":"rgb565",)"
    R"("bitGridLevels":8,"bitGridEdgeColor":"#101018","bitGridAntialias":true,"bitGridRelief":0.18,)"
    R"("bitGridLightAngle":135.0})";

TEST(SixteenBitGridParameters, ReadsAsGivenWithEveryDefault) {
  // The same 3.5 stays 3.5 for the columns but becomes 4 for the levels.
  run_rows<SixteenBitGridParameters>({
      reads("{}", AllContexts, grid_defaults),
      reads("[]", AllContexts, grid_defaults),
      reads("[32,24,0.1]", AllContexts,
            with(grid_defaults, {{"bitGridColumns", "32.0"}, {"bitGridRows", "24.0"}, {"bitGridThickness", "0.1"}})),
      // Columns are numbers, levels whole numbers.
      reads(R"({"bitGridLevels":3.5,"bitGridColumns":3.5,"bitGridAntialias":false})", AllContexts,
            with(grid_defaults, {{"bitGridColumns", "3.5"}, {"bitGridLevels", "4"}, {"bitGridAntialias", "false"}})),
      fails(R"({"bitGridAntialias":0})", FromTree, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"bitGridAntialias":0})", FromText, "invalid type: integer `0`, expected a boolean at line 1 column 21"),
      fails(R"({"bitGridLevels":[8]})", FromTree, "expected numeric value"),
      fails(R"([64,48,0.08,"rgb565",8,"#101018",true,0.18,135,0])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails(R"("grid")", FromTree, "invalid type: string \"grid\", expected struct SixteenBitGridParameters"),
  });
}

// The image size matters here because cell sizes in the block are in pixels, worked out from the
// column and row counts.
gpu::SixteenBitGridParams grid_block(const char* text, std::uint32_t w, std::uint32_t h) {
  const auto record = sixteen_bit_grid_parameters_from_value(json::parse(text).value());
  EXPECT_TRUE(record.ok()) << text;
  const gpu::PerPixelParams p = sixteen_bit_grid_per_pixel_params(*record, w, h);
  // The block is read back as one particular type, so the kernel is checked first.
  EXPECT_EQ(p.kernel_id, 47u);
  return gpu::per_pixel_block<gpu::SixteenBitGridParams>(p);
}

TEST(SixteenBitGridSetUp, CellsLevelsModesAndEdgeColour) {
  // Zero columns count as one, so a cell is 40 / 1 = 40 pixels wide. 500 rows in 30 pixels would
  // give cells below one pixel, so the height stops at 1. Zero levels rise to 2, and "Levels"
  // selects its mode despite the capital.
  auto b =
      grid_block(R"({"bitGridColumns":0,"bitGridRows":500,"bitGridLevels":0,"bitGridQuantMode":"Levels"})", 40, 30);
  EXPECT_EQ((std::array{b.cell_w, b.cell_h, b.levels, b.quant_mode}), (std::array{40.0f, 1.0f, 2.0f, 2.0f}));
  // The upper limits: 200 levels drop to 64 and a thickness of 3 to 0.45. The default 64 columns
  // and 48 rows on a 64 by 48 image give cells of one pixel.
  b = grid_block(R"({"bitGridLevels":200,"bitGridQuantMode":"none","bitGridThickness":3,"bitGridEdgeColor":"##a0b0c0",)"
                 R"("bitGridLightAngle":90})",
                 64, 48);
  EXPECT_EQ((std::array{b.cell_w, b.cell_h, b.levels, b.quant_mode, b.thickness}),
            (std::array{1.0f, 1.0f, 64.0f, 0.0f, 0.45f}));
  // Both leading hashes are skipped, and a0, b0, c0 are 160, 176, 192 on a scale of 0 to 255.
  EXPECT_EQ((std::array{b.edge_r, b.edge_g, b.edge_b, b.edge_a}), (std::array{160.0f, 176.0f, 192.0f, 255.0f}));
  // At 90 degrees the y part is -1, not 1; the tolerance absorbs the float error of the angle.
  EXPECT_NEAR(b.light_y, -1.0f, 1e-6f);
  // Too short, a digit that is not hexadecimal, one digit too many, and no hash or hex colour at
  // all: each falls back to the default #101018, which is 16, 16, 24.
  for (const char* bad : {"#fff", "#12345g", "#1234567", "red"}) {
    const std::string text = std::string(R"({"bitGridEdgeColor":")") + bad + "\"}";
    b = grid_block(text.c_str(), 8, 8);
    EXPECT_EQ((std::array{b.edge_r, b.edge_g, b.edge_b}), (std::array{16.0f, 16.0f, 24.0f})) << bad;
  }
}

TEST(RunSixteenBitGridEffect, FlatCellsOfTheCentrePixel) {
  Bytes in(4 * 4 * 4);
  // 13 is odd, so the 64 bytes modulo 256 are all different and a colour taken from the wrong
  // pixel cannot match by chance.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 13 + 5);
  // Zero thickness and relief and the mode "none" leave only the flattening of each cell to be
  // seen.
  const json::Value p = json::parse(R"({"effectType":"sixteen_bit_grid","bitGridColumns":2,"bitGridRows":2,)"
                                    R"("bitGridThickness":0,"bitGridRelief":0,"bitGridQuantMode":"none"})")
                            .value();
  auto out = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "texture", .pixels = in, .width = 4, .height = 4, .parameters = p, .effect_id = "e"});
  ASSERT_TRUE(out.ok()) << out.error();
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      // With cells of 2 pixels the centre is the lower right one. Pixel (2,1) lies in the cell
      // starting at (2,0), so its colour comes from (3,1), byte (1 * 4 + 3) * 4 = 28.
      const std::size_t i = (y * 4 + x) * 4, centre = ((y / 2 * 2 + 1) * 4 + x / 2 * 2 + 1) * 4;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out->pixels[i + c], in[centre + c]) << x << "," << y;
      // Alpha comes from the pixel itself, not from the centre of its cell.
      EXPECT_EQ(out->pixels[i + 3], in[i + 3]);
    }
  // One pixel needs 4 bytes, so 3 are refused with an error that gives both sizes.
  auto bad = dispatch_effect_cpu(CpuEffectCall{
      .effect_type = "texture", .pixels = Bytes(3), .width = 1, .height = 1, .parameters = p, .effect_id = "e"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "16-bit grid: image size mismatch (3 vs 4)");
}

}  // namespace
}  // namespace qv::effects
