/*
 * Exercises layers that show a stored picture, from the application's commands down to the
 * placement of single pixels. The fixture opens a picture, imports it as an asset and renders
 * layer stacks that refer to the asset by id, comparing the bytes after the answer's header. Later
 * tests skip the commands and call the dispatcher, the asset decoder, the parameter reader and the
 * compositing function directly. A recurring rule is that a layer whose asset cannot be found
 * passes its input through, while parameters that cannot be read are an error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../../app/support.hpp"
#include "../../image/fixtures.hpp"
#include "../../json/record_runner.hpp"
#include "effects/image_composite.hpp"
#include "effects/primitive/image_layer.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/render_path.hpp"
#include "state/asset_store.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "text/svg_asset.hpp"

namespace qv {
namespace {

using effects::ImageParameters;
using testing::Harness;

// The value is moved out of a temporary result, so the text has to be valid JSON.
json::Value parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// Builds one stack item from a parameter object. The layer type is the first `"image"` in the
// text, ahead of any in the parameters, and the tests that swap in another type rely on that.
std::string image_layer(std::string_view params) {
  return R"({"kind":"effect","id":"base","type":"image","enabled":true,"locked":true,"order":0,"parameters":)" +
         std::string(params) + "}";
}

// Inverting plane 0 flips the lowest bit of a colour channel, so the effect on the picture can be
// predicted exactly. Its order of 1 puts it above the base layer.
const std::string kBitPlane = R"({"kind":"effect","id":"bp","type":"data_corruption","enabled":true,"order":1,)"
                              R"("parameters":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":0}})";

// A picture whose alpha falls along x, with one fully transparent pixel.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  // The transparent pixel loses its colour too. Compositing shows the layer below such a pixel, so
  // over an all-zero layer the result equals the picture only if its colour is zero as well.
  Bytes px = testing::pattern_rgba(w, h);
  px[3] = 0;
  px[0] = px[1] = px[2] = 0;
  return px;
}

// The page's sequence: open the file, import it, render the stack with the picture at its base.
class ImageLayerRender : public ::testing::Test {
 protected:
  // Loading gives the project its canvas and importing gives the picture its asset id; the render
  // tests need both. Each answer is checked before it is used, so a failed step stops the setup
  // with the backend's message.
  void SetUp() override {
    path = h.grant(dir.file("photo.png", testing::png_bytes(kW, kH, picture(kW, kH))));
    auto loaded = h.call("load_image", R"({"path":")" + path + R"("})");
    ASSERT_EQ(loaded->kind, Answer::Kind::Bytes) << loaded->text;
    // The pixels of a loaded picture start after a header of 9 bytes, whereas a rendered answer
    // has one of 18. Taking the expected pixels from this answer keeps the tests independent of
    // what loading does to the colours.
    canvas.assign(loaded->bytes.begin() + 9, loaded->bytes.end());
    auto meta = h.call("import_asset_path", R"({"path":")" + path + R"("})");
    ASSERT_EQ(meta->kind, Answer::Kind::Json) << meta->text;
    asset_id = *parse(meta->text).find("assetId")->as_string();
  }
  // The residency switch is not part of the fixture, so it is turned back on after each test;
  // otherwise a test that disables it would affect those that follow.
  void TearDown() override { gpu_residency_enabled().store(true); }

  // Takes the items as JSON objects separated by commas, without the surrounding brackets.
  Answer render(const std::string& items) {
    return *h.call("render_effect_stack", R"({"items":[)" + items + R"(],"scale":1})");
  }
  // Strips the 18-byte header from a render. The kind check does not stop the test, so the length
  // check is what keeps a short error answer from giving an invalid range; such an answer yields
  // no pixels.
  Bytes pixels(const std::string& items) {
    const Answer a = render(items);
    EXPECT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
    return a.bytes.size() < 18 ? Bytes() : Bytes(a.bytes.begin() + 18, a.bytes.end());
  }
  std::string base() const { return image_layer(R"({"sourceKind":"image","assetId":")" + asset_id + R"("})"); }

  static constexpr std::uint32_t kW = 7, kH = 5;
  Harness h;
  testing::TempDir dir;
  std::string path, asset_id;
  Bytes canvas;  // the opened picture as the backend holds it
};

TEST_F(ImageLayerRender, BaseLayerShowsThePictureOnBothPaths) {
  Bytes expected = canvas;
  // Every fourth byte is alpha, which the bit plane effect leaves alone.
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (i % 4 != 3) expected[i] ^= 1;

  EXPECT_EQ(pixels(base()), canvas);
  // Rendered first with residency on, then again with it off; the two results must agree byte for
  // byte.
  const Bytes resident = pixels(base() + "," + kBitPlane);
  EXPECT_EQ(resident, expected);
  ASSERT_EQ(h.call("set_gpu_residency", R"({"enabled":false})")->kind, Answer::Kind::Json);
  EXPECT_EQ(pixels(base() + "," + kBitPlane), resident);
  EXPECT_EQ(pixels(base()), canvas);
}

TEST_F(ImageLayerRender, MissingAssetOrIdLeavesTheCanvas) {
  // The expected result is an empty canvas and not the opened photo, so a layer that shows nothing
  // cannot be mistaken for one that shows the picture.
  const Bytes blank(std::size_t(kW) * kH * 4, 0);
  EXPECT_EQ(pixels(image_layer(R"({"assetId":"asset-sha256-0000"})")), blank);
  EXPECT_EQ(pixels(image_layer(R"({"sourceKind":"image"})")), blank);
  // The asset id is valid here, but a live layer does not show it: the source kind decides which
  // of the ids counts.
  EXPECT_EQ(pixels(image_layer(R"({"sourceKind":"live","assetId":")" + asset_id + R"("})")), blank);
  // A video layer whose source is not loaded (a project opened before its video) leaves it too.
  EXPECT_EQ(pixels(image_layer(R"({"sourceKind":"video","videoId":"v1"})")), blank);
}

// The AI media layers show what their generation imported as a picture layer shows its asset.
TEST_F(ImageLayerRender, AiMediaLayersShowTheirResult) {
  const Bytes blank(std::size_t(kW) * kH * 4, 0);
  for (const std::string type : {"ai_image", "ai_video"}) {
    const auto layer = [&](const std::string& params) {
      std::string s = image_layer(params);
      // Seven characters are the word `"image"` with its quotes. The first match is the layer
      // type, so a `sourceKind` of the same text stays as it is.
      return s.replace(s.find(R"("image")"), 7, "\"" + type + "\"");
    };
    EXPECT_EQ(pixels(layer(R"({"sourceKind":"image","assetId":")" + asset_id + R"("})")), canvas) << type;
    EXPECT_EQ(pixels(layer(R"({"sourceKind":"image"})")), blank) << type;
  }
}

// Edit and outpaint results replace the layer: an edit at the layer's size, an upscale and a
// canvas-mode outpaint at the picture's own size (scaled with the render), an image-mode
// outpaint shifted so its source region meets the canvas.
TEST_F(ImageLayerRender, AiEditAndOutpaintShowTheirResult) {
  // 9 x 5: two red columns grown on the left of a green 7 x 5 source.
  Bytes grown(std::size_t(9) * 5 * 4, 255);
  // The buffer starts filled with 255, so alpha is already opaque and only the colours are
  // written. In each row of nine pixels, columns 0 and 1 are red and 2 to 8 are green.
  for (std::size_t i = 0; i < grown.size(); i += 4) {
    const bool red = (i / 4) % 9 < 2;
    grown[i] = red ? 255 : 0;
    grown[i + 1] = red ? 0 : 255;
    grown[i + 2] = 0;
  }
  const std::string big = h.grant(dir.file("grown.png", testing::png_bytes(9, 5, grown)));
  const auto meta = h.call("import_asset_path", R"({"path":")" + big + R"("})");
  ASSERT_EQ(meta->kind, Answer::Kind::Json) << meta->text;
  const std::string grown_id = *parse(meta->text).find("assetId")->as_string();
  // Unlike the fixture's helpers, this takes a scale and returns the whole answer, because these
  // layers can change the size of the result.
  const auto layer = [&](const std::string& type, const std::string& params, double scale = 1) {
    std::string s = image_layer(params);
    s.replace(s.find(R"("image")"), 7, "\"" + type + "\"");
    return *h.call("render_effect_stack",
                   R"({"items":[)" + s + R"(],"scale":)" + std::to_string(scale) + "}");
  };
  const auto id = [](const std::string& a) { return R"("assetId":")" + a + R"(")"; };
  // Scaling rounds halves up: at 0.5 the 9 x 5 picture becomes 5 x 3, from 4.5 and 2.5. The plain
  // edit and the image-mode outpaint keep the 7 x 5 canvas.
  const struct Case {
    std::string type, params;
    double scale;
    std::size_t width, height;
  } sizes[] = {
      {"ai_edit", "{" + id(grown_id) + "}", 1, kW, kH},
      {"ai_edit", R"({"effectType":"upscale",)" + id(grown_id) + "}", 1, 9, 5},
      {"ai_edit", R"({"effectType":"upscale",)" + id(grown_id) + "}", 0.5, 5, 3},
      {"ai_outpaint", "{" + id(grown_id) + "}", 1, 9, 5},
      {"ai_outpaint", R"({"outputMode":"image",)" + id(grown_id) + "}", 1, kW, kH},
  };
  for (const Case& c : sizes) {
    const Answer a = layer(c.type, c.params, c.scale);
    ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
    // Compares the number of pixel bytes after the header, so it checks the area of the result and
    // not its two sides separately.
    EXPECT_EQ(a.bytes.size() - 18, c.width * c.height * 4) << c.type << " " << c.params << " at " << c.scale;
  }
  // The same picture at the layer's size, an exact copy; no id or an unknown one passes the layer.
  EXPECT_EQ(pixels(R"({"kind":"effect","id":"e","type":"ai_edit","enabled":true,"order":0,"parameters":{)" +
                   id(asset_id) + "}}"),
            canvas);
  const Bytes blank(std::size_t(kW) * kH * 4, 0);
  for (const std::string type : {"ai_edit", "ai_outpaint"})
    for (const std::string params : {std::string("{}"), "{" + id("asset-sha256-0000") + "}"}) {
      const Answer a = layer(type, params);
      // A missing id and an unknown one behave alike: the answer is still a picture, and it is the
      // unchanged empty layer.
      EXPECT_EQ(Bytes(a.bytes.begin() + 18, a.bytes.end()), blank) << type << params;
    }

  // Image mode: the red growth lies left of the canvas, so only green shows.
  const Answer placed = layer("ai_outpaint", R"({"outputMode":"image","outpaintSourceWidth":7,"outpaintSourceHeight":5,)"
                                             R"("outpaintOffsetX":2,)" + id(grown_id) + "}");
  ASSERT_EQ(placed.kind, Answer::Kind::Bytes) << placed.text;
  // The canvas-mode result keeps all nine columns, so it supplies reference colours that went
  // through the same decoding as the placed picture.
  const Answer whole = layer("ai_outpaint", "{" + id(grown_id) + "}");  // the picture as decoded
  const auto px = [](const Answer& a, std::size_t i) { return Bytes(a.bytes.begin() + 18 + i * 4, a.bytes.begin() + 22 + i * 4); };
  // Pixel 5 lies in the green part of the first row and pixel 0 in the red part. The check that
  // they differ keeps the loop below from passing on a picture of one colour.
  const Bytes green = px(whole, 5);
  ASSERT_NE(green, px(whole, 0));
  // With an offset of 2, picture columns 2 to 8 land on canvas columns 0 to 6, so all 35 pixels
  // are covered by green.
  for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i) EXPECT_EQ(px(placed, i), green) << "pixel " << i;
}

// Parameters that cannot be read fail the whole render instead of passing the layer through. Only
// the start of each message is compared, which leaves the details of the reader's wording to the
// row tests further down.
TEST_F(ImageLayerRender, RefusedParametersAndSources) {
  const struct Case {
    std::string params;
    std::string error_start;
  } cases[] = {
      {R"({"sourceKind":"camera"})", "Invalid image effect parameters: unknown variant `camera`"},
      {R"({"assetWidth":1920.0})", "Invalid image effect parameters: invalid type: floating point"},
      {R"({"videoPath":null})", "Invalid image effect parameters: invalid type: null"},
  };
  for (const Case& c : cases) {
    const Answer a = render(image_layer(c.params));
    ASSERT_EQ(a.kind, Answer::Kind::Error) << c.params;
    EXPECT_TRUE(a.text.starts_with(c.error_start)) << a.text;
  }
}

TEST(ImageLayerDispatch, NeedsALoadedCanvas) {
  Harness h;
  const Bytes px(4, 0);
  const json::Value params = parse(R"({"assetId":"a"})");
  // Without the project's state, and with it but before a canvas is loaded.
  for (bool project : {false, true}) {
    // The first round passes null for both stores and the second passes the real ones with nothing
    // loaded. Both must give the same message, so the dispatcher has to cope with the null
    // pointers.
    auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = "image",
                                                 .pixels = px,
                                                 .width = 1,
                                                 .height = 1,
                                                 .parameters = params,
                                                 .assets = project ? &h.app.state().get<AssetStore>() : nullptr,
                                                 .images = project ? &h.app.state().get<ImageStateManager>() : nullptr,
                                                 .effect_id = "base"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "No project canvas is loaded");
  }
}

// A layer whose asset is gone passes through and says so in the log. Logging is set up once per
// process, so a child process of its own does it and answers through its exit code.
[[noreturn]] void render_missing_asset_with_logging() {
  testing::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  ::setenv("SKELVARIN_LOG", "info", 1);
  // Standard output is redirected to a file before logging is set up, so the log lines can be read
  // back from inside the process.
  const std::string out = (dir.path() / "stdout").string();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Code 2 marks a failed setup, to be told apart from 1, which means that the rendering or the
  // warning was wrong.
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO || !log::init_logging()) std::_Exit(2);
  // The store is left empty, so any asset id is unknown to it.
  AssetStore store;
  ImageParameters params;
  params.assetId = "asset-gone";
  const Bytes layer{1, 2, 3, 4};
  auto result = effects::render_image_effect(layer, 1, 1, params, store, CanvasColorSpace::Srgb);
  // The file is read while the process is still running, so the warning must already have been
  // written out by the time the render returns.
  std::ifstream in(out);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const bool warned =
      text.find("quorvane::effects::image: asset not in store; rendering unchanged asset_id=asset-gone") !=
      std::string::npos;
  // Success needs all three: the render is no error, the layer comes back byte for byte, and the
  // warning names the asset. `_Exit` ends the child at once, without running exit handlers or
  // returning into the test framework.
  std::_Exit(result.ok() && *result == layer && warned ? 0 : 1);
}

TEST(ImageLayerLog, MissingAssetWarns) {
  // In this style the child starts the test binary afresh, so logging that was set up earlier in
  // the parent process does not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(render_missing_asset_with_logging(), ::testing::ExitedWithCode(0), "");
}

// Decoded pictures are compared by pointer: asking twice for the same asset and colour space must
// return the very same object, while another colour space gets an object of its own.
TEST(ImageLayerDecode, CachedPerColourSpaceAndRasterOnly) {
  AssetStore store;
  auto meta = import_image_asset_bytes(store, testing::png_bytes(2, 2, testing::pattern_rgba(2, 2)), "a.png");
  ASSERT_TRUE(meta.ok());
  auto p3 = effects::decode_layer_asset_image(store, meta->assetId, CanvasColorSpace::DisplayP3);
  ASSERT_TRUE(p3.ok() && *p3);
  EXPECT_EQ(*effects::decode_layer_asset_image(store, meta->assetId, CanvasColorSpace::DisplayP3), *p3);
  auto srgb = effects::decode_layer_asset_image(store, meta->assetId, CanvasColorSpace::Srgb);
  ASSERT_TRUE(srgb.ok() && *srgb);
  EXPECT_NE(*srgb, *p3);
  EXPECT_EQ((*srgb)->pixels, testing::pattern_rgba(2, 2));  // an untagged PNG is already sRGB

  // An unknown asset is a successful result holding null, so callers must check the pointer as
  // well as the result. That is what lets a layer pass through when its asset is gone.
  auto missing = effects::decode_layer_asset_image(store, "nothing", CanvasColorSpace::Srgb);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, nullptr);
  // Registered directly with its media type, as four bytes that are no complete document. The
  // refusal must therefore name the kind of asset and not a decoding failure.
  ASSERT_TRUE(
      register_asset_bytes(store, "doc", Bytes{'<', 's', 'v', 'g'}, "d.svg", "image/svg+xml", 1, 1, false, {}).ok());
  auto svg = effects::decode_layer_asset_image(store, "doc", CanvasColorSpace::Srgb);
  // An asset that exists but is no raster picture is an error, unlike one that does not exist.
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error(), "This asset is not a raster image");
}

TEST(ImageParametersReader, DefaultsAndLenientFrames) {
  auto empty = effects::image_parameters_from_value(parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->sourceKind, document::ImageSourceKind::Image);
  EXPECT_EQ(empty->videoTimeMode, document::VideoTimeMode::Timeline);
  EXPECT_EQ(empty->transform, (json::Transform{{0.5f, 0.5f}, 0, {1, 1}, {0.5f, 0.5f}}));
  EXPECT_FALSE(empty->assetId || empty->trimOutFrame || empty->lockAspect || empty->videoLoop);
  EXPECT_EQ(empty->videoPath, "");

  // Frame numbers accept fractions and negatives: 12.5 rounds up to 13, 10.4 down to 10, and -3
  // becomes 0. The source kind may also be written as an object with one key and a null value.
  auto frames = effects::image_parameters_from_value(
      parse(R"({"trimInFrame":12.5,"trimOutFrame":10.4,"frameCount":-3,"sourceKind":{"video":null}})"));
  ASSERT_TRUE(frames.ok()) << frames.error().display();
  EXPECT_EQ(frames->trimInFrame, 13u);
  EXPECT_EQ(frames->trimOutFrame, 10u);
  EXPECT_EQ(frames->frameCount, 0u);
  EXPECT_EQ(frames->sourceKind, document::ImageSourceKind::Video);
  // Null is allowed for the out frame because it is optional; the same null for `trimInFrame` is
  // refused in the rows below.
  EXPECT_EQ(effects::image_parameters_from_value(parse(R"({"trimOutFrame":null})"))->trimOutFrame, std::nullopt);

  // The twenty fields in order, then one more.
  auto too_long = effects::image_parameters_from_value(
      parse(R"([null,null,0,0,null,{"translate":[0.5,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]},false,"image",)"
            R"(null,null,0,null,false,0,"timeline",0,0,0,"","",1])"));
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().display().find("fewer elements in array"), std::string::npos)
      << too_long.error().display();
}

TEST(ImageParametersReader, Rows) {
  using namespace json::testing;
  // The contexts without a text position. Errors from text end with line and column, so one
  // message cannot serve both, and the `videoPath` failure is listed once for each.
  constexpr unsigned FromTree = FromValue | FromBuffered;
  const std::string defaults =
      R"({"assetId":null,"assetFilename":null,"assetWidth":0,"assetHeight":0,"assetMime":null,"transform":)"
      R"({"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}},)"
      R"("lockAspect":false,"sourceKind":"image","videoId":null,"captureId":null,"trimInFrame":0,"trimOutFrame":null,)"
      R"("videoLoop":false,"timelineStartSec":0.0,"videoTimeMode":"timeline","videoPositionSec":0.0,"mediaFps":0.0,)"
      R"("frameCount":0,"videoPath":"","videoFilename":""})";
  // The expected record is the normal form of the input: a variant given as an object comes back
  // as plain text, points come back with `x` and `y`, and a frame rate of 30 becomes `30.0`.
  json::testing::run_rows<ImageParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"sourceKind":"live","videoTimeMode":{"position":null},"captureId":"cam-1","mediaFps":30})", AllContexts,
            R"({"assetId":null,"assetFilename":null,"assetWidth":0,"assetHeight":0,"assetMime":null,"transform":)"
            R"({"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}},)"
            R"("lockAspect":false,"sourceKind":"live","videoId":null,"captureId":"cam-1","trimInFrame":0,)"
            R"("trimOutFrame":null,"videoLoop":false,"timelineStartSec":0.0,"videoTimeMode":"position",)"
            R"("videoPositionSec":0.0,"mediaFps":30.0,"frameCount":0,"videoPath":"","videoFilename":""})"),
      fails(R"({"sourceKind":"camera"})", FromTree,
            "unknown variant `camera`, expected one of `image`, `video`, `live`"),
      fails(R"({"videoTimeMode":"Timeline"})", FromTree,
            "unknown variant `Timeline`, expected `timeline` or `position`"),
      fails(R"({"assetWidth":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"trimInFrame":null})", FromTree, "expected numeric value"),
      fails(R"({"trimOutFrame":"10"})", FromTree, "expected numeric value or null"),
      fails(R"({"videoPath":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"({"videoPath":null})", FromText, "invalid type: null, expected a string at line 1 column 17"),
      fails(R"({"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[1,1]}})", FromTree, "missing field `anchor`"),
  });
}

// Picture placement, on small canvases whose expected pixels can be written out.
Bytes solid(std::uint32_t w, std::uint32_t h, Rgba8 px) {
  // Repeats the four channel values over the whole buffer; the index modulo 4 selects the channel.
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = px[i % 4];
  return b;
}

// `w` is the width of the picture in pixels, needed to find the row. The position must lie inside
// the picture.
Rgba8 at(const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  Rgba8 px;
  std::memcpy(px.data(), &b[(std::size_t(y) * w + x) * 4], 4);
  return px;
}

// The fields are translation, rotation in degrees, scale and anchor. Positions are fractions, so
// this puts the centre of the picture on the centre of the canvas without turning or resizing it.
const json::Transform kIdentity{{0.5f, 0.5f}, 0, {1, 1}, {0.5f, 0.5f}};

TEST(ImageComposite, IdentityCopiesOrBlendsOver) {
  const Bytes pic = picture(3, 2);
  // 24 bytes are the 3 x 2 pixels of an empty layer. Over it the picture must come through
  // exactly, including its partly transparent pixels.
  EXPECT_EQ(composite_image_asset(Bytes(24, 0), 3, 2, pic, 3, 2, 3, 2, kIdentity), pic);

  // Over an opaque layer: opaque picture pixels exactly, translucent ones blended, the
  // transparent one shows the layer.
  const Bytes layer = solid(3, 2, {10, 20, 30, 255});
  const Bytes out = composite_image_asset(layer, 3, 2, pic, 3, 2, 3, 2, kIdentity);
  EXPECT_EQ(at(out, 3, 0, 0), (Rgba8{10, 20, 30, 255}));
  EXPECT_EQ(at(out, 3, 0, 1), at(pic, 3, 0, 1));  // alpha 255
  const Rgba8 s = at(pic, 3, 2, 1);               // alpha 235
  // Source-over blending: alpha 235 is a weight of about 0.92, and the layer's 10 fills the
  // remaining 0.08. The tolerance of 1 allows for rounding, and the result stays opaque because
  // the layer is.
  const float a = s[3] / 255.0f;
  EXPECT_NEAR(out[(1 * 3 + 2) * 4], s[0] * a + 10 * (1 - a), 1);
  EXPECT_EQ(out[(1 * 3 + 2) * 4 + 3], 255);
}

// Resampling may round a channel either way, so each may be off by 1; the label tells which sample
// failed.
void expect_near(const Rgba8& got, const Rgba8& want, const char* what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1) << what << " channel " << c;
}

TEST(ImageComposite, PlacementFitsRotatesMirrorsAndScales) {
  // An 8 x 8 picture of four opaque quadrants on a 16 x 8 canvas: fitted into columns 4..11.
  const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  Bytes pic(8 * 8 * 4);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const Rgba8& q = y < 4 ? (x < 4 ? red : green) : (x < 4 ? blue : white);
      std::memcpy(&pic[(y * 8 + x) * 4], q.data(), 4);
    }
  auto place = [&](json::Transform t) {
    return composite_image_asset(Bytes(16 * 8 * 4, 0), 16, 8, pic, 8, 8, 8, 8, t);
  };
  // Sample inside each quadrant, away from the bilinear seams.
  auto quadrants = [&](const Bytes& out, Rgba8 tl, Rgba8 tr, Rgba8 bl, Rgba8 br) {
    // The picture covers columns 4 to 11, so columns 5 and 9 fall in its left and right halves and
    // rows 1 and 5 in its upper and lower halves.
    expect_near(at(out, 16, 5, 1), tl, "top left");
    expect_near(at(out, 16, 9, 1), tr, "top right");
    expect_near(at(out, 16, 5, 5), bl, "bottom left");
    expect_near(at(out, 16, 9, 5), br, "bottom right");
  };
  const Bytes centred = place(kIdentity);
  quadrants(centred, red, green, blue, white);
  // Columns 3 and 12 are the ones directly beside the picture, so an edge that bleeds outward by
  // one pixel would be noticed.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x : {0u, 3u, 12u, 15u}) EXPECT_EQ(at(centred, 16, x, y), (Rgba8{0, 0, 0, 0})) << x << "," << y;

  // A negative horizontal scale swaps left and right. A rotation of 90 turns clockwise: red moves
  // from the top left to the top right.
  quadrants(place({{0.5f, 0.5f}, 0, {-1, 1}, {0.5f, 0.5f}}), green, red, white, blue);
  quadrants(place({{0.5f, 0.5f}, 90, {1, 1}, {0.5f, 0.5f}}), blue, red, white, green);
  // Translated by a quarter of the canvas width: column 4 holds what column 0 held before.
  const Bytes moved = place({{0.75f, 0.5f}, 0, {1, 1}, {0.5f, 0.5f}});
  // The shift is 0.25 * 16 = 4 columns, so canvas column 9 now shows picture column 1, which is
  // red, and column 5 lies outside the picture.
  expect_near(at(moved, 16, 9, 1), red, "moved");
  EXPECT_EQ(at(moved, 16, 5, 1)[3], 0);

  const Bytes layer = solid(16, 8, {1, 2, 3, 4});
  // A scale of zero leaves nothing to draw, and 5 bytes cannot be an 8 x 8 picture, which needs
  // 256. In both cases the layer comes back unchanged instead of an error.
  EXPECT_EQ(composite_image_asset(layer, 16, 8, pic, 8, 8, 8, 8, {{0.5f, 0.5f}, 0, {0, 1}, {0.5f, 0.5f}}), layer);
  EXPECT_EQ(composite_image_asset(layer, 16, 8, Bytes(5), 8, 8, 8, 8, kIdentity), layer);
}

}  // namespace
}  // namespace qv
