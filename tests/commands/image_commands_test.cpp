// The image and canvas commands, called through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "gpu/pipeline_registry.hpp"
#include "image/decode.hpp"
#include "image/export_codec.hpp"
#include "state/image_state.hpp"
#include "state/media_state.hpp"
#include "video/video_source.hpp"
#include "state/registry.hpp"
#include "testing/process_memory.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

// Hands out the application's own state by reference, so tests see what the commands have just
// stored.
ImageStateManager& image_commands_image_state(Harness& h) { return h.app.state().get<ImageStateManager>(); }

// The path is not escaped, so it must hold no quote or backslash.
std::string path_args(const std::filesystem::path& p) { return R"({"path":")" + p.string() + R"("})"; }

// An absent or null colour space means Display P3. A named one may come as a string or as a map of
// that name to null.
TEST(CanvasCommands, CreateBlankCanvasColourSpaces) {
  Harness h;
  struct Case {
    const char* args;
    CanvasColorSpace space;
  } cases[] = {
      {R"({"width":3,"height":2})", CanvasColorSpace::DisplayP3},
      {R"({"width":3,"height":2,"colorSpace":null})", CanvasColorSpace::DisplayP3},
      {R"({"width":3,"height":2,"colorSpace":"srgb"})", CanvasColorSpace::Srgb},
      {R"({"width":3,"height":2,"colorSpace":{"srgb":null}})", CanvasColorSpace::Srgb},
      {R"({"width":3,"height":2,"colorSpace":"display-p3"})", CanvasColorSpace::DisplayP3},
  };
  // Starts at 0 and goes up by one with each canvas made, so a canvas stored twice or not at all
  // would break the sequence.
  std::uint64_t generation = 0;
  for (const auto& c : cases) {
    auto a = h.call("create_blank_canvas", c.args);
    ASSERT_EQ(a->kind, Answer::Kind::Json) << c.args << ": " << a->text;
    EXPECT_EQ(a->text, "[3,2]");
    EXPECT_EQ(*image_commands_image_state(h).image_color_space(), c.space) << c.args;
    EXPECT_EQ(*image_commands_image_state(h).image_generation(), ++generation);
    // Without a fill colour the 3 x 2 canvas is 24 zero bytes, transparent black.
    EXPECT_EQ(image_commands_image_state(h).image_snapshot()->pixels, Bytes(3 * 2 * 4, 0));
  }
}

// 8193 x 8192 is 67117056 pixels, just over 2^26 = 67108864, with both sides inside the edge
// limit, so the area alone refuses it. A width of -1 fails while arguments are read and never
// reaches the check for positive dimensions.
TEST(CanvasCommands, CreateBlankCanvasRefusals) {
  Harness h;
  struct Case {
    const char* args;
    const char* error_start;
  } cases[] = {
      {R"({"width":0,"height":10})", "Blank canvas dimensions must be positive"},
      {R"({"width":8193,"height":8192})", "Blank canvas dimensions exceed maximum area of 67108864 pixels"},
      {R"({"width":16385,"height":1})", "Blank canvas dimensions exceed maximum edge of 16384 px"},
      {R"({"width":3,"height":2,"colorSpace":"adobe-rgb"})",
       "invalid args `colorSpace` for command `create_blank_canvas`: "},
      {R"({"width":3,"height":2,"colorSpace":{"srgb":1}})",
       "invalid args `colorSpace` for command `create_blank_canvas`: "},
      {R"({"height":2})", "invalid args `width` for command `create_blank_canvas`: "},
      {R"({"width":-1,"height":2})", "invalid args `width` for command `create_blank_canvas`: "},
  };
  for (const auto& c : cases) {
    auto a = h.call("create_blank_canvas", c.args);
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.args;
    EXPECT_TRUE(a->text.starts_with(c.error_start)) << c.args << ": " << a->text;
  }
  // No refused call has stored an image or moved the counter.
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 0u);
}

