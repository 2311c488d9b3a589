// The value tree (number forms of built values, typed access), and primitives, containers, maps
// keyed by numbers and the lenient readers read from values and text.
#include <gtest/gtest.h>

#include <limits>

#include "json/content.hpp"
#include "json/from_value.hpp"
#include "json/lenient.hpp"
#include "json/text.hpp"
#include "largest_allocation.hpp"
#include "small_stack.hpp"

namespace qv::json {
namespace {

TEST(Value, BuiltIntegersTakeTheParsedForm) {
  EXPECT_EQ(Value(5), *parse("5"));
  // A non-negative integer takes the unsigned kind even when built from a signed type. Without
  // that, a built 5 and a parsed 5 would differ in kind and compare unequal.
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Value::Kind::U64);
  EXPECT_EQ(Value(-5), *parse("-5"));
  EXPECT_EQ(Value(5u).kind(), Value::Kind::U64);
  // The number form is part of equality: the integer 5 and the float 5.0 are different values.
  EXPECT_NE(Value(5), Value(5.0));
  EXPECT_EQ(*Value(std::numeric_limits<std::uint64_t>::max()).as_u64(), std::numeric_limits<std::uint64_t>::max());
}

TEST(Value, TypedAccessAndFind) {
  Value v = *parse(R"({"a":[1,-2,3.5],"b":"x","c":true})");
  // Guards the dereference on the next line.
  ASSERT_NE(v.find("a"), nullptr);
  const auto& a = *v.find("a")->as_array();
  EXPECT_EQ(a[0].as_u64(), 1u);
  // The typed getters convert only when the number fits: -2 has no unsigned form and 3.5 no
  // integer form, so both answer nullopt instead of wrapping or truncating, while the unsigned 1
  // still reads as signed.
  EXPECT_EQ(a[1].as_u64(), std::nullopt);
  EXPECT_EQ(a[1].as_i64(), -2);
  EXPECT_EQ(a[0].as_i64(), 1);
  EXPECT_EQ(a[2].as_f64(), 3.5);
  EXPECT_EQ(a[2].as_i64(), std::nullopt);
  EXPECT_EQ(*v.find("b")->as_string(), "x");
  EXPECT_EQ(v.find("c")->as_bool(), true);
  EXPECT_EQ(v.find("missing"), nullptr);
  // A lookup on something other than an object answers nullptr, just like a missing key, so a
  // caller need not check the kind first.
  EXPECT_EQ(Value(3).find("a"), nullptr);
  (*v.as_object())["d"] = Value::Array{Value(), Value("y")};
  EXPECT_EQ(write_compact(v), R"({"a":[1,-2,3.5],"b":"x","c":true,"d":[null,"y"]})");
}

// Keys in byte order whatever order they arrive in, each once: the later entry of a text and
// of buffered content wins, the first of a list written in code (as a std::map's would).
TEST(Value, ObjectsKeepKeysInByteOrderOnce) {
  const Value parsed = *parse(R"({"b":1,"\u00e9":2,"a":3,"B":4,"b":5,"a":[6]})");
  EXPECT_EQ(write_compact(parsed), "{\"B\":4,\"a\":[6],\"b\":5,\"\u00e9\":2}");
  EXPECT_EQ(write_compact(content_to_value(to_content(parsed))), write_compact(parsed));
  Value::Object o{{"z", 1}, {"m", 2}, {"z", 3}};
  EXPECT_EQ(write_compact(Value(o)), R"({"m":2,"z":1})");
  // On a key already present, emplace changes nothing and answers false, so m stays 2 in the text
  // checked below.
  EXPECT_FALSE(o.emplace("m", 9).second);
  EXPECT_TRUE(o.insert_or_assign("a", 0).second);
  o["q"] = Value("x");
  EXPECT_EQ(o.erase("z"), 1u);
  EXPECT_EQ(o.erase("z"), 0u);
  EXPECT_EQ(write_compact(Value(o)), R"({"a":0,"m":2,"q":"x"})");
  EXPECT_TRUE(o.contains("q"));
  EXPECT_EQ(o.find("r"), o.end());
}

// `depth` arrays (or objects under the key "a") around the number 1, built in code.
Value nested(std::size_t depth, bool objects = false, int leaf = 1) {
  Value v(leaf);
  // Builds from the inside out: each pass moves the tree so far into a new one-element container,
  // so a depth of 0 returns the bare leaf. Copying instead of moving would make the work grow with
  // the square of the depth.
  for (std::size_t i = 0; i < depth; ++i) {
    if (objects) {
      Value::Object o;
      o.emplace("a", std::move(v));
      v = Value(std::move(o));
    } else {
      // Filled by push_back because a braced list would copy its element: the members of an
      // initializer list are const and cannot be moved from.
      Value::Array a;
      a.push_back(std::move(v));
      v = Value(std::move(a));
    }
  }
  return v;
}

using testing::on_small_stack;

TEST(Value, DeepTreesCopyCompareWriteAndDestroyWithoutRecursion) {
  on_small_stack([] {
    // Deep enough that one call per level would show: even 100 bytes of stack per call would need
    // 10 MB.
    constexpr std::size_t depth = 100000;
    for (bool objects : {false, true}) {
      SCOPED_TRACE(objects ? "objects" : "arrays");
      std::string open, close;
      for (std::size_t i = 0; i < depth; ++i) open += objects ? R"({"a":)" : "[";
      close.assign(depth, objects ? '}' : ']');
      Value v = nested(depth, objects);
      EXPECT_EQ(write_compact(v), open + "1" + close);
      // The limit is inclusive and counts containers, not the leaf: 100000 arrays around a 1 nest
      // within 100000 but not within 99999.
      EXPECT_TRUE(v.nests_within(depth));
      EXPECT_FALSE(v.nests_within(depth - 1));
      Value copy = v;
      EXPECT_EQ(copy, v);
      EXPECT_NE(nested(depth, objects, 2), v);  // differs only at the bottom
      // Drops the whole copied tree at this point, so destruction is exercised on the small stack
      // and the next line can show that v shares nothing with it.
      copy = Value();
      EXPECT_EQ(write_compact(v), open + "1" + close);  // the original outlives its copy
    }
    // Indented text grows with the square of the depth; the walk is the compact writer's.
    constexpr std::size_t deep = 1000;
    std::string expected;
    // Level i is followed by a line break and 2*i spaces. At 1000 levels these opening indents add
    // up to 1,001,000 spaces; at 100000 they would take about 10 GB.
    for (std::size_t i = 1; i <= deep; ++i) expected += "[\n" + std::string(2 * i, ' ');
    expected += "1";
    // The decrement sits in the condition, so the body sees 999 down to 0 without the unsigned
    // counter wrapping inside it, and the outermost bracket gets no indent.
    for (std::size_t i = deep; i-- > 0;) expected += "\n" + std::string(2 * i, ' ') + "]";
    EXPECT_EQ(write_indented(nested(deep)), expected);
  });
}

TEST(Value, CopiesAndComparesWholeTrees) {
  const Value v = *parse(R"({"a":[1,-2,{"b":[[],{}]}],"c":"x","d":{"e":null,"f":[true,2.5]}})");
  const Value copy = v;
  EXPECT_EQ(write_compact(copy), write_compact(v));
  EXPECT_EQ(copy, v);
  // Three ways to differ below the top level: an extra element, a renamed key with the same value,
  // and 1 against 1.0.
  EXPECT_NE(*parse(R"({"a":[1,-2,{"b":[[],{}]}],"c":"x","d":{"e":null,"f":[true,2.5,1]}})"), v);
  EXPECT_NE(*parse(R"({"a":[1,-2,{"b":[[],{}]}],"c":"x","d":{"g":null,"f":[true,2.5]}})"), v);
  EXPECT_NE(*parse(R"([[1]])"), *parse(R"([[1.0]])"));
}

TEST(FromValue, NestingLimitIsTheTextReaders) {
  // 127 levels pass and 128 fail, for arrays and objects alike.
  EXPECT_TRUE(from_value<Value>(nested(127)).ok());
  EXPECT_EQ(from_value<Value>(nested(128)).error().display(), "recursion limit exceeded");
  EXPECT_EQ(from_value<Value>(nested(128, true)).error().display(), "recursion limit exceeded");
  // The typed vector spends a level of the same budget: its own array is one of the 127, which
  // leaves 126 for the values inside it.
  EXPECT_TRUE(from_value<std::vector<Value>>(nested(127)).ok());
  EXPECT_EQ(from_value<std::vector<Value>>(nested(128)).error().display(), "recursion limit exceeded");
  // As in text, only the levels a reader enters count: a wrong type is named at once.
  EXPECT_EQ(from_value<std::uint8_t>(nested(128)).error().display(), "invalid type: sequence, expected u8");
  on_small_stack(
      [] { EXPECT_EQ(from_value<std::vector<Value>>(nested(100000)).error().display(), "recursion limit exceeded"); });
}

TEST(FromValue, PrimitivesAndContainers) {
  EXPECT_EQ(*from_value<std::uint8_t>(Value(255)), 255);
  // An integer outside the target's range is an invalid value, while a number of the wrong form,
  // such as 1.5 for u16 below, is an invalid type.
  EXPECT_EQ(from_value<std::uint8_t>(Value(256)).error().message, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(from_value<std::int8_t>(Value(-129)).error().message, "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(*from_value<std::int64_t>(Value(std::numeric_limits<std::int64_t>::min())),
            std::numeric_limits<std::int64_t>::min());
  // One more than the largest i64. It still fits the tree's unsigned form, so parsing succeeds and
  // the typed reader is what refuses it.
  EXPECT_EQ(from_value<std::int64_t>(*parse("9223372036854775808")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(from_value<std::uint16_t>(Value(1.5)).error().message, "invalid type: floating point `1.5`, expected u16");
  EXPECT_EQ(*from_value<double>(Value(-3)), -3.0);
  EXPECT_EQ(from_value<bool>(Value(1)).error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(*from_value<std::optional<std::string>>(Value()), std::nullopt);
  EXPECT_EQ(*from_value<std::vector<float>>(*parse("[1,2.5]")), (std::vector<float>{1, 2.5f}));
  EXPECT_EQ(from_value<std::vector<float>>(*parse("[1,\"a\"]")).error().message,
            "invalid type: string \"a\", expected f32");
  EXPECT_EQ(*from_value<Value>(*parse("[1]")), *parse("[1]"));
  EXPECT_EQ((*from_value<std::map<std::string, int, std::less<>>>(*parse(R"({"b":2,"a":1})"))).begin()->second, 1);
}

// A long array is not a promise of its elements: a reader takes room as elements read, so a
// first bad element fails before much is held, however long the array and wide the element.
TEST(FromValue, SequencesHoldOnlyWhatTheyRead) {
  using Wide = std::array<double, 64>;
  // The parentheses select the count constructor; braces would make an array of two elements.
  const Value zeros(Value::Array(100'000, Value(0)));
  // Buffered before any probe exists, so the copy's own memory is not measured.
  const Content buffered = to_content(zeros);
  const std::string expected = "invalid type: integer `0`, expected an array of length 64";
  std::vector<Wide> out;
  {
    testing::LargestAllocation probe;
    EXPECT_EQ(from_value<std::vector<Wide>>(zeros).error().message, expected);
    // Each Wide is 512 bytes, so reserving for all 100000 elements up front would take 51.2 MB,
    // far over this 1 MiB bound.
    EXPECT_LT(probe.bytes(), std::size_t(1) << 20);
  }
  {
    testing::LargestAllocation probe;
    EXPECT_EQ(Codec<std::vector<Wide>>::read(buffered, out, Ctx::Buffered).error().message, expected);
    EXPECT_LT(probe.bytes(), std::size_t(1) << 20);
  }
  // The room taken for a sequence that reads whole still grows to its length.
  const Value ones(Value::Array(100'000, Value(1)));
  auto read = from_value<std::vector<std::uint8_t>>(ones);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, std::vector<std::uint8_t>(100'000, 1));
}

using ByChannel = std::map<std::uint32_t, std::string>;

TEST(FromText, MapsKeyedByNumbers) {
  // The map orders its keys as numbers, so 7 comes before 10, and the later entry for 7 wins.
  EXPECT_EQ(to_compact(*from_text<ByChannel>(R"({"7":"a","10":"b","7":"c"})")), R"({"7":"c","10":"b"})");
  // In a value the keys are strings in byte order, so "10" comes before "7".
  EXPECT_EQ(write_compact(to_value(*from_value<ByChannel>(*parse(R"({"10":"b","7":"a"})")))), R"({"10":"b","7":"a"})");
  EXPECT_EQ(from_text<ByChannel>(R"({"x":"a"})").error().display(),
            "invalid value: expected key to be a number in quotes at line 1 column 2");
  // The digits are read first and the closing quote is then expected, so the error points at the x
  // in column 4. From a value, the whole key is judged at once and no position is given.
  EXPECT_EQ(from_text<ByChannel>(R"({"7x":"a"})").error().display(), "expected `\"` at line 1 column 4");
  EXPECT_EQ(from_text<ByChannel>(R"({"-1":"a"})").error().display(),
            "invalid value: integer `-1`, expected u32 at line 1 column 4");
  EXPECT_EQ(from_value<ByChannel>(*parse(R"({"x":"a"})")).error().display(),
            "invalid value: expected key to be a number in quotes");
  EXPECT_EQ(from_value<ByChannel>(*parse(R"({"7 ":"a"})")).error().display(),
            "invalid value: expected key to be a number in quotes");
}

TEST(Lenient, NamedReaders) {
  // Out-of-range numbers saturate instead of failing: 300 becomes 255, -4 becomes 0 and 1e30
  // becomes the largest u64. A half rounds up, so 0.5 gives 1.
  EXPECT_EQ(*deserialize_clamped_u8(Value(300)), 255);
  EXPECT_EQ(*deserialize_rounded_u8(Value(-4)), 0);
  EXPECT_EQ(*deserialize_rounded_u32(Value(0.5)), 1u);
  EXPECT_EQ(*deserialize_rounded_u64(Value(1e30)), 18446744073709551615ull);
  EXPECT_EQ(*deserialize_optional_rounded_u32(Value()), std::nullopt);
  // The two optional readers word their refusals differently; only the second mentions null.
  EXPECT_EQ(deserialize_optional_rounded_u32(Value("x")).error().message, "expected numeric value");
  EXPECT_EQ(deserialize_rounded_optional_u64(Value(true)).error().message, "expected numeric value or null");
}

}  // namespace
}  // namespace qv::json
