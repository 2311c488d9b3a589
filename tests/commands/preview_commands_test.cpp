// Animated WebP previews: the renderer's sizes, times, compositing and failures, and the
// catalogue and preset preview commands with their cache, checked with webpmux's own reading
// of the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "commands/preview_cache.hpp"
#include "commands/preview_commands.hpp"
#include "commands/presets.hpp"
#include "commands/preview_render.hpp"
#include "commands/project_files.hpp"
#include "gpu/context.hpp"
#include "image/formats.hpp"
#include "json/text.hpp"
#include "utils/base64.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using commands::PreviewRenderOptions;
using testing::Harness;
using testing::TempDir;

// What webpmux reads from a file: its canvas, its frame count and each frame's duration.
struct WebpFacts {
  // Everything starts at zero, so output that does not match the patterns shows up as a failed
  // comparison in the test.
  std::uint32_t width = 0, height = 0;
  std::size_t frames = 0;
  std::vector<int> durations_ms;
};

// Writes the bytes to a temporary file, runs webpmux on it and picks the facts out of its text
// with patterns. The tool must be on the PATH; if it cannot be started, the expectation fails and
// the empty facts are returned.
WebpFacts webpmux_facts(const Bytes& webp) {
  TempDir dir;
  const fs::path file = dir.file("preview.webp", webp);
  auto run = run_process({"webpmux", "-info", file.string()});
  EXPECT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
  WebpFacts facts;
  if (!run.ok()) return facts;
  std::smatch m;
  const std::string& out = run->out;
  if (std::regex_search(out, m, std::regex(R"(Canvas size: (\d+) x (\d+))"))) {
    facts.width = std::uint32_t(std::stoul(m[1]));
    facts.height = std::uint32_t(std::stoul(m[2]));
    // A still has a canvas line but no frame count, so it counts as one frame until the next
    // pattern finds a real number.
    facts.frames = 1;
  }
  if (std::regex_search(out, m, std::regex(R"(Number of frames: (\d+))"))) facts.frames = std::stoul(m[1]);
  // A row holds the frame number, width, height, alpha flag, two offsets and then the duration.
  // The pattern skips the first six and captures the seventh, so a row with 0, 0 and 100 after its
  // flag gives 100 ms.
  const std::regex row(R"(^\s*\d+:\s+\d+\s+\d+\s+\w+\s+\d+\s+\d+\s+(\d+))");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, row)) facts.durations_ms.push_back(std::stoi(m[1]));
  return facts;
}

// webpinfo checks the whole file's structure, every frame included.
void expect_valid_webp(const Bytes& webp) {
  TempDir dir;
  auto run = run_process({"webpinfo", "-quiet", dir.file("check.webp", webp).string()});
  EXPECT_TRUE(run.ok() && run->success()) << (run.ok() ? run->out + run->err : run.error());
}

Bytes bytes_of_data_url(const std::string& url) {
  constexpr std::string_view prefix = "data:image/webp;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  // A string shorter than the prefix would make substr throw; the smaller of the two lengths turns
  // that into an empty input and a failed expectation.
  auto bytes = base64_decode(url.substr(std::min(url.size(), prefix.size())));
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bytes{};
}

// Reads layers from JSON as the renderer takes them. Text that cannot be read fails the test and
// gives an empty stack, so the caller can go on.
std::vector<document::StackItem> preview_stack(std::string_view text) {
  auto items = document::read_stack_items(text);
  EXPECT_TRUE(items.ok()) << (items.ok() ? "" : items.error().message);
  return items.ok() ? std::move(items).value() : std::vector<document::StackItem>{};
}

// Lists what renders have left in the project temp folder, picked out by their name prefix. Errors
// end the listing quietly, so a folder that is not there counts as holding no files.
std::vector<std::string> preview_temp_files() {
  std::vector<std::string> out;
  auto folder = commands::project_temp_folder();
  if (!folder.ok()) return out;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("quorvane_preview_")) out.push_back(it->path().string());
  return out;
}

// The id "fx" is the one that the animation tracks in these tests point to; change it and the
// fades no longer reach this layer.
constexpr const char* kInvertLayer =
    R"([{"kind":"effect","id":"fx","type":"filter","enabled":true,"order":0,"parameters":{"effectType":"invert"}}])";

