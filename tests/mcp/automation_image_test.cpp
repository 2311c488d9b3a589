// The picture a capture answer carries to the agent: its size rule, its pixels, and the answers
// it leaves alone.
#include <gtest/gtest.h>

#include <fstream>

#include "../shell/temp_folder.hpp"
#include "image/decode.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "mcp/automation_image.hpp"
#include "utils/base64.hpp"

namespace qv::mcp {
namespace {

// Both sides are scaled by 1024 over the longer one, so small pictures grow too. For 333 x 1000
// the width is 333 x 1024 / 1000 = 340.99, rounded to 341. For 1 x 5000 it would be 0.2, which is
// raised to 1.
TEST(McpImageSize, TheLongerSideBecomes1024AndNoSideDropsBelowOne) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  for (auto c : {Case{4000, 2000, 1024, 512}, Case{100, 50, 1024, 512}, Case{1, 5000, 1, 1024}, Case{1024, 1024, 1024, 1024},
                 Case{333, 1000, 341, 1024}, Case{5000, 1, 1024, 1}})
    EXPECT_EQ(mcp_image_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
}

class AttachMcpImageTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  // A 4 x 2 picture: the left half red, the right half half-transparent blue.
  std::string picture() const {
    // Rows from top to bottom, four bytes per pixel, 32 bytes in all.
    Bytes rgba;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), x < 2 ? std::initializer_list<std::uint8_t>{255, 0, 0, 255} : std::initializer_list<std::uint8_t>{0, 0, 255, 128});
    std::string path = temp / "shot.png";
    // The stream is closed when picture returns, so the file is complete before a test reads it.
    std::ofstream out(path, std::ios::binary);
    // The encoder hands over its output in pieces, and the callback appends each one to the file.
    EXPECT_TRUE(image::write_png_rgba8(rgba, 4, 2, 6, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
                  out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
                  return ok_unit;
                }).ok());
    return path;
  }
};

// The 4 x 2 picture grows to 1024 x 512, so each source pixel covers a block of 256 x 256. The
// answer is changed in place and keeps its path.
TEST_F(AttachMcpImageTest, AddsAPngOfTheFittedSizeBesideThePath) {
  std::string path = picture();
  auto result = json::parse("{\"path\":\"" + path + "\",\"width\":4}").value();
  ASSERT_TRUE(attach_mcp_image(result).ok());
  const json::Value* image = result.find("_mcpImage");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image->find("type")->as_string(), "image");
  EXPECT_EQ(*image->find("mimeType")->as_string(), "image/png");
  EXPECT_EQ(*result.find("path")->as_string(), path);
  auto png = base64_decode(*image->find("data")->as_string()).value();
  auto decoded = image::decode_image_bytes(png, image::ImageFormat::Png).value();
  ASSERT_EQ(std::make_pair(decoded.width, decoded.height), std::make_pair(1024u, 512u));
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes per pixel in rows of 1024, so the offset is (y x 1024 + x) x 4.
    const auto* p = &decoded.pixels[(static_cast<std::size_t>(y) * 1024 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Both samples lie far from the colour edge at x = 512, where scaling may blend. The second
  // keeps full blue at alpha 128, so colours are not left multiplied by alpha, which would give
  // about 128.
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(1000, 500), (std::vector<int>{0, 0, 255, 128}));
}

// An answer without a text path is no error, whatever its JSON type, and stays as it was. A path
// to a missing file is an error, and no picture entry is left behind.
TEST_F(AttachMcpImageTest, LeavesAnswersWithoutATextPathAloneAndNamesAMissingFile) {
  for (auto text : {"{\"width\":4}", "{\"path\":7}", "[1]", "\"shot.png\""}) {
    auto result = json::parse(text).value();
    ASSERT_TRUE(attach_mcp_image(result).ok()) << text;
    // Compared with a fresh parse of the same text, because the call works on result itself.
    EXPECT_EQ(json::write_compact(result), json::write_compact(json::parse(text).value()));
  }
  auto missing = json::parse("{\"path\":\"" + temp / "gone.png" + "\"}").value();
  auto failed = attach_mcp_image(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to open image: No such file or directory");
  EXPECT_EQ(missing.find("_mcpImage"), nullptr);
}

}  // namespace
}  // namespace qv::mcp