TEST(CanvasCommands, LoadImageAnswersCanvasPixels) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  // Neutral greys keep their values through the sRGB to Display P3 conversion.
  const Bytes grey{128, 128, 128, 255, 0, 0, 0, 0};
  auto a = h.call("load_image", path_args(dir.file("grey.png", testing::png_bytes(2, 1, grey))));
  ASSERT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
  // The answer is a 9-byte header followed by the pixels: 2 x 1 x 4 = 8 bytes.
  ASSERT_EQ(a->bytes.size(), 9u + 8u);
  // Width and height come as 32-bit little-endian numbers, then one byte for the colour space, 1
  // for Display P3. A canvas in sRGB has 0 there.
  EXPECT_EQ(Bytes(a->bytes.begin(), a->bytes.begin() + 9), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 1}));
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a->bytes[9 + i], grey[i], 1) << i;
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 1u);

  auto stored =
      h.call("load_and_store_image",
             path_args(dir.file("wide.webp", testing::webp_lossless_bytes(3, 2, testing::pattern_rgba(3, 2)))));
  ASSERT_EQ(stored->kind, Answer::Kind::Json) << stored->text;
  // Storing answers the dimensions instead of the pixels, while the generation and colour space
  // below show that the picture was kept.
  EXPECT_EQ(stored->text, "[3,2]");
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 2u);
  EXPECT_EQ(*image_commands_image_state(h).image_color_space(), CanvasColorSpace::DisplayP3);
}

TEST(CanvasCommands, LoadFailuresKeepThePreviousImage) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  // The baseline for the checks at the end: sRGB, 4 x 4, generation 1. A loaded picture would be
  // Display P3, so even the colour space would give a replacement away.
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":4,"height":4,"colorSpace":"srgb"})")->kind, Answer::Kind::Json);
  // The same five bytes fail in two ways: under .txt no format is found, while a file named just
  // .png is taken as PNG and fails in the decoder, although std::filesystem sees no extension in
  // such a name. The farbfeld file is a header alone, so its size is refused without any pixels to
  // read. Directories, devices, relative paths and empty paths are turned away as access errors.
  struct Case {
    std::string args;
    std::string error_start;
  } cases[] = {
      {path_args(dir.file("notes.txt", Bytes{'t', 'o', ' ', 'd', 'o'})), "Unknown image format"},
      {path_args(dir.file(".png", Bytes{'t', 'o', ' ', 'd', 'o'})), "Cannot decode image: "},
      {path_args(dir.path() / "missing.png"), "Failed to open image: "},
      {path_args(dir.file("big.ff", testing::farbfeld_header(16385, 1))),
       "Image dimensions exceed maximum edge of 16384 px"},
      {path_args(dir.path()), "FILE_ACCESS_DENIED: "},
      {path_args("/dev/zero"), "FILE_ACCESS_DENIED: "},
      {R"({"path":"relative/picture.png"})", "FILE_ACCESS_DENIED: "},
      {R"({"path":""})", "FILE_ACCESS_DENIED: "},
      {"{}", "invalid args `path` for command "},
      // A NUL would cut the path where the C library reads it: the file before it would load.
      {R"({"path":")" + dir.file("ok.png", testing::png_bytes(1, 1, Bytes{1, 2, 3, 255})).string() + R"(\u0000.junk"})",
       "FILE_ACCESS_DENIED: the path must not hold a NUL byte"},
      {R"({"path":"/etc/passwd\u0000.png"})", "FILE_ACCESS_DENIED: the path must not hold a NUL byte"},
  };
  // Both commands must refuse alike, whether they answer with pixels or store the picture.
  for (const char* command : {"load_image", "load_and_store_image"}) {
    for (const auto& c : cases) {
      auto a = h.call(command, c.args);
      ASSERT_EQ(a->kind, Answer::Kind::Error) << command << " " << c.args;
      EXPECT_TRUE(a->text.starts_with(c.error_start)) << command << " " << c.args << ": " << a->text;
    }
  }
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 1u);
  EXPECT_EQ(*image_commands_image_state(h).image_color_space(), CanvasColorSpace::Srgb);
  EXPECT_EQ(**image_commands_image_state(h).image_dimensions(), (ImageSize{4, 4}));
}