TEST(PreviewRender, SizesFrameTimesAndRatesFollowTheRequest) {
  // The longest side becomes the requested length and the other follows in proportion: 1440 x 1080
  // at 768 gives 1080 * 768 / 1440 = 576. Small pictures are enlarged, and no side falls below 1:
  // 1 x 1000 at 10 would be 0.01 wide and becomes 1.
  struct Size {
    std::uint32_t w, h, longest, out_w, out_h;
  } sizes[] = {{512, 512, 256, 256, 256}, {1440, 1080, 768, 768, 576}, {1080, 1440, 768, 576, 768}, {64, 48, 0, 1, 1},
               {3, 1, 4, 4, 1},           {1, 1000, 10, 1, 10}};
  for (const auto& s : sizes)
    EXPECT_EQ(commands::preview_output_size(s.w, s.h, s.longest), std::make_pair(s.out_w, s.out_h))
        << s.w << "x" << s.h << " to " << s.longest;
  // Twenty frames over two seconds fall at 0, 0.1 and so on up to 1.9. The end itself is left out,
  // because in a loop it would show the first frame twice.
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(commands::preview_frame_time(2, 20, i), 2.0 * i / 20);
  EXPECT_EQ(commands::preview_frame_time(0, 20, 5), 0);  // no duration: a still
  EXPECT_EQ(commands::preview_frame_time(4, 1, 0), 0);   // one frame: a still
  EXPECT_EQ(commands::preview_frame_time(-1, 5, 3), 0);
  // Whole rates carry no decimal point, and others keep enough digits to read back as the same
  // number.
  for (auto [rate, text] :
       {std::pair{24.0, "24"}, {12.5, "12.5"}, {0.25, "0.25"}, {10.0, "10"}, {1.0 / 3, "0.3333333333333333"}})
    EXPECT_EQ(commands::preview_rate_text(rate), text);
}

