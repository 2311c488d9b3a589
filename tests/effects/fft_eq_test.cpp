/*
 * Checks how the FFT EQ record is read from JSON, above all its list of band gains, which may come
 * as an array or as an object keyed by band number. The table compares the record as written back
 * out, and the last test looks into the gain container itself.
 */
#include "effects/fft_eq.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

// The gains are spliced in as raw JSON, so callers must give them in the form in which the record
// writes them, such as 2.0 for 2.
std::string with_gains(const std::string& gains) {
  return R"({"preset":"flat","bandCount":10,"gain":1.0,"bandGains":)" + gains +
         R"(,"phaseScramble":0.0,"phaseLowBand":1,"phaseHighBand":10,"phaseSeed":0,"windowFalloff":0.05,)"
         R"("useLogSpacing":true})";
}

TEST(FftEqParameters, ReadsAsGivenWithTheLenientGainList) {
  // A null gain reads as 1.0, and "+1" counts as band 1. The seed 12.5 rounds to 13 and a band
  // count of -4 is held at 0. The error at column 21 stands at the closing brace, after the list,
  // and not at the faulty "2" in columns 17 to 19.
  run_rows<FftEqParameters>({
      reads("{}", AllContexts, with_gains("[]")),
      reads("[]", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":[1.2,null,0.5]})", AllContexts, with_gains("[1.2,1.0,0.5]")),
      // Keys index the list; others are skipped; the bands between hold 1.
      reads(R"({"bandGains":{"0":2,"3":0.5,"x":9,"+1":3}})", AllContexts, with_gains(R"({"0":2.0,"1":3.0,"3":0.5})")),
      reads(R"({"bandGains":{}})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":{"y":1}})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":null})", AllContexts, with_gains("[]")),
      reads(R"({"bandGains":{"2":null}})", AllContexts, with_gains(R"({"2":1.0})")),
      reads(R"({"phaseSeed":12.5,"bandCount":-4})", AllContexts,
            R"({"preset":"flat","bandCount":0,"gain":1.0,"bandGains":[],"phaseScramble":0.0,"phaseLowBand":1,)"
            R"("phaseHighBand":10,"phaseSeed":13,"windowFalloff":0.05,"useLogSpacing":true})"),
      fails(R"({"bandGains":3})", FromValue, "expected array or numeric-keyed object"),
      fails(R"({"bandGains":[1,"2"]})", FromValue, "array element is not a number"),
      fails(R"({"bandGains":{"1":true}})", FromValue, "object value is not a number"),
      fails(R"({"bandGains":[1,"2"]})", FromText, "array element is not a number at line 1 column 21"),
      fails(R"({"useLogSpacing":0})", FromValue, "invalid type: integer `0`, expected a boolean"),
      fails("[\"flat\",10,1,[],0,1,10,0,0.05,true,1]", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct FftEqParameters"),
  });
}

// A band number as a key names one band: it never sizes a buffer, however large.
TEST(FftEqParameters, AHugeBandNumberHoldsOneGain) {
  auto read = fft_eq_parameters_from_value(json::parse(R"({"bandGains":{"18446744073709551614":0.25}})").value());
  ASSERT_TRUE(read.ok()) << read.error().display();
  const BandGains& gains = read->bandGains;
  // The length is the highest band number plus one, here 18446744073709551614 + 1, the largest
  // 64-bit value. Only the named band is stored; at() answers 1 for the others, such as band 7.
  EXPECT_EQ(gains.length, 18446744073709551615u);
  EXPECT_EQ(gains.explicit_gains.size(), 1u);
  EXPECT_EQ(gains.at(18446744073709551614u), 0.25f);
  EXPECT_EQ(gains.at(7), 1.0f);
  // A number past every band count is no band.
  auto beyond = fft_eq_parameters_from_value(json::parse(R"({"bandGains":{"18446744073709551616":2}})").value());
  ASSERT_TRUE(beyond.ok());
  EXPECT_EQ(beyond->bandGains.length, 0u);
}

}  // namespace
}  // namespace qv::effects