// No canvas is loaded at first, so a bad size must be reported ahead of that, and a good size gets
// as far as "No canvas loaded".
TEST(CanvasCommands, BlankCanvasAssetMetaChecksBeforeTheStore) {
  Harness h;
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"width":0,"height":2})", "Blank canvas dimensions must be positive"},
      {R"({"width":16385,"height":2})", "Blank canvas dimensions exceed maximum edge of 16384 px"},
      {R"({"width":8193,"height":8192})", "Blank canvas dimensions exceed maximum area of 67108864 pixels"},
      {R"({"width":2,"height":2})", "No canvas loaded"},
      {R"({"width":2,"height":2,"fillColor":[1,2,3,4]})", "No canvas loaded"},
  };
  for (const auto& c : cases) {
    auto a = h.call("get_blank_canvas_asset_meta", c.args);
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.args;
    EXPECT_EQ(a->text, c.error) << c.args;
  }
  // The fill needs exactly four channels that each fit a byte; three values and a 256 both fail
  // while the arguments are read.
  auto bad_fill = h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":2,"fillColor":[1,2,3]})");
  EXPECT_TRUE(bad_fill->text.starts_with("invalid args `fillColor`")) << bad_fill->text;
  auto big_fill = h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":2,"fillColor":[1,2,3,256]})");
  EXPECT_TRUE(big_fill->text.starts_with("invalid args `fillColor`")) << big_fill->text;

  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":5,"height":5,"colorSpace":"srgb"})")->kind, Answer::Kind::Json);
  // The answer is deliberately not checked: the request asks for 2 x 2 while a 5 x 5 canvas is
  // loaded.
  h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":2})");
  // Whatever it answers, the loaded canvas stays as it was.
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 1u);
  EXPECT_EQ(**image_commands_image_state(h).image_dimensions(), (ImageSize{5, 5}));
}

// A blank project answers its canvas and stores it as a PNG asset; equal canvases share one.
TEST(CanvasCommands, BlankProjectAndCanvasAssets) {
  Harness h;
  auto a = h.call("create_blank_project", R"({"width":2,"height":1,"fillColor":[1,2,3,4]})");
  ASSERT_EQ(a->kind, Answer::Kind::Bytes) << a->text;
  // Width 2, height 1, the Display P3 byte, then the fill colour once for each of the two pixels:
  // 9 + 8 = 17 bytes.
  EXPECT_EQ(a->bytes, (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 1, 2, 3, 4}));
  auto srgb = h.call("create_blank_project", R"({"width":1,"height":1,"colorSpace":"srgb"})");
  ASSERT_EQ(srgb->kind, Answer::Kind::Bytes) << srgb->text;
  // Byte 8 is the colour space byte after the two dimensions, 0 for sRGB.
  EXPECT_EQ(srgb->bytes[8], 0);

  // The loaded canvas is now the 1x1 sRGB one; its asset twin is found by content.
  auto meta = h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":1,"fillColor":[1,2,3,4]})");
  ASSERT_EQ(meta->kind, Answer::Kind::Json) << meta->text;
  EXPECT_NE(meta->text.find(R"("filename":"blank-canvas-solid.png")"), std::string::npos) << meta->text;
  EXPECT_NE(meta->text.find(R"("width":2)"), std::string::npos) << meta->text;
  // Asking twice with the same size and fill must give the same answer down to the text, so no
  // second asset with its own identity appears.
  auto again = h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":1,"fillColor":[1,2,3,4]})");
  EXPECT_EQ(again->text, meta->text);
  auto clear = h.call("get_blank_canvas_asset_meta", R"({"width":2,"height":1})");
  EXPECT_NE(clear->text.find(R"("filename":"blank-canvas-transparent.png")"), std::string::npos) << clear->text;
  EXPECT_EQ(*image_commands_image_state(h).image_dimensions(), (ImageSize{1, 1}))
      << "the asset does not replace the canvas";
}

// What the blank-canvas asset writes, our decoder reads back: the pixels, and the space as cICP.
TEST(CanvasCommands, ExportPngRoundTrip) {
  // The middle pixel has colour under alpha 0 and the last one a low alpha, so multiplying by
  // alpha on the way out would show in the comparison.
  const Bytes pixels{255, 0, 0, 255, 0, 128, 255, 0, 9, 8, 7, 6};
  for (auto space : {CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3}) {
    auto png = image::encode_export_image(pixels, 3, 1, image::ImageExportFormat::Png, std::nullopt, space);
    ASSERT_TRUE(png.ok()) << png.error();
    auto back = image::decode_image_bytes(*png, image::ImageFormat::Png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->pixels, pixels);
    ASSERT_TRUE(back->cicp.has_value());
    EXPECT_EQ(std::tuple(back->cicp->primaries, back->cicp->transfer),
              std::tuple(space == CanvasColorSpace::Srgb ? 1 : 12, 13));
  }
}