TEST(PreviewRender, FramesAreCentredOnAnOpaqueBackground) {
  // The lowest byte is red, so this colour is red 0x10, green 0x20 and blue 0x30.
  const std::uint32_t bg = 0x00302010;  // its alpha byte is ignored
  // 2x1: a transparent pixel, a half-covering red one.
  const Bytes small = {200, 200, 200, 0, 255, 0, 0, 128};
  // The margins are (4 - 2) / 2 = 1 column and (3 - 1) / 2 = 1 row, so the two pixels land at (1,
  // 1) and (2, 1).
  const Bytes placed = commands::composite_preview_frame(small, 2, 1, 4, 3, bg);
  ASSERT_EQ(placed.size(), 4u * 3 * 4);
  const auto px = [&](const Bytes& b, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = b.data() + (std::size_t(y) * w + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(placed, 4, 0, 0), (std::array<int, 4>{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(px(placed, 4, 1, 1), (std::array<int, 4>{0x10, 0x20, 0x30, 255}));  // transparent: background
  // round(128/255 * 255 + (1 - 128/255) * 16) = 136, and the canvas stays opaque.
  EXPECT_EQ(px(placed, 4, 2, 1), (std::array<int, 4>{136, 16, 24, 255}));
  // A larger picture is cropped around its centre: column 1..3 and row 1 of a 5x3 ramp.
  Bytes large(5 * 3 * 4);
  // Each red value is ten times the pixel's index, so a value read back tells which pixel it came
  // from.
  for (std::uint32_t i = 0; i < 15; ++i) large[i * 4] = std::uint8_t(i * 10), large[i * 4 + 3] = 255;
  const Bytes cropped = commands::composite_preview_frame(large, 5, 3, 3, 1, bg);
  // One column and one row are cut off, so the first pixel kept has index 1 * 5 + 1 = 6 and the
  // last has index 8.
  EXPECT_EQ(px(cropped, 3, 0, 0)[0], 60);
  EXPECT_EQ(px(cropped, 3, 2, 0)[0], 80);
}

TEST(PreviewRender, PicturesAndGeneratedMediaAreLeftOut) {
  auto stack = preview_stack(R"([
    {"kind":"effect","id":"a","type":"image","enabled":true,"order":0,"parameters":{}},
    {"kind":"group","id":"g","name":"g","enabled":true,"order":1,"children":[
      {"kind":"effect","id":"b","type":"ai_video","enabled":true,"order":0,"parameters":{}}]},
    {"kind":"effect","id":"c","type":"filter","enabled":true,"order":2,"parameters":{}},
    {"kind":"effect","id":"d","type":"ai_outpaint","enabled":true,"order":3,"parameters":{}}])");
  // The removal works in place and goes down into groups. Of the four top-level layers the image
  // and the outpaint go, which leaves the group and the filter.
  commands::remove_preview_excluded_layers(stack);
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_TRUE(std::get<document::GroupDescriptor>(stack[0]).children.empty());  // the group keeps its place
  EXPECT_EQ(std::get<document::EffectDescriptor>(stack[1]).id, "c");
}

struct PreviewRenderFixture : ::testing::Test {
  // The cache variable must be set before the harness is built, and it needs the folder's path, so
  // these members have to stay in this order.
  TempDir dir;
  testing::ScopedEnv env{{"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
  Harness h;
  Bytes base = testing::png_bytes(64, 48, testing::pattern_rgba(64, 48));

  // The opacity rises from 0 to 1 over the first second whatever the duration is. A duration of 0
  // therefore keeps the tracks but puts every frame at the start.
  document::PreviewAnimation fade(double duration) {
    auto tracks = document::animation_tracks_from_value(*json::parse(R"([{"id":"t","effectId":"fx",
        "parameterPath":"opacity","keyframes":[{"id":"k0","timestamp":0,"value":0,"interpolation":"linear"},
        {"id":"k1","timestamp":1,"value":1,"interpolation":"linear"}]}])"));
    EXPECT_TRUE(tracks.ok());
    return {tracks.ok() ? *tracks : std::vector<document::RenderAnimationTrack>{}, duration};
  }
  PreviewRenderOptions options(std::uint32_t frames) {
    // The span only looks at the base member and does not copy it. A test that changes the picture
    // must do so before it calls this, or the span points to the old memory.
    return {.base_picture = std::span<const std::uint8_t>(base),
            .longest_side = 64,
            .frames = frames,
            .fallback_frame_rate = 12,
            .background = 0xFF1A1A1A,
            .quality = 80};
  }
};

TEST_F(PreviewRenderFixture, AnAnimationEncodesItsFramesAtItsRate) {
  auto webp = commands::encode_preview_webp(h.app, preview_stack(kInvertLayer), fade(0.5), options(5));
  ASSERT_TRUE(webp.ok()) << webp.error();
  expect_valid_webp(*webp);
  const WebpFacts facts = webpmux_facts(*webp);
  EXPECT_EQ(facts.width, 64u);
  EXPECT_EQ(facts.height, 48u);
  EXPECT_EQ(facts.frames, 5u);
  EXPECT_EQ(facts.durations_ms, (std::vector<int>(5, 100)));  // five frames over half a second
  // Without a duration the frames are all at time 0 and play at the fallback rate (12 a second:
  // 83 ms, which the muxer rounds to whole milliseconds).
  auto still = commands::encode_preview_webp(h.app, preview_stack(kInvertLayer), fade(0), options(3));
  ASSERT_TRUE(still.ok()) << still.error();
  const WebpFacts still_facts = webpmux_facts(*still);
  EXPECT_EQ(still_facts.frames, 3u);
  for (int d : still_facts.durations_ms) EXPECT_NEAR(d, 83, 1);
  // The encoder writes through a file in the temp folder, which must be gone after a successful
  // render too.
  EXPECT_TRUE(preview_temp_files().empty());
}

TEST_F(PreviewRenderFixture, TransparentPixelsShowTheBackground) {
  // Left half transparent, right half opaque white; no layers, so the frame is the picture.
  Bytes rgba(64 * 48 * 4, 0);
  // Each pixel takes four bytes, so filling four with 255 makes it white and opaque. The left half
  // keeps its zeros, which are transparent black.
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) std::fill_n(rgba.begin() + (y * 64 + x) * 4, 4, std::uint8_t(255));
  // The picture is replaced before the options are made, so their span looks at the new bytes.
  base = testing::png_bytes(64, 48, rgba);
  auto webp = commands::encode_preview_webp(h.app, {}, {}, options(1));
  ASSERT_TRUE(webp.ok()) << webp.error();
  EXPECT_EQ(webpmux_facts(*webp).frames, 1u);
  // The encoding is lossy, so the colours are compared within 4. The sample points lie 24 pixels
  // away from the edge between the halves, where the compression would blur them.
  auto decoded = image::decode_webp(*webp);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->width, 64u);
  const auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(decoded->pixels[(y * 64 + x) * 4 + c]); };
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(at(8, 24, c), 0x1A, 4);
    EXPECT_NEAR(at(56, 24, c), 255, 4);
  }
  // The transparent half must come out opaque, not merely in the background's colour.
  EXPECT_EQ(at(8, 24, 3), 255);
}

