/*
 * Drives the image, environment and SVG asset commands end to end: a test builds picture bytes,
 * writes them to a temporary folder or spells them as a JSON array, sends a command through the
 * Harness, and checks the parsed answer or the start of the error text. Path imports depend on a
 * grant made beforehand through the same Harness, and the asset id from an import is the key for
 * the later metadata, thumbnail and preview calls. Thumbnails come back as base64 PNG, so helpers
 * decode them into pixels that can be measured against libvips. Refusals are kept in tables of
 * command, arguments and expected error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <tuple>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "image/decode.hpp"
#include "image/formats.hpp"
#include "json/text.hpp"
#include "utils/base64.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

using testing::Harness;

// Unwraps an answer that is expected to be JSON. The checks are EXPECTs, so a wrong kind or
// malformed text is recorded with the answer's text while the calling test carries on; text that
// doesn't parse yields a default json::Value.
json::Value answer_json(const std::optional<Answer>& a) {
  EXPECT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  EXPECT_TRUE(v.ok()) << a->text;
  return v.ok() ? std::move(*v) : json::Value();
}

// Spells bytes as a JSON array of decimal numbers, the form the `bytes` argument takes: {1, 2,
// 255} becomes [1,2,255], and an empty buffer becomes []. The separator is put before each element
// but the first, so no trailing comma can appear.
std::string bytes_array(const Bytes& b) {
  std::string out = "[";
  for (std::size_t i = 0; i < b.size(); ++i) out += (i ? "," : "") + std::to_string(b[i]);
  return out + "]";
}

TEST(AssetCommands, ImportsFromPathAndBytesAndDescribe) {
  Harness h;
  testing::TempDir dir;
  // The grant covers the folder, so files written into it afterwards can be imported without a
  // grant of their own.
  h.grant(dir.path(), true);
  const Bytes png = testing::png_bytes(4, 3, testing::pattern_rgba(4, 3));
  const auto path = dir.file("photo.png", png);

  // The path is pasted into the JSON without escaping, which works as long as the temporary
  // folder's name holds no quote or backslash.
  const json::Value meta = answer_json(h.call("import_asset_path", R"({"path":")" + path.string() + R"("})"));
  const std::string* id = meta.find("assetId") ? meta.find("assetId")->as_string() : nullptr;
  // The fatal form is needed here, because the id is dereferenced from this point on.
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->starts_with("asset-sha256-"));
  // Comparing the whole compact text pins the set of fields and their order as well as the values,
  // so a field added to the answer must be added here too.
  EXPECT_EQ(json::write_compact(meta), R"({"assetId":")" + *id + R"(","byteLen":)" + std::to_string(png.size()) +
                                           R"(,"filename":"photo.png","height":3,"mime":"image/png","width":4})");

  // Equal bytes share one asset; the answer carries the new name.
  const json::Value again =
      answer_json(h.call("import_asset_bytes", R"({"bytes":)" + bytes_array(png) + R"(,"filename":"copy.png"})"));
  // The second import came in as bytes rather than a path, so this shows that the route plays no
  // part in the id.
  EXPECT_EQ(*again.find("assetId")->as_string(), *id);
  EXPECT_EQ(*again.find("filename")->as_string(), "copy.png");

  // Read after the second import, the stored record still equals the first answer: it says
  // photo.png, so importing the same bytes as copy.png did not rename it.
  const json::Value stored = answer_json(h.call("get_asset_meta", R"({"assetId":")" + *id + R"("})"));
  EXPECT_EQ(json::write_compact(stored), json::write_compact(meta));
  // An unknown id is an ordinary null answer, not an error; a page can ask without having to
  // handle a refusal.
  EXPECT_TRUE(answer_json(h.call("get_asset_meta", R"({"assetId":"asset-sha256-none"})")).is_null());
}

// Each row names a command, its arguments and the beginning of the error it must give. Only a
// prefix is compared, so a row can leave off the part of a message that depends on the system or
// on a parser.
TEST(AssetCommands, Refusals) {
  Harness h;
  testing::TempDir dir, elsewhere;
  h.grant(dir.path(), true);
  // The rows are built in order, and that order matters: the second row writes ok.png into the
  // ungranted folder, and the third then reaches that same existing file by another spelling.
  // Without the file, a denial could not be told from a failed lookup.
  const struct Case {
    const char* command;
    std::string args;
    std::string error_start;
  } cases[] = {
      {"import_asset_path", R"({"path":"relative.png"})", "FILE_ACCESS_DENIED: "},
      // A file the user never picked, and one reached from a granted folder through "..".
      {"import_asset_path",
       R"({"path":")" + elsewhere.file("ok.png", testing::png_bytes(1, 1, Bytes{1, 2, 3, 255})).string() + R"("})",
       "FILE_ACCESS_DENIED: " + (elsewhere.path() / "ok.png").string() + " was not chosen by the user"},
      {"import_asset_path",
       R"({"path":")" + (dir.path() / ".." / elsewhere.path().filename() / "ok.png").string() + R"("})",
       "FILE_ACCESS_DENIED: "},
      // A granted folder is a read failure; a folder outside the grants is still denied.
      {"import_asset_path", R"({"path":")" + dir.path().string() + R"("})",
       "Failed to read asset file: Is a directory"},
      {"import_asset_path", R"({"path":")" + elsewhere.path().string() + R"("})", "FILE_ACCESS_DENIED: "},
      {"import_asset_path", R"({"path":")" + (dir.path() / "missing.png").string() + R"("})",
       "Failed to read asset file: No such file or directory"},
      {"import_asset_path", R"({"path":")" + dir.file("notes.txt", Bytes{'h', 'i'}).string() + R"("})",
       "Unrecognised image format"},
      // What no decoder would render is not stored.
      {"import_asset_path",
       R"({"path":")" + dir.file("wide.png", testing::png_header_only(65536, 1)).string() + R"("})",
       "Image dimensions exceed maximum edge of 16384 px"},
      {"import_asset_bytes", R"({"bytes":[71,73,70,56,57,97,4,0,4,0,0,0],"filename":"a.gif"})",
       "Couldn't read image dimensions: the image header is truncated"},
      {"import_asset_path",
       R"({"path":")" + dir.file("ok.png", testing::png_bytes(1, 1, Bytes{1, 2, 3, 255})).string() + R"(\u0000.junk"})",
       "FILE_ACCESS_DENIED: the path must not hold a NUL byte"},
      {"import_asset_path", R"({"path":"/etc/passwd\u0000.png"})",
       "FILE_ACCESS_DENIED: the path must not hold a NUL byte"},
      {"import_asset_bytes", R"({"bytes":[1,2,300],"filename":"a"})",
       "invalid args `bytes` for command `import_asset_bytes`"},
      {"import_asset_bytes", R"({"bytes":[1,2]})", "invalid args `filename` for command `import_asset_bytes`"},
      {"get_asset_meta", "{}", "invalid args `assetId` for command `get_asset_meta`"},
  };
  for (const Case& c : cases) {
    // The kind is checked with a fatal ASSERT so that a command which unexpectedly succeeds stops
    // the loop before its JSON is compared as though it were an error message.
    auto a = h.call(c.command, c.args);
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.command << " " << c.args;
    EXPECT_TRUE(a->text.starts_with(c.error_start)) << a->text;
  }
}

// A smooth picture (gentle waves in each channel): downscalers that are each sound agree on it.
Bytes smooth_rgba(std::uint32_t w, std::uint32_t h) {
  // One factor is widened to size_t first, so the product is not computed in 32 bits. The waves
  // stay inside a byte: red and green run from 28 to 228 and blue from 68 to 188, so the
  // conversions below never wrap and make a hard edge.
  Bytes out(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows are packed without padding, four bytes a pixel: in a 320 wide picture, x = 1 and y =
      // 2 starts at byte (2 * 320 + 1) * 4 = 2564.
      std::uint8_t* p = &out[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.05));
      p[1] = std::uint8_t(128 + 100 * std::cos(y * 0.07));
      p[2] = std::uint8_t(128 + 60 * std::sin((x + y) * 0.03));
      p[3] = 255;
    }
  return out;
}

// Decodes a PNG for comparison. A failure is recorded and an empty picture returned, so the caller
// has to check the dimensions before it indexes pixels.
image::DecodedImage decoded_png(const Bytes& png) {
  auto d = image::decode_image_bytes(png, image::ImageFormat::Png);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? std::move(*d) : image::DecodedImage{};
}

// A thumbnail of the asset as decoded from its PNG answer; an empty picture when there is none.
image::DecodedImage asset_thumbnail_of(Harness& h, const std::string& id, std::uint32_t max_dim) {
  const json::Value v =
      answer_json(h.call("get_asset_thumbnail", R"({"assetId":")" + id + R"(","maxDim":)" + std::to_string(max_dim) + "}"));
  auto png = base64_decode(v.as_string() ? *v.as_string() : "");
  return png.ok() ? decoded_png(*png) : image::DecodedImage{};
}

// Peak signal-to-noise ratio in decibels over red, green and blue; alpha is left out. Both
// pictures must have the same dimensions, since the loop counts pixels by the first one and
// indexes the second with the same number.
double rgb_psnr(const image::DecodedImage& a, const image::DecodedImage& b) {
  // Channels are worked out from the buffer size, so an RGB picture can be compared with an RGBA
  // one: 64 x 32 pixels in 6144 bytes gives 3, in 8192 bytes gives 4.
  const std::size_t channels_a = a.pixels.size() / (std::size_t(a.width) * a.height);
  const std::size_t channels_b = b.pixels.size() / (std::size_t(b.width) * b.height);
  double squared = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size_t(a.width) * a.height; ++i)
    for (std::size_t c = 0; c < 3; ++c, ++n) {
      const double d = double(a.pixels[i * channels_a + c]) - b.pixels[i * channels_b + c];
      squared += d * d;
    }
  // Identical pictures have no error to divide by, so they get a fixed 99. Otherwise the mean
  // squared error is set against 255 squared: a mean of 6.5 gives 10 * log10(65025 / 6.5), about
  // 40 dB.
  return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squared / n));
}

TEST(AssetThumbnails, FitTheBoxAndMatchVipsthumbnail) {
  Harness h;
  testing::TempDir dir;
  const Bytes rgba = smooth_rgba(320, 160);
  // Grants just the one file and imports it, returning its id. What grant returns goes straight
  // into the JSON as the path.
  const auto import = [&](const std::filesystem::path& file) {
    const json::Value meta = answer_json(h.call("import_asset_path", R"({"path":")" + h.grant(file) + R"("})"));
    return *meta.find("assetId")->as_string();
  };
  const std::string id = import(dir.file("wide.png", testing::png_bytes(320, 160, rgba)));
  // Box size, then expected width and height for the 320 x 160 source. A box of 64 scales by 64 /
  // 320 to 64 x 32, a box of 1000 must not enlarge the picture, and a box of 0 still yields one
  // pixel instead of an empty image.
  for (auto [max_dim, w, hgt] : {std::tuple{64u, 64u, 32u}, {1000u, 320u, 160u}, {0u, 1u, 1u}}) {
    const auto t = asset_thumbnail_of(h, id, max_dim);
    EXPECT_EQ(t.width, w) << max_dim;
    EXPECT_EQ(t.height, hgt) << max_dim;
  }
  EXPECT_TRUE(answer_json(h.call("get_asset_thumbnail", R"({"assetId":"nothing","maxDim":64})")).is_null());

  // The same pictures through libvips' own thumbnailer, compared in PSNR: JPEG and WebP are
  // read reduced, PNG whole.
  for (const auto& [name, bytes] : {std::pair{"wide.png", testing::png_bytes(320, 160, rgba)},
                                    {"wide.jpg", testing::jpeg_bytes(320, 160, rgba)},
                                    {"wide.webp", testing::webp_lossless_bytes(320, 160, rgba)}}) {
    // Adds the file name to any failure in this pass, since the checks below are the same for the
    // three formats.
    SCOPED_TRACE(name);
    const auto file = dir.file(name, bytes);
    const auto out = dir.path() / "vips.png";
    // Needs vipsthumbnail on the PATH. The size 64 asks for a fit inside a 64 x 64 box, matching
    // the maxDim used for our own thumbnail, and PNG output keeps the reference free of further
    // loss.
    auto run = run_process({"vipsthumbnail", file.string(), "-s", "64", "-o", out.string()});
    ASSERT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
    std::ifstream in(out, std::ios::binary);
    const auto theirs = decoded_png(Bytes((std::istreambuf_iterator<char>(in)), {}));
    const auto ours = asset_thumbnail_of(h, import(file), 64);
    // Fatal on purpose: rgb_psnr would read outside the smaller buffer if the dimensions differed.
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);
    // Exact equality is not asked for, as two resamplers may round differently. 40 dB allows a
    // root mean square difference of about 2.5 levels out of 255.
    EXPECT_GE(rgb_psnr(ours, theirs), 40.0);
  }
}

TEST(EnvironmentAssets, RadianceFilesAreCheckedThenRegisteredUnchanged) {
  Harness h;
  testing::TempDir dir;
  // The upper-case extension in sky.HDR is deliberate: the extension test must ignore case.
  const Bytes hdr = testing::hdr_bytes(8, 4, testing::pattern_rgba(8, 4), false);
  const json::Value meta = answer_json(h.call("import_environment_asset_path",
                                              R"({"path":")" + h.grant(dir.file("sky.HDR", hdr)) + R"("})"));
  EXPECT_EQ(*meta.find("mime")->as_string(), "image/vnd.radiance");
  // Comparing the compact text rather than a number also shows that the sizes are written as
  // integers, "8" and not "8.0".
  EXPECT_EQ(json::write_compact(*meta.find("width")), "8");
  EXPECT_EQ(json::write_compact(*meta.find("height")), "4");
  EXPECT_EQ(json::write_compact(*meta.find("byteLen")), std::to_string(hdr.size()));
  // An environment is registered as an asset, yet a request for its thumbnail answers null, just
  // as an unknown id does.
  EXPECT_TRUE(answer_json(h.call("get_asset_thumbnail", R"({"assetId":")" + *meta.find("assetId")->as_string() +
                                                          R"(","maxDim":64})"))
                  .is_null());

  // Sends bytes under a given name, expects an error and returns its text, so that a check can
  // vary the name and the content separately.
  const auto refused = [&](const std::string& name, const Bytes& bytes) {
    auto a = h.call("import_environment_asset_bytes", R"({"bytes":)" + bytes_array(bytes) + R"(,"filename":")" + name + R"("})");
    EXPECT_EQ(a->kind, Answer::Kind::Error) << name;
    return a->text;
  };
  // The bytes are the valid ones imported above, so the name alone causes these two refusals. A
  // bare ".hdr" has no stem and therefore doesn't count as having the extension.
  EXPECT_EQ(refused("sky.png", hdr), "Unsupported environment format; use a Radiance .hdr file");
  EXPECT_EQ(refused(".hdr", hdr), "Unsupported environment format; use a Radiance .hdr file");
  EXPECT_EQ(refused("tall.hdr", testing::hdr_bytes(4, 8, testing::pattern_rgba(4, 8), false)),
            "Environment must use a landscape equirectangular orientation");
  EXPECT_TRUE(refused("junk.hdr", Bytes{'#', '?', 'x'}).starts_with("Couldn't read Radiance environment dimensions: "));

  // Too large a file is refused on its size alone, before it is read.
  const auto big = dir.path() / "big.hdr";
  { std::ofstream(big) << "#?RADIANCE\n"; }
  // One byte over the limit: 64 * 1024 * 1024 = 67108864. Growing the file after its first line is
  // written reaches that length without the test having to write the data.
  std::filesystem::resize_file(big, 67108865);
  auto a = h.call("import_environment_asset_path", R"({"path":")" + h.grant(big) + R"("})");
  EXPECT_EQ(a->text, "Environment is too large; Radiance payloads are limited to 64 MiB");
}

TEST(AssetCommands, SvgDocumentsPreviewsAndTheirRefusals) {
  Harness h;
  testing::TempDir dir, elsewhere;
  h.grant(dir.path(), true);
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><circle r="9"/></svg>)";
  const Bytes svg_bytes(svg.begin(), svg.end());
  const auto path = dir.file("logo.svg", svg_bytes);

  const json::Value meta = answer_json(h.call("import_svg_asset_path", R"({"path":")" + path.string() + R"("})"));
  EXPECT_EQ(*meta.find("mime")->as_string(), "image/svg+xml");
  EXPECT_EQ(*meta.find("filename")->as_string(), "logo.svg");
  const std::string id = *meta.find("assetId")->as_string();
  const json::Value same =
      answer_json(h.call("import_svg_asset_bytes", R"({"bytes":)" + bytes_array(svg_bytes) + R"(,"filename":"b.svg"})"));
  // The same document sent as bytes under another name gets the same id, as with raster images.
  EXPECT_EQ(*same.find("assetId")->as_string(), id);

  const json::Value preview =
      answer_json(h.call("get_svg_asset_preview", R"({"assetId":")" + id + R"(","maxDim":512})"));
  ASSERT_NE(preview.as_string(), nullptr);
  auto png = base64_decode(*preview.as_string());
  ASSERT_TRUE(png.ok());
  auto image = image::decode_png(*png);
  ASSERT_TRUE(image.ok()) << image.error();
  // The 100 x 50 document is enlarged to fill the box, 512 / 100 = 5.12 times, giving 512 x 256.
  // Raster thumbnails, by contrast, are not scaled above their source.
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_TRUE(answer_json(h.call("get_svg_asset_preview", R"({"assetId":"asset-none","maxDim":8})")).is_null());

  // Through the raster import the document becomes its PNG rendering under its own name.
  const json::Value raster =
      answer_json(h.call("import_asset_bytes", R"({"bytes":)" + bytes_array(svg_bytes) + R"(,"filename":"r.svg"})"));
  EXPECT_EQ(*raster.find("mime")->as_string(), "image/png");
  // The raster route picks its own size: a document 100 wide is rendered 1024 wide, so the result
  // doesn't depend on a maxDim.
  EXPECT_EQ(json::write_compact(*raster.find("width")), "1024");

  // Both byte rows carry a name ending in .svg, so their refusals come from the content. The first
  // is turned away as not being SVG, the second gets as far as the parser.
  const struct Case {
    const char* command;
    std::string args;
    std::string error_start;
  } cases[] = {
      {"import_svg_asset_path", R"({"path":")" + elsewhere.file("x.svg", svg_bytes).string() + R"("})",
       "FILE_ACCESS_DENIED: "},
      {"import_svg_asset_path", R"({"path":")" + (dir.path() / "missing.svg").string() + R"("})",
       "Failed to read SVG file: No such file or directory"},
      {"import_svg_asset_bytes", R"({"bytes":[137,80,78,71,13,10,26,10],"filename":"a.svg"})",
       "Unsupported SVG asset; use an .svg file"},
      {"import_svg_asset_bytes", R"({"bytes":[60,115,118,103],"filename":"a.svg"})", "Couldn't parse SVG: "},
      {"get_svg_asset_preview", R"({"assetId":")" + id + R"("})",
       "invalid args `maxDim` for command `get_svg_asset_preview`"},
  };
  for (const Case& c : cases) {
    auto a = h.call(c.command, c.args);
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.command << " " << c.args;
    EXPECT_TRUE(a->text.starts_with(c.error_start)) << a->text;
  }
}

}  // namespace
}  // namespace qv
