// Record writers: declaration order in text, byte order through a value, float widths and
// non-finite values, write policies, unions.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"

namespace qv::json::testing {
namespace {

TEST(RecordWriters, TextKeepsDeclarationOrderAValueSortsKeys) {
  Numbers n;
  n.gain = 0.1f;
  // The float is written with the fewest digits that identify it at 32 bits, hence 0.1.
  EXPECT_EQ(to_compact(n), R"({"small":0,"count":0,"gain":0.1,"precise":0.0,"offset":0})");
  // Through a value, keys sort and the 32-bit float shows its widened 64-bit form.
  EXPECT_EQ(write_compact(to_value(n)), R"({"count":0,"gain":0.10000000149011612,"offset":0,"precise":0.0,"small":0})");
  // JSON has no form for NaN or infinity, so both float widths write null, directly and through a
  // value.
  n.gain = NAN;
  n.precise = INFINITY;
  EXPECT_EQ(to_compact(n), R"({"small":0,"count":0,"gain":null,"precise":null,"offset":0})");
  EXPECT_EQ(write_compact(to_value(n)), R"({"count":0,"gain":null,"offset":0,"precise":null,"small":0})");
}

TEST(RecordWriters, FloatLayoutPerWidth) {
  Numbers n;
  // The first entry fixes the element type as a pair of float and const char*, which lets the
  // others be bare braces. The entries sit on both sides of each switch to exponent form: 1e12 and
  // 1e-6 are written out, 1e13 and 1e-7 are not.
  for (auto [f, text] : {std::pair{1e13f, "1e13"},
                         {1e12f, "1000000000000.0"},
                         {1e-6f, "0.000001"},
                         {1e-7f, "1e-7"},
                         {3.4028235e38f, "3.4028235e38"},
                         {-2.5f, "-2.5"}}) {
    n.gain = f;
    EXPECT_EQ(to_compact(n), std::string(R"({"small":0,"count":0,"gain":)") + text + R"(,"precise":0.0,"offset":0})");
  }
}

TEST(RecordWriters, IndentedRecord) {
  Media m;
  m.points = {{1, 2}};
  // Even short arrays of numbers put one element on each line, two spaces deeper than their
  // bracket, and the text ends without a line break.
  EXPECT_EQ(
      to_indented(m),
      "{\n  \"source\": \"image\",\n  \"fallback\": null,\n  \"color\": [\n    0,\n    0,\n    0,\n    255\n  ],\n"
      "  \"name\": \"\",\n  \"flag\": false,\n  \"points\": [\n    {\n      \"x\": 1.0,\n      \"y\": 2.0\n    }\n  "
      "]\n}");
}

TEST(RecordWriters, PoliciesAndUnionsRoundTrip) {
  Layer l;
  l.label = "x";
  l.locked = true;
  l.program = LinkedProgram(Curve{{1, 2}, 0.5f, true});
  // An absent maximum is written as null, not left out.
  l.range = ParamRange{1.0f, std::nullopt};
  const std::string text = to_compact(l);
  EXPECT_EQ(
      text,
      R"({"opacity":1.0,"label":"x","locked":true,"program":{"kind":"curve","points":[1.0,2.0],"speed":0.5,"loop":true},"range":{"min":1.0,"max":null}})");
  EXPECT_EQ(
      write_compact(to_value(l)),
      R"({"label":"x","locked":true,"opacity":1.0,"program":{"kind":"curve","loop":true,"points":[1.0,2.0],"speed":0.5},"range":{"max":null,"min":1.0}})");
  EXPECT_EQ(to_compact(*from_text<Layer>(text)), text);
  // The value holds its keys sorted, yet the text comes out in declaration order again, because
  // the record's writer sets the order and not the source it was read from.
  EXPECT_EQ(to_compact(*from_value<Layer>(to_value(l))), text);

  EXPECT_EQ(to_compact(ProductEvent(ExportDone{"gif", 3})),
            R"({"event_type":"export_done","properties":{"format":"gif","frames":3}})");
  // An event without a payload leaves out properties altogether, unlike the export event above.
  EXPECT_EQ(write_compact(to_value(ProductEvent(AppOpened{}))), R"({"event_type":"app_opened"})");
  // This union writes its bare alternative with no tag around it.
  EXPECT_EQ(to_compact(Amount(std::string("a"))), R"("a")");
  // The inner record's members are written straight into the outer object, without a key of their
  // own.
  EXPECT_EQ(to_compact(Item{"n", {false, "i"}}), R"({"name":"n","enabled":false,"id":"i"})");
  EXPECT_EQ(to_compact(std::vector<Source>{Source::Live, Source::Image}), R"(["live","image"])");
}

}  // namespace
}  // namespace qv::json::testing
