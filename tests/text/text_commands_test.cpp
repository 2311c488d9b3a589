/*
 * Runs the text features through the layers the page uses: named commands on a test harness, and
 * the CPU effect dispatcher with a fake app that records events. Command answers arrive as a kind
 * plus text, so JSON is parsed only after the kind has been checked. The dispatcher test looks at
 * both results of a render, the returned pixels and the event sent beside them.
 */
#include <gtest/gtest.h>

#include "../app/support.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv {
namespace {

using testing::Harness;

// Joins the payloads for failure messages. The events stay in place, so the take_events call that
// follows still finds them.
std::string events_debug(testing::FakeApp& app) {
  std::string s;
  for (const auto& e : app.events()) s += e.payload + "\n";
  return s;
}

TEST(TextCommands, ListSystemFontsHasTheBuiltInsInCaseFreeOrder) {
  Harness h;
  const auto a = h.call("list_system_fonts");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  ASSERT_TRUE(v.ok());
  std::vector<std::string> names;
  for (const json::Value& n : *v->find("families")->as_array()) names.push_back(*n.as_string());
  for (const char* f : {"Abril Fatface", "Anton", "Limelight", "Press Start 2P", "DejaVu Sans"})
    EXPECT_NE(std::find(names.begin(), names.end(), f), names.end()) << f;
  // Lower-casing a copy before the sorted check matters: in plain byte order every capital comes
  // before every small letter, which would fail a correct case-free list.
  auto lower = names;
  for (auto& n : lower)
    for (char& c : n) c = char(std::tolower(c));
  EXPECT_TRUE(std::is_sorted(lower.begin(), lower.end()));
}

TEST(TextCommands, MeasureTextAlignmentBounds) {
  Harness h;
  const std::string text = R"({"text":"Hi","fontFamily":"Anton","fontSizePx":50})";
  // 16384 is the largest width accepted, as the later call shows, so 16385 is the first one
  // refused. Zero is refused for either side.
  for (const char* size : {R"("width":0,"height":10)", R"("width":16385,"height":10)", R"("width":10,"height":0)"}) {
    const auto a = h.call("measure_text_alignment_bounds", std::string("{") + size + R"(,"parameters":)" + text + "}");
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    EXPECT_EQ(a->text, "Invalid canvas dimensions for text alignment");
  }
  const auto missing = h.call("measure_text_alignment_bounds", R"({"width":10,"height":10})");
  EXPECT_EQ(missing->kind, Answer::Kind::Error);
  EXPECT_NE(missing->text.find("parameters"), std::string::npos);
  // Empty text is no error: there is nothing to measure, and the answer is JSON null.
  EXPECT_EQ(h.call("measure_text_alignment_bounds", R"({"width":1,"height":1,"parameters":{"text":""}})")->text, "null");
  // The canvas is one pixel high, yet the measured height must exceed 20, so the bounds describe
  // the text itself and are not clipped to the canvas.
  const auto a = h.call("measure_text_alignment_bounds", std::string(R"({"width":16384,"height":1,"parameters":)") + text + "}");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  ASSERT_TRUE(v.ok());
  EXPECT_GT(*v->find("width")->as_f64(), 20);
  EXPECT_GT(*v->find("height")->as_f64(), 20);
}

// The CPU dispatcher's text render tells the page its bounds each time, also when it drew nothing.
TEST(TextCommands, CpuRenderSendsTheTextBoundsEvent) {
  testing::FakeApp app;
  // The filler value 7 gives a known background, so comparing whole buffers tells whether anything
  // was drawn.
  const Bytes pixels(64 * 48 * 4, 7);
  for (const auto& [params, measured] : std::vector<std::pair<std::string, bool>>{
           {R"({"text":"Ab","fontFamily":"Righteous","fontSizePx":20,"color":"#ff0000"})", true},
           {R"({"text":"","fontFamily":"Righteous"})", false}}) {
    const json::Value parameters = *json::parse(params);
    auto out = dispatch_effect_cpu(CpuEffectCall{
        .effect_type = "text", .pixels = pixels, .width = 64, .height = 48, .parameters = parameters, .app = &app, .effect_id = "t1"});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->pixels != pixels, measured) << events_debug(app);
    // Taking the events also empties the record, so the count of one holds for each pass of the
    // loop.
    const auto events = app.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "quorvane:text-bounds");
    EXPECT_NE(events[0].payload.find(measured ? "\"hasMeasurement\":true" : "\"hasMeasurement\":false"), std::string::npos);
    EXPECT_NE(events[0].payload.find("\"effectId\":\"t1\""), std::string::npos);
  }
  const json::Value parameters = *json::parse(R"({"text":"A","fontFamily":"Anton"})");
  // The buffer still holds 64 * 48 * 4 = 12288 bytes while 10x10 needs 400. The mismatch is
  // reported as an error and not read as a smaller picture.
  auto wrong = dispatch_effect_cpu(CpuEffectCall{.effect_type = "text", .pixels = pixels, .width = 10, .height = 10, .parameters = parameters});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Text effect: input is 12288 bytes, expected 400 for 10x10 RGBA");
}

}  // namespace
}  // namespace qv
