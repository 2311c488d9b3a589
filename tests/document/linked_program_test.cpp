// Linked live-audio programs and their generated keyframes, as rows of the record runner: every
// field required, unknown keys refused.
#include "document/linked_program.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"
#include "json/text_reader.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// Each row pairs an input and the contexts it runs in with either the text the program writes back
// or the exact error. A program reads as an object, or as an array whose first element is the tag
// and whose rest fill the variant's fields in declared order. Lengths count only what follows the
// tag: `["drift",0.5]` is "invalid length 1" and `["drift",0.5,2,3]` is "invalid length 3".
TEST(LinkedProgram, Variants) {
  // Both the object and the array form must write this text. Numbers come back as doubles, so an
  // input duration of 4 is written as 4.0.
  const std::string drift = R"({"kind":"drift","delta":0.25,"durationSeconds":4.0})";
  // An unknown key is reported before a missing field: the curve row with `speed` also lacks
  // `durationSeconds`, yet only `speed` is named. The `Delta` row expects one message in every
  // context, so even a read from text adds no line and column there. Changing the order of these
  // checks changes the messages.
  run_rows<LinkedProgram>({
      reads(R"({"kind":"drift","delta":0.25,"durationSeconds":4})", AllContexts, drift),
      reads(R"(["drift",0.25,4])", AllContexts, drift),
      // Nothing is judged: a zero or negative duration and an empty curve read.
      reads(R"({"durationSeconds":-1,"kind":"cycle","delta":0})", AllContexts,
            R"({"kind":"cycle","delta":0.0,"durationSeconds":-1.0})"),
      reads(R"({"kind":"curve","durationSeconds":2,"loop":true,"keyframes":[]})", AllContexts,
            R"({"kind":"curve","durationSeconds":2.0,"loop":true,"keyframes":[]})"),
      reads(
          R"({"kind":"curve","durationSeconds":1,"loop":false,"keyframes":[[0,1,"step"],{"easing":{"ease-in":null},"value":-2,"time":0.5}]})",
          AllContexts,
          R"({"kind":"curve","durationSeconds":1.0,"loop":false,"keyframes":[{"time":0.0,"value":1.0,"easing":"step"},)"
          R"({"time":0.5,"value":-2.0,"easing":"ease-in"}]})"),
      fails(R"({"kind":"cycle","delta":1})", FromTree, "missing field `durationSeconds`"),
      fails(R"({"kind":"drift","delta":1,"durationSeconds":2,"speed":3})", FromTree,
            "unknown field `speed`, expected `delta` or `durationSeconds`"),
      // The first unknown key in the buffered order: capitals sort first.
      fails(R"({"kind":"drift","Delta":1,"bogus":2})", AllContexts,
            "unknown field `Delta`, expected `delta` or `durationSeconds`"),
      fails(R"({"kind":"curve","durationSeconds":1,"keyframes":[]})", FromTree, "missing field `loop`"),
      fails(R"({"kind":"curve","durationSeconds":1,"loop":1,"keyframes":[]})", FromTree,
            "invalid type: integer `1`, expected a boolean"),
      fails(R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":null})", FromTree,
            "invalid type: null, expected a sequence"),
      fails(
          R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[{"time":0,"value":1,"easing":"linear","id":"k"}]})",
          FromTree, "unknown field `id`, expected one of `time`, `value`, `easing`"),
      fails(R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[[0,1]]})", FromTree,
            "invalid length 2, expected struct GeneratedKeyframe with 3 elements"),
      fails(R"({"kind":"curve","durationSeconds":1,"loop":true,"keyframes":[[0,1,"bounce"]]})", FromTree,
            "unknown variant `bounce`, expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, `step`, "
            "`custom`"),
      fails(R"({"kind":"curve","loop":true,"keyframes":[],"speed":1})", FromTree,
            "unknown field `speed`, expected one of `durationSeconds`, `loop`, `keyframes`"),
      fails(R"(["drift",0.5])", FromTree,
            "invalid length 1, expected struct variant LinkedProgram::Drift with 2 elements"),
      fails(R"(["drift",0.5,2,3])", FromTree, "invalid length 3, expected 2 elements in sequence"),
      fails(R"(["curve",1,true,[],4])", FromTree, "invalid length 4, expected 3 elements in sequence"),
      fails(R"({"kind":"drift","delta":1,"durationSeconds":"2"})", FromTree,
            "invalid type: string \"2\", expected f64"),
      fails(R"({"kind":"spiral"})", FromTree, "unknown variant `spiral`, expected one of `drift`, `cycle`, `curve`"),
      fails(R"({"kind":3})", FromTree, "invalid type: integer `3`, expected variant identifier"),
      fails("[]", FromTree, "missing field `kind`"),
      fails("true", FromTree, "invalid type: boolean `true`, expected internally tagged enum LinkedProgram"),
  });
}