TEST_F(PreviewRenderFixture, FailuresAreReportedAndLeaveNoFiles) {
  // These eight bytes match no picture format, so the render has to stop at decoding its base.
  Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8};
  auto bad_base = options(1);
  bad_base.base_picture = std::span<const std::uint8_t>(garbage);
  auto decoded = commands::encode_preview_webp(h.app, {}, {}, bad_base);
  ASSERT_FALSE(decoded.ok());
  EXPECT_TRUE(decoded.error().starts_with("preview base decode failed: ")) << decoded.error();

  // A frame that fails to render ends the render with the renderer's text; the encoder started
  // for it is stopped and its output removed.
  auto unknown = commands::encode_preview_webp(
      h.app,
      preview_stack(
          R"([{"kind":"effect","id":"fx","type":"no_such_effect","enabled":true,"order":0,"parameters":{}}])"),
      fade(1), options(4));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("no_such_effect"), std::string::npos) << unknown.error();
  EXPECT_TRUE(preview_temp_files().empty());

  // The folder named here is never created, so no program can be found through the PATH. The
  // variable stays changed until the test ends, which is why this case comes last.
  testing::ScopedEnv no_path{{"PATH", (dir.path() / "empty").string()}};
  auto no_ffmpeg = commands::encode_preview_webp(h.app, preview_stack(kInvertLayer), {}, options(1));
  ASSERT_FALSE(no_ffmpeg.ok());
  EXPECT_EQ(no_ffmpeg.error(), "preview encode: bundled ffmpeg not found");
}

// The preset and catalogue commands, with data and cache folders of their own.
struct PreviewCommands : ::testing::Test {
  TempDir dir;
  testing::ScopedEnv env{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                         {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
  fs::path previews = dir.path() / "cache" / "software.trovanel.quorvane" / "previews";
  // Held in an optional so that a test can destroy and rebuild it, as a restart would, while the
  // folders and variables stay as they are.
  std::optional<Harness> h{std::in_place};

  // Runs a command that should succeed and returns its parsed answer, or null after a failed
  // expectation.
  json::Value ok(const std::string& command, const std::string& args) {
    auto a = h->call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << command << ": " << (a ? a->text : "unhandled");
    auto v = json::parse(a ? a->text : "null");
    return v.ok() ? *v : json::Value();
  }
  std::string error(const std::string& command, const std::string& args) {
    auto a = h->call(command, args);
    EXPECT_TRUE(a && a->kind == Answer::Kind::Error) << command << " answered " << (a ? a->text : "nothing");
    return a ? a->text : "";
  }
  // Asks for a preset's preview and returns the decoded WebP. The flags are raw JSON put after the
  // id, so they must begin with a comma. An answer that is not a string gives empty bytes.
  Bytes preset_preview(const std::string& id, const std::string& flags = "") {
    const json::Value url = ok("generate_preset_preview", R"({"presetId":")" + id + "\"" + flags + "}");
    return url.as_string() ? bytes_of_data_url(*url.as_string()) : Bytes{};
  }
  // A user preset inverting the picture, its opacity animated when `animation` is given.
  void save(const std::string& id, const std::string& animation = "") {
    ok("save_preset", R"({"preset":{"id":")" + id + R"(","name":"Preview )" + id + R"(","items":)" + kInvertLayer +
                          (animation.empty() ? "" : R"(,"animation":)" + animation) + "}}");
  }
  static std::string fade_over(double seconds) {
    // The keyframes stay at 0 and 1 second, so a shorter duration shows only the start of the
    // fade. The number is written with six decimals, as 0.050000 for 0.05.
    return R"({"duration":)" + std::to_string(seconds) + R"(,"tracks":[{"id":"t","effectId":"fx",
        "parameterPath":"opacity","keyframes":[{"id":"k0","timestamp":0,"value":0,"interpolation":"linear"},
        {"id":"k1","timestamp":1,"value":1,"interpolation":"linear"}]}]})";
  }
};