TEST(CanvasCommands, ClearImageStateEmptiesImageAndVideoSources) {
  Harness h;
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":2,"height":2})")->kind, Answer::Kind::Json);
  auto& videos = h.app.state().get<VideoSourceStore>();
  (**videos.sources.lock())["v1"] = std::make_shared<VideoSource>(VideoMetadata{}, "/tmp/clip.mp4", "ffmpeg");
  // The second round clears a state that is already empty and must answer the same null.
  for (int round = 0; round < 2; ++round) {
    auto a = h.call("clear_image_state");
    ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
    EXPECT_EQ(a->text, "null");
    // With no image loaded the generation reads 0, although the counter behind it is not reset.
    EXPECT_EQ(*image_commands_image_state(h).image_generation(), 0u);
    EXPECT_FALSE(image_commands_image_state(h).image_dimensions()->has_value());
    EXPECT_TRUE((*videos.sources.lock())->empty());
  }
  // The counter keeps counting after a clear.
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":2,"height":2})")->kind, Answer::Kind::Json);
  // The first canvas was 1 and this one is 2, so the clears in between took no number and a client
  // cannot mistake the new canvas for the old one.
  EXPECT_EQ(*image_commands_image_state(h).image_generation(), 2u);
}

// A cleared picture leaves no memory behind, nor do the renders of it once the caches are
// cleared too: their blocks go back to the system, not only to the allocator's keeping.
TEST(CanvasCommands, ClearingAPictureGivesItsMemoryBack) {
  Harness h;
  TempDir dir;
  h.grant(dir.path(), true);
  // A 16384 x 4096 screen (256 MiB of pixels) around a one-pixel frame: a file of a few bytes.
  const auto big = dir.file("big.gif", testing::gif_bytes(16384, 4096, 1, 1, {1}));
  const std::string stack =
      R"({"items":[{"kind":"effect","id":"a","type":"data_corruption","enabled":true,"order":0,"parameters":)"
      R"({"effectType":"bit_plane","bitPlaneMode":"invert","plane":7}}],"scale":1})";
  // 200 MiB lies below the picture's 16384 x 4096 x 4 bytes = 256 MiB. Holding the picture
  // therefore has to exceed the slack, and releasing it has to fall back under, with room for
  // unrelated growth.
  constexpr std::int64_t kSlack = 200ll << 20;
  // The device and its pipelines, where there is a GPU, are the process's for good: they are
  // made before the measure, by a small render.
  (void)gpu::shared_gpu_registry();
  ASSERT_EQ(h.call("create_blank_canvas", R"({"width":64,"height":64})")->text, "[64,64]");
  // Rendering once at 64 x 64 also lets whatever the first render sets up happen before the
  // baseline; the two clears then drop the small picture and its cached result.
  ASSERT_EQ(h.call("render_effect_stack", stack)->kind, Answer::Kind::Bytes);
  ASSERT_EQ(h.call("clear_effect_cache")->text, "null");
  ASSERT_EQ(h.call("clear_image_state")->text, "null");
  const std::int64_t before = testing::resident_bytes();
  // The first pass loads and clears, the second also renders, so a failure tells whether the load
  // or the render kept the memory.
  for (const bool render : {false, true}) {
    ASSERT_EQ(h.call("load_and_store_image", path_args(big))->text, "[16384,4096]");
    if (render) EXPECT_EQ(h.call("render_effect_stack", stack)->kind, Answer::Kind::Bytes);
    // Guards the test itself: if the big picture did not show in resident memory, the check after
    // clearing would pass without proving anything.
    EXPECT_GT(testing::resident_bytes() - before, kSlack) << "the picture is held while it is loaded";
    // A render leaves results in the effect cache, which clearing the image is not relied on to
    // empty, so the cache is cleared before the final measure.
    if (render) ASSERT_EQ(h.call("clear_effect_cache")->text, "null");
    ASSERT_EQ(h.call("clear_image_state")->text, "null");
    EXPECT_LT(testing::resident_bytes() - before, kSlack) << (render ? "rendered" : "loaded");
  }
}

}  // namespace
}  // namespace qv
