/*
 * Feeds small JSON values to the canvas turn's reader and compares the turn or the exact error
 * text it returns.
 */
#include <gtest/gtest.h>

#include "effects/transform/crop.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// The turn read on its own; the record's own rows cover it as a field.
TEST(CanvasRotationFromValue, NamesOnlyTheFourTurns) {
  // A turn may be a plain string or a map with the name as its single key and null as its value;
  // half180 takes the second form here.
  const std::pair<const char*, CanvasRotate> turns[] = {{R"("none")", CanvasRotate::None},
                                                        {R"("cw90")", CanvasRotate::Cw90},
                                                        {R"({"half180":null})", CanvasRotate::Half180},
                                                        {R"("ccw90")", CanvasRotate::Ccw90}};
  for (const auto& [text, turn] : turns) {
    auto read = canvas_rotation_from_value(json::parse(text).value());
    // Stops before the dereference below, as a failed read holds no turn.
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().display();
    EXPECT_EQ(*read, turn) << text;
  }
  const std::string names = ", expected one of `none`, `cw90`, `half180`, `ccw90`";
  // Names match exactly, so other capitals, an inner space or an empty string are unknown
  // variants. A map fails on its key count when it has two, and on its value when that is anything
  // but null, even an empty map.
  const std::pair<const char*, std::string> refused[] = {
      {R"("Half180")", "unknown variant `Half180`" + names},
      {R"("90")", "unknown variant `90`" + names},
      {R"("cw 90")", "unknown variant `cw 90`" + names},
      {R"("")", "unknown variant ``" + names},
      {R"({"cw90":null,"ccw90":null})", "invalid value: map, expected map with a single key"},
      {R"({"none":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"none":{}})", "invalid type: map, expected unit"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, error] : refused) {
    auto read = canvas_rotation_from_value(json::parse(text).value());
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().display(), error) << text;
  }
}

}  // namespace
}  // namespace qv::effects
