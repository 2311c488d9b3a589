// The Transform record and its Vec2 pairs, as rows of the runner.
#include <gtest/gtest.h>

#include "json/transform.hpp"
#include "record_runner.hpp"

namespace qv::json::testing {
namespace {

TEST(Records, Transform) {
  // The record reads from an object or from an array in declaration order, and both are written
  // back as an object with whole floats ending in .0. Keys the record does not know, such as skew
  // or z, are skipped. Errors from text carry a position: the missing translate is reported at
  // column 30, the closing brace, because only there is it certain that the key will not come.
  run_rows<Transform>({
      reads(R"({"translate": [10, -4], "rotate": 15, "scale": [1, 1], "anchor": [0.5, 0.5], "skew": 3})", AllContexts,
            R"({"translate":{"x":10.0,"y":-4.0},"rotate":15.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}})"),
      reads(R"({"translate": {"x": 1, "y": 2, "z": 9}, "rotate": 0, "scale": {"y": 1, "x": 1}, "anchor": [0, 0]})",
            AllContexts,
            R"({"translate":{"x":1.0,"y":2.0},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.0,"y":0.0}})"),
      reads("[[0, 0], 0, [1, 1], [0.5, 0.5]]", AllContexts,
            R"({"translate":{"x":0.0,"y":0.0},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}})"),
      fails(R"({"rotate": 0, "scale": [1, 1]})", FromTree, "missing field `translate`"),
      fails(R"({"rotate": 0, "scale": [1, 1]})", FromText, "missing field `translate` at line 1 column 30"),
      fails(R"({"translate": [0, 0], "rotate": null, "scale": [1, 1], "anchor": [0, 0]})", FromTree,
            "invalid type: null, expected f32"),
      fails("[[0, 0], 0, [1, 1]]", FromTree, "invalid length 3, expected struct Transform with 4 elements"),
      fails("[[0, 0], 0, [1, 1], [0, 0], 5]", FromValue, "invalid length 5, expected fewer elements in array"),
      fails("[[0, 0], 0, [1, 1], [0, 0], 5]", FromText, "trailing characters at line 1 column 29"),
      fails(R"({"translate": [1], "rotate": 0, "scale": [1, 1], "anchor": [0, 0]})", FromTree,
            "invalid length 1, expected struct Vec2 with 2 elements"),
      fails("3", FromTree, "invalid type: integer `3`, expected struct Transform"),
      // Of two faulty members, the value reports the smaller key, the text the first written.
      fails(R"({"scale": "big", "anchor": true, "rotate": 0, "translate": [0, 0]})", FromValue,
            "invalid type: boolean `true`, expected struct Vec2"),
      fails(R"({"scale": "big", "anchor": true, "rotate": 0, "translate": [0, 0]})", FromBuffered,
            "invalid type: string \"big\", expected struct Vec2"),
      fails(R"({"scale": "big", "anchor": true, "rotate": 0, "translate": [0, 0]})", FromText,
            "invalid type: string \"big\", expected struct Vec2 at line 1 column 15"),
      fails(R"({"translate": [0, 0], "rotate": "15", "scale": [1, 1], "anchor": [0, 0]})", FromTree,
            "invalid type: string \"15\", expected f32"),
  });
  // Too short and too long arrays fail differently. An array of 1 runs out while a member is still
  // needed, so the error names the struct and its 2 elements. An array of 3 fills both members and
  // is then refused for what is left over, with its full length in the message.
  run_rows<Vec2>({
      reads("[3, 4]", AllContexts, R"({"x":3.0,"y":4.0})"),
      fails(R"({"y": 1})", FromTree, "missing field `x`"),
      fails("[1, 2, 3]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("[1]", FromTree, "invalid length 1, expected struct Vec2 with 2 elements"),
      fails("[]", FromTree, "invalid length 0, expected struct Vec2 with 2 elements"),
  });
}

TEST(Transform, EntryPointsAndKeyMatcher) {
  auto t = transform_from_value(*parse(R"({"translate":[1,2],"rotate":90,"scale":[2,2],"anchor":[0.5,0.5]})"));
  // Stops the test on a failed read, since the lines below dereference t.
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rotate, 90.0f);
  EXPECT_EQ(t->translate, (Vec2{1, 2}));
  EXPECT_EQ(serialize_transform(*t),
            R"({"translate":{"x":1.0,"y":2.0},"rotate":90.0,"scale":{"x":2.0,"y":2.0},"anchor":{"x":0.5,"y":0.5}})");
  // Exact equality is fair for both round trips, because 90, 2 and 0.5 have exact 32-bit forms and
  // widening a float for the value tree loses nothing.
  EXPECT_EQ(*read_transform(serialize_transform(*t)), *t);
  EXPECT_EQ(*transform_from_value(transform_to_value(*t)), *t);
  // The answer is the member's position in declaration order, 0 to 3. An unknown key gives 4, one
  // past the last member, and matching is case-sensitive, so "Rotate" is unknown.
  EXPECT_EQ(identify_transform_field("translate"), 0u);
  EXPECT_EQ(identify_transform_field("anchor"), 3u);
  EXPECT_EQ(identify_transform_field("Rotate"), 4u);
  EXPECT_EQ(vec2_from_value(Value("x")).error().message, "invalid type: string \"x\", expected struct Vec2");
}

}  // namespace
}  // namespace qv::json::testing
