// Sonification's rack on the resident path: the same bytes as the effect's own entry (which runs
// the rack through a round trip where a device exists) on every layout and scan angle, each byte
// of the resident buffer processed, and no GPU form for a process the effect does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/glitch/sonification.hpp"
#include "json/text.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using testing::kOddSizes;
using testing::resident_effect_bytes;

TEST_F(GpuTest, SonificationResidentArmMatchesItsEntry) {
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 11));
    for (const char* text : {
             R"({"effectType":"echo","delay":5,"delayUnit":"px","decay":0.5})",
             R"({"effectType":"chorus","ignoreAlpha":true})",
             R"({"effectType":"lowpass","frequency":1500,"frequencyUnit":"Hz","processingMode":"per_channel"})",
             R"({"effectType":"phaser","scanDirection":30,"phase":12})",
             R"({"effectType":"flanger","scanDirection":-135,"processingMode":"per_channel"})",
             R"({"effectType":"compressor","scanDirection":90,"ignoreAlpha":true,"threshold":-30})",
         }) {
      const json::Value parameters = json::parse(text).value();
      auto resident = resident_effect_bytes("sonification", parameters, in, w, h);
      ASSERT_TRUE(resident.ok()) << text << ": " << resident.error();
      auto entry =
          effects::run_sonification_effect(in, w, h, effects::sonification_parameters_from_value(parameters).value());
      ASSERT_TRUE(entry.ok()) << text << ": " << entry.error();
      EXPECT_EQ(*resident, *entry) << text << " at " << w << "x" << h;
      EXPECT_NE(*resident, in) << text;
    }
  }
}

// The crusher treats each sample alone, so each byte comes out as the formula of its own value
// (alpha kept where the layout leaves it out): a pixel the arm misses or misplaces shows.
TEST_F(GpuTest, SonificationCrusherReachesEveryByteOnTheResidentBuffer) {
  const auto crushed = [](std::uint8_t b) {
    const double x = std::clamp(b / 127.5 - 1.0, -1.0, 1.0);
    const double y = 2 * std::nearbyint((x * 0.5 + 0.5) * 7) / 7 - 1;
    return int(std::floor(std::clamp((y + 1) * 127.5 + 0.5, 0.0, 255.0)));
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 4));
    for (const char* text : {R"({"effectType":"acrusher","bits":3})",
                             R"({"effectType":"acrusher","bits":3,"ignoreAlpha":true})",
                             R"({"effectType":"acrusher","bits":3,"processingMode":"per_channel"})"}) {
      const bool keeps_alpha = std::string(text).find("ignoreAlpha") != std::string::npos ||
                               std::string(text).find("per_channel") != std::string::npos;
      auto out = resident_effect_bytes("sonification", json::parse(text).value(), in, w, h);
      ASSERT_TRUE(out.ok()) << text << ": " << out.error();
      int worst = 0;
      for (std::size_t i = 0; i < in.size(); ++i) {
        const int want = keeps_alpha && i % 4 == 3 ? in[i] : crushed(in[i]);
        worst = std::max(worst, std::abs(want - int((*out)[i])));
      }
      EXPECT_LE(worst, 1) << text << " at " << w << "x" << h;
    }
  }
}

TEST_F(GpuTest, SonificationDeclinesAProcessItDoesNotKnow) {
  const Bytes in = testing::image_bytes(testing::cpu_image(5, 4, 1));
  for (const char* text : {R"({"effectType":"Echo"})", R"({"effectType":"reverb"})"})
    EXPECT_FALSE(resident_effect_bytes("sonification", json::parse(text).value(), in, 5, 4).ok()) << text;
}

}  // namespace
}  // namespace qv