TEST_F(PreviewCommands, TheCatalogueListsEveryEntryAndEveryPreset) {
  save("mine");
  const json::Value catalog = ok("get_preview_catalog", "{}");
  ASSERT_TRUE(catalog.is_object());
  std::vector<std::string> keys;
  // The keys are collected in the order of the answer, so the comparison fixes their order as well
  // as their names.
  for (const auto& [key, value] : *catalog.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"effects", "presets"}));
  const auto& effects = *catalog.find("effects")->as_array();
  // ASSERT, because the lines below index up to 149. They pin a few positions, so an entry moved
  // or inserted before them shows up.
  ASSERT_EQ(effects.size(), 150u);
  EXPECT_EQ(*effects[0].as_string(), "anisotropic_kuwahara");
  EXPECT_EQ(*effects[2].as_string(), "data_corruption__bit_crush");
  EXPECT_EQ(*effects[72].as_string(), "data_corruption__pixelate");
  EXPECT_EQ(*effects[149].as_string(), "particle__emitters");
  const auto& presets = *catalog.find("presets")->as_array();
  ASSERT_EQ(presets.size(), 42u);  // the 41 built-in presets, then the user's
  EXPECT_EQ(*presets[0].find("id")->as_string(), "builtin-scarlet-index");
  EXPECT_EQ(*presets[41].find("id")->as_string(), "mine");
  EXPECT_EQ(*presets[41].find("name")->as_string(), "Preview mine");

  // Every entry names its variant and keeps the two-second animation the browser expects.
  auto specs = commands::parse_preview_catalog();
  ASSERT_TRUE(specs.ok()) << specs.error();
  int animated = 0;
  for (const auto& spec : *specs) {
    // The part before the double underscore is the effect type: "data_corruption__bit_crush"
    // splits into "data_corruption" and "bit_crush". A key without it gives npos, and the whole
    // key is the type.
    const auto split = spec.preview_key.find("__");
    EXPECT_EQ(spec.effect_type, spec.preview_key.substr(0, split));
    // The generated textures are stills, so they must carry no animation and skip the checks
    // below.
    if (spec.effect_type == "generative") {
      EXPECT_FALSE(spec.animation) << spec.preview_key;
      continue;
    }
    ASSERT_TRUE(spec.animation) << spec.preview_key;
    EXPECT_EQ(spec.animation->duration, 2);
    ++animated;
    // The second part of the key must be the variant that the parameters select, or the preview
    // would show another effect than its name says.
    if (split != std::string::npos)
      EXPECT_EQ(*spec.parameters.find("effectType")->as_string(), spec.preview_key.substr(split + 2));
  }
  EXPECT_EQ(animated, 142);
  EXPECT_EQ(commands::find_preview_spec(*specs, "select__lasso")->parameters.find("regions")->as_array()->size(), 1u);
  // A key that is not found gives a null pointer, so callers have to check before they use the
  // result.
  EXPECT_EQ(commands::find_preview_spec(*specs, "no_such_key"), nullptr);
}

TEST_F(PreviewCommands, CatalogueEntriesRenderAsStillsOrTwentyFrameAnimations) {
  // The kind is compared with its case, so "Effect" is refused before the id matters.
  EXPECT_EQ(error("generate_catalog_preview", R"({"kind":"Effect","id":"crop"})"), "Unknown preview kind");
  EXPECT_EQ(error("generate_catalog_preview", R"({"kind":"effect","id":"nothing"})"), "Unknown effect preview");
  // The generated textures run on the GPU only; without a device the renderer's text is the answer.
  const std::string noise = R"({"kind":"effect","id":"generative__whiteNoise"})";
  // Both outcomes are checked, so the test passes on machines with and without a device.
  if (gpu::shared_gpu_device().ok()) {
    const json::Value still = ok("generate_catalog_preview", noise);
    ASSERT_TRUE(still.is_object());
    EXPECT_EQ(*still.find("mimeType")->as_string(), "image/webp");
    // Here the answer is an object with plain base64 and a separate MIME type, while the preset
    // command answers with a data URL.
    auto still_bytes = base64_decode(*still.find("data")->as_string());
    ASSERT_TRUE(still_bytes.ok());
    const WebpFacts still_facts = webpmux_facts(*still_bytes);
    EXPECT_EQ(still_facts.frames, 1u);
    EXPECT_EQ(still_facts.width, 512u);
    EXPECT_EQ(still_facts.height, 512u);
  } else {
    EXPECT_NE(error("generate_catalog_preview", noise).find("GPU"), std::string::npos);
  }

  const json::Value fading = ok("generate_catalog_preview", R"({"kind":"effect","id":"data_corruption__bit_crush"})");
  auto bytes = base64_decode(*fading.find("data")->as_string());
  ASSERT_TRUE(bytes.ok());
  expect_valid_webp(*bytes);
  const WebpFacts facts = webpmux_facts(*bytes);
  EXPECT_EQ(facts.frames, 20u);
  EXPECT_EQ(facts.durations_ms, (std::vector<int>(20, 100)));  // 20 frames over two seconds
}

