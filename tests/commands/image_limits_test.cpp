// The limits every image is held to (both sides 1 to 16384, at most 2^26 pixels, a header its
// decoder would refuse refused), wherever a picture enters: its header read for a reference or
// an embedding, an asset import, a decode, a canvas resize; and the project manifest's limit
// held to the size its archive declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "json/text.hpp"
#include "project_fixtures.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

using testing::append_be;
using testing::append_le;
using testing::png_header_only;

// Headers alone, as each reader takes them, of any size the format can state (a PNG's from the
// image fixtures).
Bytes jpeg_header(std::uint64_t w, std::uint64_t h) {
  Bytes out{0xff, 0xd8, 0xff, 0xc0, 0, 17, 8};
  append_be(out, h, 2);
  append_be(out, w, 2);
  out.insert(out.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xff, 0xd9});
  return out;
}
Bytes gif_header(std::uint64_t w, std::uint64_t h, std::uint64_t frame_w, std::uint64_t frame_h) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  append_le(out, w, 2);
  append_le(out, h, 2);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0});  // a colour table of two
  append_le(out, frame_w, 2);
  append_le(out, frame_h, 2);
  out.insert(out.end(), {0, 2, 0, ';'});
  return out;
}
Bytes bmp_header(std::uint64_t w, std::uint64_t h) {
  Bytes out{'B', 'M'};
  append_le(out, 54, 4);
  append_le(out, 0, 4);
  append_le(out, 54, 4);
  append_le(out, 40, 4);
  append_le(out, w, 4);
  append_le(out, h, 4);
  append_le(out, 1, 2);
  append_le(out, 24, 2);
  out.resize(54, 0);
  return out;
}
Bytes tiff_header(std::uint64_t w, std::uint64_t h) {
  Bytes out{'I', 'I', '*', 0};
  append_le(out, 8, 4);
  append_le(out, 2, 2);
  for (auto [tag, v] : {std::pair{256u, w}, std::pair{257u, h}}) {
    append_le(out, tag, 2);
    append_le(out, 4, 2);  // LONG
    append_le(out, 1, 4);
    append_le(out, v, 4);
  }
  append_le(out, 0, 4);
  return out;
}
// VP8X for sides from 1 to 2^24, the lossy key frame for a side of 0.
Bytes webp_header(std::uint64_t w, std::uint64_t h) {
  Bytes out{'R', 'I', 'F', 'F'};
  append_le(out, 22, 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  if (w == 0 || h == 0) {
    out.insert(out.end(), {'V', 'P', '8', ' '});
    append_le(out, 10, 4);
    out.insert(out.end(), {0, 0, 0, 0x9d, 0x01, 0x2a});
    append_le(out, w, 2);
    append_le(out, h, 2);
  } else {
    out.insert(out.end(), {'V', 'P', '8', 'X'});
    append_le(out, 10, 4);
    out.insert(out.end(), {0, 0, 0, 0});
    append_le(out, w - 1, 3);
    append_le(out, h - 1, 3);
  }
  return out;
}

constexpr std::uint64_t kMax32 = 4294967295;

struct Header {
  const char* extension;
  std::uint64_t largest;  // the largest side the format can state
  Bytes (*make)(std::uint64_t, std::uint64_t);
};
const Header kHeaders[] = {
    {"png", kMax32, [](std::uint64_t w, std::uint64_t h) { return png_header_only(std::uint32_t(w), std::uint32_t(h)); }},
    {"jpg", 65535, jpeg_header},
    {"gif", 65535, [](std::uint64_t w, std::uint64_t h) { return gif_header(w, h, 1, 1); }},
    {"bmp", kMax32, bmp_header},
    {"tif", kMax32, tiff_header},
    {"webp", 16777216, webp_header},
};

TEST(ImageLimits, HeadersBeyondTheLimitsAreRefusedWhereverTheyAreRead) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {0, 0}, {16385, 1}, {1, 16385}, {65535, 65535}, {100000, 100000}, {kMax32, kMax32}, {16384, 4097}};
  const std::string commands[] = {"create_filepath_media_asset", "embed_media"};
  for (const Header& f : kHeaders) {
    const std::string ok = dir.file(std::string("ok.") + f.extension, f.make(2, 3)).string();
    for (const auto& command : commands) {
      const Answer a = *h.call(command, R"({"path":")" + ok + R"(","projectPath":null,"useRelative":false})");
      EXPECT_EQ(a.kind, Answer::Kind::Json) << command << " " << ok << ": " << a.text;
    }
    for (const auto& [w, hgt] : sizes) {
      if (w > f.largest || hgt > f.largest) continue;
      const std::string name = std::to_string(w) + "x" + std::to_string(hgt) + "." + f.extension;
      const std::string path = dir.file(name, f.make(w, hgt)).string();
      for (const auto& command : commands) {
        const Answer a = *h.call(command, R"({"path":")" + path + R"(","projectPath":null,"useRelative":false})");
        EXPECT_TRUE(a.text.starts_with("Failed to open image: Image dimensions ")) << command << " " << name << ": "
                                                                                   << a.text;
      }
    }
  }
}