// The variant readers take what the program's reader set aside, without the tag.
TEST(LinkedProgram, VariantReaders) {
  // Buffers the text as content, the input the variant readers take. The check is an EXPECT
  // because the fatal ASSERT macros can't be used in a function that returns a value; after a
  // failure the test goes on with whatever `c` holds.
  auto content = [](const std::string& text) {
    json::TextReader r(text);
    json::Content c;
    EXPECT_TRUE(json::read_content(r, c)) << text;
    return c;
  };
  // The object has no `kind`, and the reader neither asks for it nor reports it as missing.
  EXPECT_EQ(linked_program_drift_from_content(content(R"({"delta":2,"durationSeconds":1})"))->delta, 2.0);
  // Positions start at `delta` here, so the single element fills it and the length error counts 1
  // of 2.
  EXPECT_EQ(linked_program_cycle_from_content(content("[1]")).error().display(),
            "invalid length 1, expected struct variant LinkedProgram::Cycle with 2 elements");
  // The error names the variant itself, which tells this refusal apart from a null `keyframes`
  // list, where a sequence is expected.
  EXPECT_EQ(linked_program_curve_from_content(content("null")).error().display(),
            "invalid type: null, expected struct variant LinkedProgram::Curve");
  EXPECT_EQ(linked_program_curve_from_content(content(R"({"durationSeconds":1,"loop":true,"keyframes":[]})"))->loop,
            true);
  // This goes through the whole program's reader, so the array does start with the tag. The result
  // is a std::variant, and the tag alone decides the alternative: drift has the same two fields
  // and would fit the same numbers.
  EXPECT_TRUE(std::holds_alternative<Cycle>(*linked_program_from_value(*json::parse(R"(["cycle",1,2])"))));
}

TEST(LinkedProgram, TagsAndGeneratedKeyframes) {
  // The index is the zero-based place in the order the error messages list: drift 0, cycle 1,
  // curve 2.
  EXPECT_EQ(*identify_linked_program_kind(json::Value("curve")), 2u);
  // Tags match by exact case, so a capital letter makes a known kind unknown.
  EXPECT_EQ(identify_linked_program_kind(json::Value("Drift")).error().display(),
            "unknown variant `Drift`, expected one of `drift`, `cycle`, `curve`");
  // A number is not taken as an index, although 1 would be the place of `cycle`.
  EXPECT_EQ(identify_linked_program_kind(json::Value(1)).error().display(),
            "invalid type: integer `1`, expected variant identifier");

  auto content = [](const std::string& text) {
    json::TextReader r(text);
    json::Content c;
    EXPECT_TRUE(json::read_content(r, c)) << text;
    return c;
  };
  // One list may mix both keyframe forms. The array form is positional: `[0,1,"linear"]` is time
  // 0, value 1, easing linear.
  auto keyframes =
      generated_keyframes_from_value(content(R"([[0,1,"linear"],{"time":2,"value":-1,"easing":"custom"}])"));
  // Fatal, because the next check dereferences the result.
  ASSERT_TRUE(keyframes.ok()) << keyframes.error().display();
  EXPECT_EQ(json::to_compact(*keyframes),
            R"([{"time":0.0,"value":1.0,"easing":"linear"},{"time":2.0,"value":-1.0,"easing":"custom"}])");
  // Null is refused and does not stand for an empty list.
  EXPECT_EQ(generated_keyframes_from_value(content("null")).error().display(),
            "invalid type: null, expected a sequence");
  // Numbers in quotes are not converted, and one bad keyframe fails the whole list.
  EXPECT_EQ(generated_keyframes_from_value(content(R"([{"time":0,"value":"1","easing":"step"}])")).error().display(),
            R"(invalid type: string "1", expected f64)");
}

}  // namespace
}  // namespace qv::document