TEST(PreviewPlan, PresetAnimationsChooseFramesSizeAndQuality) {
  const std::string track = R"({"id":"t","effectId":"fx","parameterPath":"opacity","keyframes":[
      {"id":"a","timestamp":0,"value":0,"interpolation":"linear"},{"id":"b","timestamp":3,"value":1,"interpolation":"linear"}]})";
  // Frames follow from the duration at 24 a second, rounded up and kept between 2 and 240: 4 s
  // gives 96, 20 s would give 480 and is cut to 240, and 0.01 s gives 1 and is raised to 2.
  // Without usable tracks the plan is a single larger frame.
  struct Case {
    std::string animation;  // empty: none
    std::uint32_t frames, side;
    double duration;
  } cases[] = {
      {"", 1, 1024, 0},
      {R"({"duration":4,"tracks":[)" + track + "]}", 96, 768, 4},
      {R"({"duration":20,"tracks":[)" + track + "]}", 240, 768, 20},
      {R"({"duration":0.01,"tracks":[)" + track + "]}", 2, 768, 0.01},
      {R"({"duration":0,"tracks":[)" + track + "]}", 2, 768, 0},      // both frames at time 0
      {R"({"duration":null,"tracks":[)" + track + "]}", 72, 768, 3},  // the last keyframe's time
      {R"([2.5,[)" + track + "]]", 60, 768, 2.5},                     // by position
      {R"({"duration":4,"tracks":[]})", 1, 1024, 0},                  // no tracks: a still
      {R"("fade")", 1, 1024, 0},
      {R"([1,[],3])", 1, 1024, 0},
      {R"({"duration":"4","tracks":[)" + track + "]}", 1, 1024, 0},
  };
  for (const auto& c : cases) {
    std::optional<json::Value> animation;
    // An empty text leaves the optional unset, which stands for a preset with no animation at all.
    if (!c.animation.empty()) animation = *json::parse(c.animation);
    const auto plan = commands::preset_preview_plan(animation, false);
    EXPECT_EQ(plan.options.frames, c.frames) << c.animation;
    EXPECT_EQ(plan.options.longest_side, c.side) << c.animation;
    // Stills are encoded at quality 92 and animations at 90; the side length tells which of the
    // two a case is.
    EXPECT_EQ(plan.options.quality, c.side == 1024 ? 92 : 90) << c.animation;
    EXPECT_DOUBLE_EQ(plan.animation.duration, c.duration) << c.animation;
    // A thumbnail is one small frame whatever the animation is, but its plan keeps the tracks.
    const auto thumb = commands::preset_preview_plan(animation, true);
    EXPECT_EQ(thumb.options.frames, 1u);
    EXPECT_EQ(thumb.options.longest_side, 256u);
    EXPECT_EQ(thumb.options.quality, 80);
    EXPECT_EQ(thumb.animation.tracks.size(), plan.animation.tracks.size());
  }
}

TEST_F(PreviewCommands, PresetPreviewsTakeTheirSizeAndFramesFromTheAnimation) {
  EXPECT_EQ(error("generate_preset_preview", R"({"presetId":"absent"})"), "preset absent not found");
  save("short", fade_over(0.05));  // ceil(0.05 x 24) = 2 frames over 50 ms
  // The base is square, so both sides reach the longest side of 768.
  const WebpFacts full = webpmux_facts(preset_preview("short"));
  EXPECT_EQ(full.width, 768u);
  EXPECT_EQ(full.height, 768u);
  EXPECT_EQ(full.frames, 2u);
  // Two frames share the 50 ms, which gives 25 ms each.
  EXPECT_EQ(full.durations_ms, (std::vector<int>{25, 25}));
  const WebpFacts thumb = webpmux_facts(preset_preview("short", R"(,"thumbnail":true)"));
  EXPECT_EQ(thumb.width, 256u);
  EXPECT_EQ(thumb.frames, 1u);
  // Full previews and thumbnails are cached apart.
  EXPECT_TRUE(fs::exists(previews / "v4" / "short.webp"));
  EXPECT_TRUE(fs::exists(previews / "thumbnails-v1" / "short.webp"));

  // An animation that cannot be read leaves a still at the still size.
  save("unreadable", R"("not an animation")");
  const WebpFacts still = webpmux_facts(preset_preview("unreadable"));
  EXPECT_EQ(still.width, 1024u);
  EXPECT_EQ(still.frames, 1u);
}

