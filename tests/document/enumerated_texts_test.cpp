// The small enumerations of texts and the export resolution pair.
#include <gtest/gtest.h>

#include <string>

#include "document/enumerated_texts.hpp"
#include "document/field_input.hpp"
#include "document/wire_records.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Two families of functions are checked here. The `identify_` functions turn an option's text into
// its zero-based position, and the `_from_value` functions turn a whole JSON value into the
// enumerator or the pair. Both report failure through a result that is read with
// `error().display()`, so the wording and the order of the listed options are pinned along with
// the outcome. Single expectations come first, then rows of the record runner for the resolution
// pair, then one table across several enumerations.
TEST(EnumeratedTexts, Identifiers) {
  const json::Value null_entry;
  const json::Value one(std::uint64_t{1});
  EXPECT_EQ(identify_video_codec("H264").error().display(),
            "unknown variant `H264`, expected one of `h264`, `h265`, `prores`, `vp9`");
  // The position follows the order in the error text above: h264 is 0, h265 is 1, prores is 2 and
  // vp9 is 3. Reordering the options would change both the numbers and the messages.
  EXPECT_EQ(*identify_video_codec("vp9"), 3u);
  // The second argument is the value found beside the key in the map form. It must be null: the
  // same key with `1` beside it fails on the next line, even though the option's name is known.
  EXPECT_EQ(*identify_video_time_mode("position", &null_entry), 1u);
  EXPECT_EQ(identify_video_time_mode("position", &one).error().display(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(*identify_outpaint_output_mode("image"), 0u);
  EXPECT_EQ(*identify_image_source_kind("live"), 2u);
  EXPECT_EQ(*identify_window_probe_mode("fullscreen"), 2u);
  // The leading space stays part of the text, so it is neither trimmed nor matched.
  EXPECT_EQ(identify_window_probe_mode(" windowed").error().display(),
            "unknown variant ` windowed`, expected one of `windowed`, `maximized`, `fullscreen`");

  EXPECT_EQ(*video_time_mode_from_value(*json::parse(R"({"position":null})")), VideoTimeMode::Position);
  EXPECT_EQ(video_time_mode_from_value(json::Value(true)).error().display(),
            "invalid type: boolean `true`, expected string or map");
  EXPECT_EQ(*image_source_kind_from_value(json::Value("video")), ImageSourceKind::Video);
  EXPECT_EQ(image_source_kind_from_value(json::Value("Image")).error().display(),
            "unknown variant `Image`, expected one of `image`, `video`, `live`");
  // The two channel enumerations differ: `l` is refused for levels but is an option for curves, so
  // their readers can't be exchanged.
  EXPECT_EQ(*levels_channel_from_value(*json::parse(R"({"b":null})")), LevelsChannel::B);
  EXPECT_EQ(levels_channel_from_value(json::Value("l")).error().display(),
            "unknown variant `l`, expected one of `rgb`, `r`, `g`, `b`");
  EXPECT_EQ(*curves_channel_from_value(json::Value("l")), CurvesChannel::L);
}

TEST(EnumeratedTexts, ExportResolution) {
  // The pair takes exactly two integers in the u32 range. 4294967296 is one more than the largest
  // u32, and `1920.0` is refused for being a floating point number although its value is whole. A
  // short array is reported by the length it has, and a map isn't accepted in place of the array.
  run_rows<ExportResolution>({
      reads("[1920,1080]", AllContexts, "[1920,1080]"),
      fails("[1920]", FromTree, "invalid length 1, expected a tuple of size 2"),
      fails("[]", FromTree, "invalid length 0, expected a tuple of size 2"),
      fails("[1920,1080,1]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("[1920.0,1080]", FromTree, "invalid type: floating point `1920.0`, expected u32"),
      fails("[1920,4294967296]", FromTree, "invalid value: integer `4294967296`, expected u32"),
      fails("[-1,1]", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"width":1})", FromTree, "invalid type: map, expected a tuple of size 2"),
  });
  EXPECT_EQ(*export_resolution_from_value(*json::parse("[640,480]")), ExportResolution(640, 480));
}

// The option texts are matched whole and case-sensitive; both enum forms read, nothing else.
TEST(EnumeratedTexts, OptionTexts) {
  // Each enumeration has its own result type, so the generic lambda flattens success and failure
  // into one string that fits a single table. The "ok " prefix keeps a position from being
  // mistaken for an error text.
  auto text = [](auto result) {
    return result.ok() ? std::string("ok ") + std::to_string(int(*result)) : result.error().display();
  };
  // The parse result is dereferenced unchecked, so each literal passed in has to be valid JSON.
  auto v = [](const char* s) { return *json::parse(s); };
  // A bare `2` is refused although `segments` reads as 2: these readers take names, not positions.
  // An empty map and a map with two keys fail alike, because the map form needs exactly one key.
  // Enumerations with two options say "expected `a` or `b`", while longer ones say "expected one
  // of".
  const std::pair<std::string, std::string> cases[] = {
      {text(image_source_kind_from_value(v(R"("live")"))), "ok 2"},
      {text(image_source_kind_from_value(v(R"("Live")"))),
       "unknown variant `Live`, expected one of `image`, `video`, `live`"},
      {text(image_source_kind_from_value(v(R"("image ")"))),
       "unknown variant `image `, expected one of `image`, `video`, `live`"},
      {text(modulation_color_source_from_value(v(R"("lineMask")"))), "ok 1"},
      {text(modulation_color_source_from_value(v(R"("linemask")"))),
       "unknown variant `linemask`, expected one of `luma`, `lineMask`, `scan`, `carrier`"},
      {text(modulation_carrier_shape_from_value(v(R"({"segments":null})"))), "ok 2"},
      {text(modulation_carrier_shape_from_value(v("2"))), "invalid type: integer `2`, expected string or map"},
      {text(modulation_broadcast_mode_from_value(v(R"("radial")"))), "ok 1"},
      {text(modulation_broadcast_mode_from_value(v(R"("spiral")"))),
       "unknown variant `spiral`, expected `linear` or `radial`"},
      {text(modulation_color_mode_from_value(v("{}"))), "invalid value: map, expected map with a single key"},
      {text(modulation_color_mode_from_value(v(R"({"duotone":null,"gradientPalette":null})"))),
       "invalid value: map, expected map with a single key"},
      {text(modulation_color_mode_from_value(v(R"("gradientPalette")"))), "ok 1"},
      {text(effect_field_semantic_from_value(v(R"({"edge":null})"))), "ok 4"},
      {text(effect_field_semantic_from_value(v(R"({"edge":true})"))), "invalid type: boolean `true`, expected unit"},
      {text(recent_file_kind_from_value(v(R"("project")"))), "ok 1"},
      {text(recent_file_kind_from_value(v(R"("folder")"))), "unknown variant `folder`, expected `image` or `project`"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qv::document
