/*
 * Drives the example-project commands through a Harness and compares their answers with a fixed
 * table of ids and kinds. A helper fetches and parses the listing; one test checks its order and
 * fields, the next feeds the listed ids back into the load command and renders the items that come
 * out, and the last asks for ids outside the listing. The tests plant an asset in the AssetStore
 * before loading, so its presence afterwards tells whether a load replaced the store's content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../image/fixtures.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render_frames.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

using testing::decode;
using testing::fill_canvas;
using testing::Harness;

// The examples this build brings, in listing order, with the kind the listing gives them.
const std::vector<std::pair<std::string, std::string>> kBuiltExamples = {
    {"audio-reactive-cymatic-sand", "live"}, {"visualizer", "live"},         {"space-example", "animation"},
    {"retro-type-signal", "still"},          {"pixel-sort-bloom", "animation"}, {"chemical-feed", "animation"},
};

// EXPECT is used because gtest's ASSERT macros cannot leave a function that returns a value. A
// text that does not parse comes back as a default Value, which the callers' is_array assertion
// then stops.
json::Value listed_examples(Harness& h) {
  auto a = h.call("get_example_projects");
  EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto v = json::parse(a->text);
  EXPECT_TRUE(v.ok() && v->is_array()) << a->text;
  return v.ok() ? std::move(*v) : json::Value();
}

TEST(ExampleProjects, ListingKeepsCatalogueOrderWithNamesThumbnailsAndKinds) {
  Harness h;
  json::Value list = listed_examples(h);
  ASSERT_TRUE(list.is_array());
  // Fatal, because the loop below indexes the listing by positions of the table.
  ASSERT_EQ(list.as_array()->size(), kBuiltExamples.size());
  for (std::size_t i = 0; i < kBuiltExamples.size(); ++i) {
    const json::Value& e = (*list.as_array())[i];
    SCOPED_TRACE(kBuiltExamples[i].first);
    EXPECT_EQ(*e.find("id")->as_string(), kBuiltExamples[i].first);
    EXPECT_EQ(*e.find("kind")->as_string(), kBuiltExamples[i].second);
    ASSERT_TRUE(e.find("name")->is_string());
    EXPECT_FALSE(e.find("name")->as_string()->empty());
    ASSERT_TRUE(e.find("thumbnail")->is_string());
    // A JPEG opens with the bytes FF D8 FF, which base64 writes as /9j/, so this looks at the
    // picture's content as well as its declared type.
    EXPECT_TRUE(e.find("thumbnail")->as_string()->starts_with("data:image/jpeg;base64,/9j/"));
    EXPECT_FALSE(e.find("tags")->as_array()->empty());
    EXPECT_FALSE(e.find("description")->as_string()->empty());
  }
  // The object's keys keep their documented order.
  auto text = h.call("get_example_projects")->text;
  // Looking a key up by name cannot show where it stands in the object, so the raw text is
  // compared.
  EXPECT_TRUE(text.starts_with(R"([{"id":"audio-reactive-cymatic-sand","name":"Cymatic Sand","kind":"live","description":)"))
      << text.substr(0, 120);
}

// Each example opens through the archive loader, drops what the managed store held, and its
// stack renders on a small canvas to something other than the blank fill.
TEST(ExampleProjects, EveryListedExampleOpensAndRenders) {
  Harness h;
  json::Value list = listed_examples(h);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array()->size(), kBuiltExamples.size());
  for (const json::Value& e : *list.as_array()) {
    const std::string id = *e.find("id")->as_string();
    SCOPED_TRACE(id);
    auto& store = h.app.state().get<AssetStore>();
    // Planted anew in each round, since the load of the round before has emptied the store of it.
    // Four RGBA pixels take the 16 bytes given here.
    auto before = register_asset_bytes(store, "left-over", testing::png_bytes(2, 2, Bytes(16, 200)), "left.png",
                                       "image/png", 2, 2, true, std::nullopt);
    ASSERT_TRUE(before.ok()) << before.error();

    auto a = h.call("load_example_project", R"({"id":")" + id + R"("})");
    ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
    auto doc = json::parse(a->text);
    ASSERT_TRUE(doc.ok()) << a->text.substr(0, 200);
    EXPECT_EQ(*doc->find("name")->as_string(), *e.find("name")->as_string());
    {
      // The block releases the lock on the entries before the later commands run.
      auto map = store.entries->lock();
      ASSERT_TRUE(map.ok());
      EXPECT_EQ((*map)->count("left-over"), 0u);
    }
    EXPECT_EQ(store.clock->load(), 0u);

    const json::Value* items = doc->find("items");
    ASSERT_TRUE(items && items->is_array() && !items->as_array()->empty());
    fill_canvas(h, 64, 48, {40, 40, 40, 255});
    // The loaded document's items go back in unchanged; scale 1 keeps the 64 x 48 canvas size
    // asserted below.
    auto rendered = h.call("render_effect_stack", R"({"items":)" + json::write_compact(*items) + R"(,"scale":1})");
    // An answer without bytes is excused just when no GPU device can be had. With a device it goes
    // on to the decode and size checks.
    if (rendered->kind != Answer::Kind::Bytes && !gpu::shared_gpu_device().ok()) {
      // An example drawn by a GPU-only effect names the missing device when there is none.
      EXPECT_NE(rendered->text.find("GPU"), std::string::npos) << rendered->text;
      continue;
    }
    const testing::Frame f = decode(*rendered);
    ASSERT_EQ(f.width, 64u);
    ASSERT_EQ(f.height, 48u);
    EXPECT_NE(f.pixels, testing::solid(64 * 48, {40, 40, 40, 255})) << "the stack left the blank canvas as it was";
  }
}

TEST(ExampleProjects, UnknownOrMissingExamplesAreRefusedAndLeaveTheStore) {
  Harness h;
  auto& store = h.app.state().get<AssetStore>();
  // Stored before the refused loads, so a load that cleared the store before looking up the id
  // would show.
  ASSERT_TRUE(register_asset_bytes(store, "kept", testing::png_bytes(2, 2, Bytes(16, 9)), "kept.png", "image/png", 2, 2,
                                   true, std::nullopt)
                  .ok());
  // Letter case counts; an example of the catalogue this build does not bring is not known either.
  for (std::string id : {"Space-Example", "no-such-example", "car-fire-at-night", "3d-impasto-drift", ""}) {
    auto a = h.call("load_example_project", R"({"id":")" + id + R"("})");
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    // The id is repeated as it was sent; for the empty id the message ends after the colon and
    // space.
    EXPECT_EQ(a->text, "Unknown example project: " + id);
  }
  auto map = store.entries->lock();
  ASSERT_TRUE(map.ok());
  EXPECT_EQ((*map)->count("kept"), 1u);
}

}  // namespace
}  // namespace qv