TEST_F(PreviewCommands, TheCacheAnswersAcrossARestartUntilForcedOrDeleted) {
  // Thumbnails, the cheap renders, stand for both kinds: they share the cache's code.
  save("cached", fade_over(0.05));
  const std::string thumbnail = R"(,"thumbnail":true)";
  EXPECT_EQ(webpmux_facts(preset_preview("cached", thumbnail)).frames, 1u);
  const fs::path thumb = previews / "thumbnails-v1" / "cached.webp";
  ASSERT_TRUE(fs::exists(thumb));
  // The cached file must not be writable by other users of the machine.
  EXPECT_EQ(fs::status(thumb).permissions() & fs::perms::others_write, fs::perms::none);
  // A marker in the file proves the answer comes from it and not from a new render.
  const Bytes marker = {'R', 'I', 'F', 'F', 'm', 'a', 'r', 'k'};
  const auto mark = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(marker.data()), marker.size());
  };
  mark(thumb);
  // The old harness is destroyed before the new one is built, so nothing kept in its memory can
  // answer the next request.
  h.reset();
  h.emplace();
  // Read after the restart, so the difference counts only what the next request starts.
  const std::uint64_t renders = commands::preview_renders_started();
  EXPECT_EQ(preset_preview("cached", thumbnail), marker);
  EXPECT_EQ(commands::preview_renders_started(), renders);
  // Forced, it renders again and replaces the file.
  const Bytes forced = preset_preview("cached", thumbnail + R"(,"force":true)");
  EXPECT_EQ(webpmux_facts(forced).frames, 1u);
  std::ifstream in(thumb, std::ios::binary);
  // The file must hold the very bytes that were answered, not the result of a second render.
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), forced);
  // A catalogue request for a preset always renders the full preview and refreshes its file.
  const fs::path file = previews / "v4" / "cached.webp";
  // With the marker in place, the last comparison of this part can only hold if the request has
  // replaced the file.
  mark(file);
  const json::Value refreshed = ok("generate_catalog_preview", R"({"kind":"preset","id":"cached"})");
  EXPECT_EQ(*refreshed.find("mimeType")->as_string(), "image/webp");
  auto full = base64_decode(*refreshed.find("data")->as_string());
  ASSERT_TRUE(full.ok());
  // ceil(0.05 x 24) = 2 frames show that this is the full preview and not the thumbnail.
  EXPECT_EQ(webpmux_facts(*full).frames, 2u);
  std::ifstream full_in(file, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(full_in)), {}), *full);

  // Saving other content under the id drops both previews, and so does deleting the preset.
  save("cached");
  EXPECT_FALSE(fs::exists(file) || fs::exists(thumb));
  // The save has just removed the thumbnail, so a new one is needed for the deletion to have
  // something to remove.
  preset_preview("cached", thumbnail);
  ASSERT_TRUE(fs::exists(thumb));
  ok("delete_preset", R"({"id":"cached"})");
  EXPECT_FALSE(fs::exists(thumb));
  // A preview left behind must not answer for a preset that is gone.
  EXPECT_EQ(error("generate_preset_preview", R"({"presetId":"cached"})"), "preset cached not found");
}

TEST_F(PreviewCommands, IdsThatAreNoFileNameAreRenderedButNeverCached) {
  // As a path, "a/b" would lead into a subfolder and ".." out of the folder, so neither can name a
  // cache file. The previews themselves must still be answered.
  save("a/b");
  save("..");
  EXPECT_EQ(webpmux_facts(preset_preview("a/b", R"(,"thumbnail":true)")).frames, 1u);
  EXPECT_EQ(webpmux_facts(preset_preview("..", R"(,"thumbnail":true)")).frames, 1u);
  std::error_code ec;
  std::size_t files = 0;
  // If the folder was never made, the error code is set, the loop does not run and the count stays
  // 0, which is right as well.
  for (auto it = fs::recursive_directory_iterator(previews, ec); !ec && it != fs::end(it); ++it)
    files += it->is_regular_file();
  EXPECT_EQ(files, 0u);
}

TEST_F(PreviewCommands, TheCacheIsTrimmedToItsBudgetOldestFirst) {
  const std::string root = previews.string();
  // Makes a file of a given size whose last write lies the given number of seconds back. The time
  // is set after the stream has closed, because writing would move it to the present.
  const auto put = [&](const std::string& sub, const std::string& name, std::size_t size, int age_s) {
    const fs::path p = previews / sub / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  };
  const fs::path oldest = put("v4", "a.webp", 400, 300);
  const fs::path old_thumb = put("thumbnails-v1", "b.webp", 400, 200);
  const fs::path recent = put("v4", "c.webp", 400, 100);
  const fs::path other = put("v4", "notes.txt", 5000, 400);  // not a preview: never counted or removed
  // 1,200 bytes over a budget of 1,000: only the oldest goes.
  commands::prune_preview_cache(root, 1000);
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(old_thumb) && fs::exists(recent) && fs::exists(other));
  // The file just written stays even when it is the oldest.
  ASSERT_TRUE(commands::store_cached_preview(root, (previews / "v4" / "d.webp").string(), Bytes(600, 1), 700).ok());
  // An hour back makes it older than the other two, so only its path in the third argument can
  // save it.
  fs::last_write_time(previews / "v4" / "d.webp", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The kept file takes 600 of the 700 bytes, so neither of the 400-byte files fits beside it and
  // both have to go.
  commands::prune_preview_cache(root, 700, (previews / "v4" / "d.webp").string());
  EXPECT_TRUE(fs::exists(previews / "v4" / "d.webp"));
  EXPECT_FALSE(fs::exists(old_thumb));
  EXPECT_FALSE(fs::exists(recent));
}

