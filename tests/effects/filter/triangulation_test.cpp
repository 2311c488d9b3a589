#include "effects/filter/triangulation.hpp"

#include <gtest/gtest.h>

#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

const std::string triangulation_defaults =
    R"({"pointCount":300,"distribution":"uniform","edgeBiasStrength":0.7,"edgeLines":false,"edgeColor":[0,0,0,255],)"
    R"("style":"flat","depth":0.65,"lightAngle":135.0,"seed":0})";

TEST(TriangulationParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<TriangulationParameters>({
      reads("{}", AllContexts, triangulation_defaults),
      reads("[]", AllContexts, triangulation_defaults),
      reads(R"([500,"poisson"])", AllContexts,
            with(triangulation_defaults, {{"pointCount", "500"}, {"distribution", R"("poisson")"}})),
      // An unknown key is skipped whatever its value; a key cased otherwise is unknown.
      reads(R"({"pointCount":10,"extra":[1,{"a":null}],"PointCount":99})", AllContexts,
            with(triangulation_defaults, {{"pointCount", "10"}})),
      reads(R"({"pointCount":120.6})", AllContexts, with(triangulation_defaults, {{"pointCount", "121"}})),
      reads(R"({"pointCount":-4})", AllContexts, with(triangulation_defaults, {{"pointCount", "0"}})),
      // A parsed object keeps the later of two equal keys; text refuses the second.
      reads(R"({"pointCount":1,"pointCount":2})", FromValue, with(triangulation_defaults, {{"pointCount", "2"}})),
      fails(R"({"pointCount":1,"pointCount":2})", FromText, "duplicate field `pointCount` at line 1 column 28"),
      fails(R"({"pointCount":"300"})", FromTree, "expected numeric value"),
      fails(R"({"edgeColor":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"edgeColor":[255,0,0,255,1]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"edgeColor":[255.0,0,0,255]})", FromTree, "invalid type: floating point `255.0`, expected u8"),
      fails(R"({"edgeColor":[300,0,0,255]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"edgeLines":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
      fails(R"([300,"uniform",0.7,false,[0,0,0,255],"flat",0.65,135,0,1])", FromValue,
            "invalid length 10, expected fewer elements in array"),
      fails("1", FromTree, "invalid type: integer `1`, expected struct TriangulationParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
