#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "image/formats.hpp"
#include "json/text.hpp"
#include "utils/base64.hpp"

namespace qv {
namespace {

using testing::Harness;

json::Value answer_json(const std::optional<Answer>& a) {
  EXPECT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  EXPECT_TRUE(v.ok()) << a->text;
  return v.ok() ? std::move(*v) : json::Value();
}

std::string bytes_array(const Bytes& b) {
  std::string out = "[";
  for (std::size_t i = 0; i < b.size(); ++i) out += (i ? "," : "") + std::to_string(b[i]);
  return out + "]";
}

TEST(AssetCommands, ImportsFromPathAndBytesAndDescribe) {
  Harness h;
  testing::TempDir dir;
  h.grant(dir.path(), true);
  const Bytes png = testing::png_bytes(4, 3, testing::pattern_rgba(4, 3));
  const auto path = dir.file("photo.png", png);

  const json::Value meta = answer_json(h.call("import_asset_path", R"({"path":")" + path.string() + R"("})"));
  const std::string* id = meta.find("assetId") ? meta.find("assetId")->as_string() : nullptr;
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->starts_with("asset-sha256-"));
  EXPECT_EQ(json::write_compact(meta), R"({"assetId":")" + *id + R"(","byteLen":)" + std::to_string(png.size()) +
                                           R"(,"filename":"photo.png","height":3,"mime":"image/png","width":4})");

  // Equal bytes share one asset; the answer carries the new name.
  const json::Value again =
      answer_json(h.call("import_asset_bytes", R"({"bytes":)" + bytes_array(png) + R"(,"filename":"copy.png"})"));
  EXPECT_EQ(*again.find("assetId")->as_string(), *id);
  EXPECT_EQ(*again.find("filename")->as_string(), "copy.png");

  const json::Value stored = answer_json(h.call("get_asset_meta", R"({"assetId":")" + *id + R"("})"));
  EXPECT_EQ(json::write_compact(stored), json::write_compact(meta));
  EXPECT_TRUE(answer_json(h.call("get_asset_meta", R"({"assetId":"asset-sha256-none"})")).is_null());
}

TEST(AssetCommands, Refusals) {
  Harness h;
  testing::TempDir dir, elsewhere;
  h.grant(dir.path(), true);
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
    auto a = h.call(c.command, c.args);
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.command << " " << c.args;
    EXPECT_TRUE(a->text.starts_with(c.error_start)) << a->text;
  }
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
  EXPECT_EQ(*same.find("assetId")->as_string(), id);

  const json::Value preview =
      answer_json(h.call("get_svg_asset_preview", R"({"assetId":")" + id + R"(","maxDim":512})"));
  ASSERT_NE(preview.as_string(), nullptr);
  auto png = base64_decode(*preview.as_string());
  ASSERT_TRUE(png.ok());
  auto image = image::decode_png(*png);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_TRUE(answer_json(h.call("get_svg_asset_preview", R"({"assetId":"asset-none","maxDim":8})")).is_null());

  // Through the raster import the document becomes its PNG rendering under its own name.
  const json::Value raster =
      answer_json(h.call("import_asset_bytes", R"({"bytes":)" + bytes_array(svg_bytes) + R"(,"filename":"r.svg"})"));
  EXPECT_EQ(*raster.find("mime")->as_string(), "image/png");
  EXPECT_EQ(json::write_compact(*raster.find("width")), "1024");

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