TEST_F(PreviewCommands, ConcurrentRequestsShareARenderAndAtMostTwoRun) {
  save("slow", fade_over(0.25));  // 6 frames at 768 pixels: long enough to be joined
  for (const char* id : {"t1", "t2", "t3", "t4"}) save(id);
  AppHandle& app = h->app;
  // The counter covers every render since the program started, so only the difference from this
  // value is compared.
  const std::uint64_t before = commands::preview_renders_started();
  auto first =
      std::async(std::launch::async, [&] { return commands::render_preset_preview(app, "slow", true, false); });
  while (commands::preview_renders_running() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Forced, so only joining the running render can spare it a render of its own.
  auto second =
      std::async(std::launch::async, [&] { return commands::render_preset_preview(app, "slow", true, false); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  // Equal answers alone could come from two renders with the same result; the counter shows that
  // there was only one.
  EXPECT_EQ(commands::preview_renders_started() - before, 1u);

  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  // Polls the running count while the thumbnails render and keeps the highest value seen. Only
  // this thread writes it, so a separate load and store are enough.
  std::thread watch([&] {
    while (!done) most = std::max(most.load(), commands::preview_renders_running());
  });
  std::vector<std::future<Result<std::string>>> thumbs;
  for (const char* id : {"t1", "t2", "t3", "t4"})
    thumbs.push_back(
        std::async(std::launch::async, [&app, id] { return commands::render_preset_preview(app, id, true, true); }));
  // Every future is awaited before the watcher is told to stop, so it covers the whole time in
  // which renders run.
  for (auto& t : thumbs) EXPECT_TRUE(t.get().ok());
  done = true;
  watch.join();
  // At least one shows that the watcher really saw a render; without it the upper limit could pass
  // on a count that was never taken.
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), commands::kMaxPreviewRenders);
}

// Every built-in preset's layers read as the renderer reads them, and an animated one renders its
// first frame, its tracks written into its layers (which the page completes only on applying).
TEST_F(PreviewCommands, EveryBuiltInPresetReadsAndAnAnimatedOneRenders) {
  auto library = commands::load_preset_library(h->app);
  ASSERT_TRUE(library.ok()) << library.error();
  // A small grey, half-transparent picture is enough, because only success is checked and not the
  // look of the frame.
  const auto base = std::make_shared<const Bytes>(8 * 8 * 4, std::uint8_t(128));
  int animated = 0;
  for (const auto& preset : *library) {
    // Copied out of the preset, because the reader takes the array over and the library is const
    // here.
    json::Value::Array items = *preset.items.as_array();
    auto stack = document::stack_items_from_values(std::move(items));
    ASSERT_TRUE(stack.ok()) << preset.id << ": " << stack.error().message;
    const auto plan = commands::preset_preview_plan(preset.animation, false);
    // Presets without tracks have been read by now, which is all this test asks of them.
    if (plan.animation.tracks.empty()) continue;
    // Counted before the render, so presets that need a missing device are still part of the
    // total.
    ++animated;
    auto frame = commands::PreviewFrames(*stack, plan.animation).render(h->app, base, 8, 8, 0);
    if (!frame.ok() && !gpu::shared_gpu_device().ok()) {
      // A look drawn by a GPU-only effect names the missing device when there is none.
      EXPECT_NE(frame.error().find("GPU"), std::string::npos) << preset.id << ": " << frame.error();
      continue;
    }
    EXPECT_TRUE(frame.ok()) << preset.id << ": " << (frame.ok() ? "" : frame.error());
  }
  // The same number as presets that carry an animation in the listing, so none of them has tracks
  // that fail to read.
  EXPECT_EQ(animated, 7);
}

}  // namespace
}  // namespace qv