// A header its decoder refuses is refused on import, and what a decoder would refuse only
// once it met it is refused there too.
TEST(ImageLimits, WhatTheDecodersRefuseNeitherImportsNorDecodes) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  Bytes ppm = testing::bytes_of("P6\n2 2\n0\n");
  ppm.resize(ppm.size() + 12, 0);
  const struct {
    const char* command;
    std::string name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"import_asset_path", "colour5.png", png_header_only(2, 2, 8, 5),
       "Couldn't read image dimensions: invalid PNG bit depth or colour type"},
      {"import_asset_path", "palette16.png", png_header_only(2, 2, 16, 3),
       "Couldn't read image dimensions: invalid PNG bit depth or colour type"},
      {"import_asset_path", "frame.gif", gif_header(1, 1, 65535, 65535),
       "Couldn't read image dimensions: GIF frame dimensions exceed maximum edge of 16384 px"},
      {"load_and_store_image", "frame.gif", gif_header(1, 1, 65535, 65535),
       "GIF frame dimensions exceed maximum edge of 16384 px"},
      {"load_and_store_image", "zero.ppm", ppm, "Cannot decode image: PNM maximum value of 0"},
  };
  for (const auto& c : cases) {
    const Answer a = *h.call(c.command, R"({"path":")" + dir.file(c.name, c.file).string() + "\"}");
    EXPECT_EQ(a.text, c.error) << c.command << " " << c.name;
  }
  // The same files with what their decoders take are taken.
  EXPECT_EQ(h.call("import_asset_path",
                   R"({"path":")" + dir.file("frame.gif", testing::gif_bytes(4, 4, 2, 2, {1, 1, 1, 1})).string() + "\"}")
                ->kind,
            Answer::Kind::Json);
  EXPECT_EQ(h.call("load_and_store_image",
                   R"({"path":")" + dir.file("fine.ppm", testing::ppm_bytes(2, 2, testing::pattern_rgba(2, 2))).string() +
                       "\"}")
                ->text,
            "[2,2]");
}

TEST(ImageLimits, ACanvasResizeIsHeldToTheArea) {
  Harness h;
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":2,"height":2})")->text, "[2,2]");
  const char* grow = R"({"width":16384,"height":16384,"anchor":"cc","fillMode":"transparent"})";
  EXPECT_EQ(h.call("resize_canvas_extend", grow)->text, "Canvas dimensions exceed maximum area of 67108864 pixels");
  EXPECT_EQ(h.call("resize_canvas_extend", R"({"width":16384,"height":4096,"anchor":"cc","fillMode":"transparent"})")
                ->kind,
            Answer::Kind::Bytes);
}

// An archive whose manifest says it inflates past 16 MiB is refused before it is inflated,
// whatever it really holds.
TEST(ImageLimits, AManifestDeclaredPastItsLimitIsRefused) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  Bytes zip = testing::make_zip({{"manifest.json", testing::bytes_of(R"({"name":"x"})"), true}});
  const std::uint32_t declared = (16u << 20) + 1;
  std::memcpy(zip.data() + 22, &declared, 4);  // the local header's uncompressed size
  const Bytes central{'P', 'K', 1, 2};
  const auto at = std::search(zip.begin(), zip.end(), central.begin(), central.end());
  ASSERT_NE(at, zip.end());
  std::memcpy(&*(at + 24), &declared, 4);
  const std::string path = dir.file("declared.qorvex", zip).string();
  EXPECT_EQ(h.call("load_project", R"({"path":")" + path + "\"}")->text,
            "zip: entry manifest.json exceeds decompressed limit of 16777216 bytes");
  EXPECT_EQ(h.call("add_recent_project", R"({"path":")" + path + "\"}")->text,
            "Failed to read manifest: the entry is larger than 16777216 bytes");
}

}  // namespace
}  // namespace qv
