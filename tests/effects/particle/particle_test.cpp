/*
 * Checks how the particle effect's parameters are read from JSON, including the exact error texts.
 * One test runs a table of inputs through the shared record runner: a row holds a JSON text, the
 * reading contexts it applies to, and either the whole record expected or the error. Expected
 * records start from one default text, with the changed fields replaced. The other test sends a
 * bad value through the effect's own row and expects the error behind that effect's prefix.
 */
#include "effects/particle/particle.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// Field order matters here as well as the values: it is the order in which an array input is read
// by position. A new field belongs at its own position, and the 54-element array in the last row
// must then grow by one.
const std::string kDefaults =
    R"({"effectType":"scatter","fieldPreset":"sand","particleShape":"auto","seed":0,"phase":0.0,)"
    R"("density":0.55,"particleSize":0.6,"particleSizeUnit":"%","opacity":0.85,"sourceInfluence":0.75,)"
    R"("colorMode":"source","gradientSource":"source_luma","palette":"duotone","stops":[],)"
    R"("colorSpace":"oklab","gradientOffset":0.0,"gradientCycles":1.0,"gradientLoopMode":"none",)"
    R"("quality":"medium","blendStyle":"over","fieldSource":"procedural","centerX":0.5,"centerY":0.5,)"
    R"("angle":90.0,"gravity":0.6,"turbulence":0.35,"coherence":0.55,"glow":0.25,"speed":0.45,"spread":0.5,)"
    R"("depth":0.35,"reassembly":0.0,"frequency":4.0,"waveMix":0.5,"nodeSharpness":0.7,"settling":0.7,)"
    R"("drive":0.45,"looseGrains":0.32,"velocitySize":0.0,"cymaticPattern":"chladni_plate",)"
    R"("stipplePattern":"water_map","emitterPattern":"rain","weatherPattern":"rain",)"
    R"("pyroPattern":"smoke_plume","trailPattern":"comet","trailLength":0.5,"emission":0.6,"life":0.7,)"
    R"("scatterAmount":8.0,"scatterAmountUnit":"%","scatterMode":"explode","noiseScale":6.0,)"
    R"("gapMode":"transparent"})";

TEST(ParticleParameters, ReadsAsGiven) {
  // A short array leaves the fields after its last element at their defaults, and the seed 3.5 is
  // rounded to 4. Seeds are clamped to 32 bits: 5000000000 becomes 4294967295 and -7 becomes 0.
  // The record has 53 fields, so the array of 54 elements is refused.
  run_rows<ParticleParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"(["cymatics","dust","square",3.5])", AllContexts,
            with(kDefaults, {{"effectType", R"("cymatics")"},
                             {"fieldPreset", R"("dust")"},
                             {"particleShape", R"("square")"},
                             {"seed", "4"}})),
      // Any mode text is kept (the effect refuses one it does not know); a key in another case
      // is not a key.
      reads(R"({"effectType":"nebula","angle":45,"seed":5000000000,"Seed":1,"scatterAmountUnit":"px",)"
            R"("particleSizeUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"effectType", R"("nebula")"},
                             {"seed", "4294967295"},
                             {"particleSizeUnit", R"("percent")"},
                             {"angle", "45.0"},
                             {"scatterAmountUnit", R"("px")"}})),
      reads(R"({"seed":-7,"stops":[]})", AllContexts, kDefaults),
      fails(R"({"seed":"3"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"angle":"45"})", FromValue | FromBuffered, "invalid type: string \"45\", expected f32"),
      fails(R"({"stops":null})", FromValue | FromBuffered, "invalid type: null, expected a sequence"),
      fails(R"({"stops":[[0.5]]})", FromValue | FromBuffered,
            "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"({"gapMode":false})", FromText, "invalid type: boolean `false`, expected a string at line 1 column 16"),
      fails(R"(["scatter","sand","auto",0,0.0,0.55,0.6,"%",0.85,0.75,"source","source_luma","duotone",[],"oklab",)"
            R"(0.0,1.0,"none","medium","over","procedural",0.5,0.5,90.0,0.6,0.35,0.55,0.25,0.45,0.5,0.35,0.0,4.0,)"
            R"(0.5,0.7,0.7,0.45,0.32,0.0,"chladni_plate","water_map","rain","rain","smoke_plume","comet",0.5,0.6,)"
            R"(0.7,8.0,"%","explode",6.0,"transparent",0])",
            FromValue, "invalid length 54, expected fewer elements in array"),
  });
}

// A null is an error and does not fall back to the default of 0.55, as an absent key would.
TEST(ParticleParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "particle", R"({"density":null})"),
            "Invalid particle parameters: invalid type: null, expected f32");
}

}  // namespace
}  // namespace qv::effects
