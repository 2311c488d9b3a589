/*
 * Exports tiny RGBA pictures through the export_image command and inspects the files with outside
 * tools instead of the program's own decoders. The fixture supplies a granted temporary directory
 * and a helper that assembles the command's JSON; the free functions then read back samples,
 * profile descriptions and PNG chunks. Lossless formats are compared byte for byte, converted ones
 * with values worked out in the test, and JPEG within a tolerance. The remaining tests cover
 * refused exports, replacing a file, and size estimates. The readbacks need the vips, vipsheader
 * and identify programs to be runnable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../app/support.hpp"
#include "image/color_convert.hpp"
#include "image/export_codec.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

// 3 x 2 pixels: opaque colours, a transparent red, a half-transparent white.
const Bytes kPixels = {255, 0, 0, 255, 0,   128, 255, 255, 188, 10, 255, 255,
                       255, 0, 0, 0,   255, 255, 255, 128, 1,   2,  3,   200};

// A 3 x 2 RGBA picture of 8-bit samples gives 24 bytes here; the same picture as 32-bit floats
// gives 96, so a reader of the bytes has to know the sample type.
struct Decoded {
  std::string header;  // vipsheader's line: size, sample type, bands
  Bytes bytes;         // the samples as vips stores them
};

// What libvips (an independent decoder) reads from the file.
Decoded vips_read(const fs::path& file) {
  // The raw dump is written beside the picture, so the picture's directory must be writable; it is
  // removed again before returning.
  const fs::path raw = file.string() + ".raw";
  auto save = run_process({"vips", "rawsave", file.string(), raw.string()});
  EXPECT_TRUE(save.ok() && save->success()) << (save.ok() ? save->err : save.error());
  auto header = run_process({"vipsheader", file.string()});
  std::ifstream in(raw, std::ios::binary);
  Decoded d{header.ok() ? header->out : "", Bytes((std::istreambuf_iterator<char>(in)), {})};
  fs::remove(raw);
  return d;
}

// Yields an empty string when the tool cannot be run, so a comparison with a non-empty text fails
// instead of passing by accident.
std::string identify(const fs::path& file, std::string_view format) {
  auto r = run_process({"identify", "-format", std::string(format), file.string()});
  return r.ok() ? r->out : "";
}

// The chunk types of a PNG in file order, and the cICP payload.
std::pair<std::vector<std::string>, Bytes> png_chunks(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> types;
  Bytes cicp;
  // Chunks start after the 8-byte signature. Each takes 4 bytes of length, 4 of type, the data and
  // 4 of checksum, so a 13-byte IHDR at 8 is followed by the next chunk at 8 + 12 + 13 = 33. The
  // condition keeps the length and type reads inside the buffer.
  for (std::size_t at = 8; at + 12 <= b.size();) {
    // The length is big-endian. The first byte is widened to unsigned before the shift because a
    // promoted int could not hold values of 128 and up shifted by 24.
    const std::uint32_t len = std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
    if (type == "cICP") cicp.assign(b.begin() + std::ptrdiff_t(at + 8), b.begin() + std::ptrdiff_t(at + 8 + len));
    types.push_back(type);
    at += 12 + len;
  }
  return {types, cicp};
}

// Writes {1, 2} as [1,2] and an empty buffer as [], which the zero-width export case sends.
std::string bytes_json(const Bytes& b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
  return s + "]";
}

class ExportImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files; whatever
    // an earlier process with the same id left there is removed first.
    dir = fs::temp_directory_path() / ("qv-export-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    h.grant(dir, true);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The format is spliced in as raw JSON, so callers bring their own quotes and can also pass an
  // object or a refused value. The space and path are quoted here but not escaped, and extra must
  // begin with a comma because it lands just before the closing brace.
  std::optional<Answer> write(const fs::path& path, std::string_view format, std::string_view space = "srgb",
                              const Bytes& pixels = kPixels, int width = 3, int height = 2,
                              std::string_view extra = "") {
    return h.call("export_image", R"({"imageData":)" + bytes_json(pixels) + R"(,"width":)" + std::to_string(width) +
                                      R"(,"height":)" + std::to_string(height) + R"(,"format":)" + std::string(format) +
                                      R"(,"colorSpace":")" + std::string(space) + R"(","path":")" + path.string() +
                                      "\"" + std::string(extra) + "}");
  }
  bool no_temporary_left() {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".quorvane-export-")) return false;
    return true;
  }

  Harness h;
  fs::path dir;
};

TEST_F(ExportImage, LosslessFormatsReadBackExactlyWithTheirProfile) {
  for (std::string_view space : {"srgb", "display-p3"}) {
    const std::string description = space == "srgb" ? "sRGB IEC61966-2.1" : "Display P3";
    for (std::string_view format : {"png", "tiff", "webp"}) {
      const fs::path file = dir / ("out." + std::string(format));
      auto a = write(file, "\"" + std::string(format) + "\"", space);
      ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
      const Decoded d = vips_read(file);
      EXPECT_NE(d.header.find("3x2 uchar, 4 bands"), std::string::npos) << format << d.header;
      // The fourth pixel is red with alpha 0, so an encoder that multiplied colour by alpha or
      // cleaned up transparent pixels would fail here.
      EXPECT_EQ(d.bytes, kPixels) << format << " " << space;
      EXPECT_EQ(identify(file, "%[icc:description]"), description) << format;
    }
    auto [chunks, cicp] = png_chunks(dir / "out.png");
    // The payload holds primaries, transfer, matrix and range flag as ITU-T H.273 code points. The
    // two spaces share a transfer curve and differ in the primaries: 1 for sRGB, 12 for Display
    // P3.
    EXPECT_EQ(cicp, (Bytes{std::uint8_t(space == "srgb" ? 1 : 12), 13, 0, 1}));
    // PNG requires cICP ahead of the image data. If the chunk were absent, find would give end()
    // and the comparison would fail too.
    EXPECT_LT(std::find(chunks.begin(), chunks.end(), "cICP"), std::find(chunks.begin(), chunks.end(), "IDAT"));
    EXPECT_EQ(identify(dir / "out.tiff", "%[tiff:alpha]"), "unassociated");
  }
  // Red under a transparent pixel stays red in the formats that keep alpha.
  auto a = write(dir / "out.tga", "\"tga\"");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  EXPECT_EQ(vips_read(dir / "out.tga").bytes, kPixels);
  EXPECT_TRUE(no_temporary_left());
}

TEST_F(ExportImage, ConvertedFormatsHoldSrgbValues) {
  for (std::string_view space : {"srgb", "display-p3"}) {
    Bytes srgb = kPixels;
    // The reference for the OpenEXR part, with alpha kept; the BMP part builds its own from
    // flattened pixels.
    ASSERT_TRUE(image::convert_rgba_color_space(srgb,
                                                space == "srgb" ? CanvasColorSpace::Srgb : CanvasColorSpace::DisplayP3,
                                                CanvasColorSpace::Srgb)
                    .ok());
    // BMP: 24-bit, flattened over black, then converted.
    ASSERT_EQ(write(dir / "out.bmp", "{\"bmp\":null}", space)->kind, Answer::Kind::Json);
    // Flattening leaves three bytes a pixel while the converter takes four, so an opaque alpha is
    // added here and dropped again after the conversion. The transfer curve is not linear, so
    // converting before flattening could give other values.
    Bytes flat = image::flatten_rgba_over_black(kPixels), widened;
    for (std::size_t i = 0; i < flat.size(); i += 3)
      widened.insert(widened.end(), {flat[i], flat[i + 1], flat[i + 2], 255});
    ASSERT_TRUE(image::convert_rgba_color_space(widened,
                                                space == "srgb" ? CanvasColorSpace::Srgb : CanvasColorSpace::DisplayP3,
                                                CanvasColorSpace::Srgb)
                    .ok());
    Bytes expected_bmp;
    for (std::size_t i = 0; i < widened.size(); i += 4)
      expected_bmp.insert(expected_bmp.end(), widened.begin() + std::ptrdiff_t(i),
                          widened.begin() + std::ptrdiff_t(i + 3));
    EXPECT_EQ(vips_read(dir / "out.bmp").bytes, expected_bmp) << space;
    // Byte 9 is the first channel of the fourth pixel (3 x 3), whose 255 is multiplied by alpha 0.
    if (space == "srgb") EXPECT_EQ(expected_bmp[9], 0) << "transparent red is black";
    // OpenEXR: linear light premultiplied by alpha, as floats (libvips reads them at half
    // precision and scales alpha to 0..255).
    ASSERT_EQ(write(dir / "out.exr", "\"exr\"", space)->kind, Answer::Kind::Json);
    const Decoded d = vips_read(dir / "out.exr");
    // Six pixels of four 4-byte floats make 96 bytes; the copy below relies on exactly that size.
    ASSERT_EQ(d.bytes.size(), 6 * 4 * sizeof(float)) << d.header;
    std::vector<float> f(24);
    std::memcpy(f.data(), d.bytes.data(), d.bytes.size());
    for (int i = 0; i < 24; ++i) {
      // i / 4 * 4 + 3 finds the alpha of the pixel that sample i belongs to, so i = 5 reads index
      // 7. For the sRGB source that sample is 128 / 255 = 0.502 with alpha 1, which the curve
      // turns into about 0.216.
      const double a = srgb[std::size_t(i / 4 * 4 + 3)] / 255.0, v = srgb[std::size_t(i)] / 255.0;
      const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      EXPECT_NEAR(f[std::size_t(i)], i % 4 == 3 ? a * 255 : linear * a, i % 4 == 3 ? 0.2 : 2e-3) << i << " " << space;
    }
  }
}

TEST_F(ExportImage, JpegIsCloseAndCarriesItsProfile) {
  Bytes opaque = kPixels;
  // JPEG has no alpha, so the picture is made opaque to keep flattening out of the comparison.
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  ASSERT_EQ(write(dir / "out.jpg", "\"jpeg\"", "display-p3", opaque, 3, 2, R"(,"quality":100)")->kind,
            Answer::Kind::Json);
  const Decoded d = vips_read(dir / "out.jpg");
  ASSERT_EQ(d.bytes.size(), 18u);
  // Three bytes a pixel in the file are matched with four in the source; the tolerance of 6 allows
  // for JPEG's loss even at quality 100.
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(d.bytes[i * 3 + c], opaque[i * 4 + c], 6) << i;
  EXPECT_EQ(identify(dir / "out.jpg", "%[icc:description]"), "Display P3");
}

TEST_F(ExportImage, FailuresLeaveTheDestinationAndNoTemporaryFile) {
  const fs::path file = dir / "keep.png";
  { std::ofstream(file) << "old"; }
  ::chmod(file.c_str(), 0640);
  // The second case sends 4 bytes for 16385 pixels yet expects the edge message, so dimensions are
  // judged before the buffer length. In the third, 2 x 2 x 4 = 16 bytes are needed and 15 arrive.
  struct Case {
    Bytes pixels;
    int width, height;
    std::string error;
  } cases[] = {
      {{}, 0, 5, "Export image dimensions must be positive. This export did not replace the destination."},
      {Bytes(4), 16385, 1,
       "Export image dimensions exceed maximum edge of 16384 px. This export did not replace the destination."},
      {Bytes(15), 2, 2,
       "Export RGBA buffer length mismatch: expected 16 bytes, received 15. This export did not replace the "
       "destination."},
  };
  for (const auto& c : cases) {
    auto a = write(file, "\"png\"", "srgb", c.pixels, c.width, c.height);
    EXPECT_EQ(a->text, c.error);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
  }
  EXPECT_TRUE(no_temporary_left());
  // A replaced file keeps its permission bits.
  ASSERT_EQ(write(file, "\"webp\"")->kind, Answer::Kind::Json);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; 0640 is the mode set on the old file before the refused
  // exports.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(vips_read(file).bytes, kPixels) << "the name does not choose the format";
  // Arguments the reader refuses write nothing.
  for (std::string_view bad : {R"("png","quality":2.5)", R"("png","quality":300)", R"({"webp":1})", R"("avif")"})
    EXPECT_EQ(write(dir / "bad.png", bad)->kind, Answer::Kind::Error) << bad;
  EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

// 1920 x 1080 is 2073600 pixels. The table expects 3 bytes a pixel for png and webp, 4 for tiff
// and tga, 54 bytes more than that for bmp, 16 a pixel for exr and 3.8 for jpeg without a quality.
// Quality 0 is distinct from null and estimates 0.
TEST_F(ExportImage, SizeEstimates) {
  struct Case {
    const char* format;
    const char* quality;
    std::uint64_t bytes;
  } cases[] = {{"png", "null", 6220800}, {"webp", "null", 6220800}, {"tiff", "null", 8294400}, {"tga", "null", 8294400},
               {"bmp", "null", 8294454}, {"exr", "null", 33177600}, {"jpeg", "null", 7879680}, {"jpeg", "0", 0}};
  for (const auto& c : cases) {
    auto a = h.call("estimate_export_size", std::string(R"({"width":1920,"height":1080,"format":")") + c.format +
                                                R"(","quality":)" + c.quality + "}");
    EXPECT_EQ(a->text, std::to_string(c.bytes)) << c.format;
  }
}

}  // namespace
}  // namespace qv
