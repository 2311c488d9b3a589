// The strict text reader (syntax errors and their positions, number forms, keys, nesting) and
// the writers (float layout, escapes, indentation).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/content.hpp"
#include "json/text.hpp"
#include "json/text_reader.hpp"

namespace qv::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // displayed, with position
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, FailWithTextAndPosition) {
  auto r = parse(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().display(), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Text, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"[1,2]\n x", "trailing characters at line 2 column 2"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trUe", "expected ident at line 1 column 3"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        // Runs of blanks and long strings are stepped over in words: positions stay exact.
        SyntaxCase{"[1,\n" + std::string(21, ' ') + "\t x]", "expected value at line 2 column 24"},
        SyntaxCase{"[1" + std::string(17, ' ') + "]x", "trailing characters at line 1 column 21"},
        SyntaxCase{"\"abcdefghijklmnopq\x1f\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
        SyntaxCase{"\"abcdefgh\\nabcdefghijklmnopqrs", "EOF while parsing a string at line 1 column 30"},
        SyntaxCase{"0.0e", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"-0.00x", "trailing characters at line 1 column 6"},
        SyntaxCase{"1e10000000000", "number out of range at line 1 column 13"}));

TEST(Parse, NumbersKeepTheirWrittenForm) {
  auto kind = [](const char* t) { return parse(t)->kind(); };
  EXPECT_EQ(kind("5"), Value::Kind::U64);
  EXPECT_EQ(kind("-5"), Value::Kind::I64);
  EXPECT_EQ(kind("1.0"), Value::Kind::F64);
  EXPECT_EQ(kind("2e3"), Value::Kind::F64);
  EXPECT_EQ(kind("18446744073709551615"), Value::Kind::U64);
  EXPECT_EQ(kind("18446744073709551616"), Value::Kind::F64);
  EXPECT_EQ(kind("-9223372036854775808"), Value::Kind::I64);
  EXPECT_EQ(kind("-9223372036854775809"), Value::Kind::F64);
  auto neg_zero = parse("-0");
  ASSERT_TRUE(neg_zero->is_f64());
  EXPECT_TRUE(std::signbit(*neg_zero->as_f64()));
  EXPECT_EQ(*parse("2e3")->as_f64(), 2000.0);
  EXPECT_EQ(*parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(*parse("0.1")->as_f64(), 0.1);
  EXPECT_EQ(*parse("123456789012345678901234567890")->as_f64(), 1.2345678901234568e29);
  // Twenty integer digits that fit 64 bits leave no room for the fraction's.
  EXPECT_EQ(*parse("11068046444225730970.1")->as_f64(), 11068046444225730970.1);
  EXPECT_EQ(*parse("0.000123456789012345678901")->as_f64(), 0.000123456789012345678901);
}

// Long significands take the wide path or the library's conversion; both must agree with the
// correctly rounded value of the text.
TEST(Parse, FloatsRoundCorrectly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 15 + static_cast<int>(rng() % 5);
    std::string text = std::to_string(rng() % 9 + 1);
    for (int k = 1; k < digits; ++k) text += static_cast<char>('0' + rng() % 10);
    const int point = static_cast<int>(rng() % (digits - 1));
    text.insert(static_cast<std::size_t>(point + 1), ".");
    text += "e" + std::to_string(static_cast<int>(rng() % 41) - 20);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << text;
    ASSERT_EQ(*v->as_f64(), expected) << text;
  }
  // Halfway between two doubles (2^53 + 1), and a hair either side of it.
  EXPECT_EQ(*parse("9007199254740993")->as_u64(), 9007199254740993u);
  EXPECT_EQ(*parse("9007199254740993.0")->as_f64(), 9007199254740992.0);
  EXPECT_EQ(*parse("9007199254740993.00001")->as_f64(), 9007199254740994.0);
  EXPECT_EQ(*parse("9007199254740992.99999")->as_f64(), 9007199254740992.0);
  EXPECT_EQ(*parse("-142.85714285714286")->as_f64(), -142.85714285714286);
}

TEST(Parse, StringsDecodeEscapes) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(Parse, LaterDuplicateWinsAndKeysSortByBytes) {
  auto v = parse(R"({"b":1,"a":2,"B":3,"ab":4,"a":5})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_compact(*v), R"({"B":3,"a":5,"ab":4,"b":1})");
}

// Keys with escapes keep their own text while the strings after them are read, in objects of
// either sort (up to sixteen entries and more); bytes above 0x7f order after ASCII.
TEST(Parse, EscapedAndNonAsciiKeysKeepTheirBytesAndOrder) {
  auto keys_of = [](const Value& v) {
    std::vector<std::string> keys;
    for (const auto& [k, e] : *v.as_object()) keys.push_back(k);
    return keys;
  };
  const std::string text = R"({"\u00e9":1,"z":2,"a\u0000b":3,"a":4,"\u00e9":5,"k\"":{"\u0041":["\u0042"],"\n":0}})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(keys_of(*v), (std::vector<std::string>{"a", std::string("a\0b", 3), "k\"", "z", "\xc3\xa9"}));
  EXPECT_EQ(v->find("\xc3\xa9")->as_u64(), 5u);
  ASSERT_EQ(keys_of(*v->find("k\"")), (std::vector<std::string>{"\n", "A"}));
  EXPECT_EQ(*v->find("k\"")->find("A")->as_array()->at(0).as_string(), "B");
  // Buffered content keeps the text's order and every entry.
  TextReader r(text);
  Content c;
  ASSERT_TRUE(read_content(r, c));
  std::vector<std::string> in_text;
  for (const auto& [k, e] : *c.as_object()) in_text.push_back(k);
  EXPECT_EQ(in_text, (std::vector<std::string>{"\xc3\xa9", "z", std::string("a\0b", 3), "a", "\xc3\xa9", "k\""}));

  std::string many = "{";
  std::vector<std::string> sorted;
  for (int i = 19; i >= 0; --i) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", 0xe0 + i);
    many += std::string(i < 19 ? "," : "") + "\"" + escaped + "\":\"\\t\"";
    sorted.insert(sorted.begin(), std::string{'\xc3', static_cast<char>(0xa0 + i)});
  }
  sorted.insert(sorted.begin(), "z");
  auto big = parse(many + ",\"z\":0}");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(keys_of(*big), sorted);
}

TEST(Parse, NestingLimitIs127) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)).ok());
  auto r = parse(nested(128));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error().message, "recursion limit exceeded");
}

TEST(Parse, HostileInputFailsCleanly) {
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
  EXPECT_FALSE(parse(std::string(100'000, '{')).ok());
  EXPECT_FALSE(parse("\"" + std::string(100'000, '\\')).ok());
  EXPECT_FALSE(parse(std::string("[1,\0]", 5)).ok());
}

// Strings are scanned sixteen bytes at a time: whatever ends or interrupts a run, at whichever
// place in a block (the first, a later one, or the bytes too few for one), reads as it would a
// byte at a time.
TEST(Parse, StringRunsStopAtTheirFirstSpecialByteAnywhereInABlock) {
  const std::string control = "control character (\\u0000-\\u001F) found while parsing a string at line 1 column ";
  const std::string invalid = "invalid unicode code point at line 1 column ";
  const std::string after = "bcdefghijklmnop";
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'a');
    const auto text = [&](std::string_view mid) { return "\"" + before + std::string(mid) + after + "\""; };
    EXPECT_EQ(*parse(text("\\n"))->as_string(), before + "\n" + after) << at;
    EXPECT_EQ(*parse(text("\\u00e9\\\""))->as_string(), before + "\xc3\xa9\"" + after) << at;
    EXPECT_EQ(*parse(text("\xf0\x9f\x98\x80"))->as_string(), before + "\xf0\x9f\x98\x80" + after) << at;
    EXPECT_EQ(*parse("\"" + before + "\xc3\xa9\"")->as_string(), before + "\xc3\xa9") << at;
    // Past a non-ASCII byte the words no longer stop at high bytes, but still at the others.
    EXPECT_EQ(parse(text("\x1f")).error().display(), control + std::to_string(at + 2)) << at;
    EXPECT_EQ(parse(text("\xc3\xa9\x01")).error().display(), control + std::to_string(at + 4)) << at;
    EXPECT_EQ(*parse(text("\xc3\xa9\\t"))->as_string(), before + "\xc3\xa9\t" + after) << at;
    for (const char* bad : {"\xff", "\xc3", "\xc3\xa9\xa9", "\xe2\x82", "\xed\xa0\x80"})
      EXPECT_EQ(parse(text(bad)).error().display(), invalid + std::to_string(text(bad).size())) << at;
    const std::string open = "\"" + before + "\xc3\xa9" + after;
    EXPECT_EQ(parse(open).error().display(),
              "EOF while parsing a string at line 1 column " + std::to_string(open.size()));
  }
}

// Runs of spaces are skipped sixteen at a time; other blanks and the first other byte end them.
TEST(Parse, BlankRunsEndAtTheirFirstOtherByte) {
  for (std::size_t run = 0; run < 40; ++run) {
    const std::string sp(run, ' ');
    auto v = parse(sp + "[1," + sp + "\n" + sp + "\t" + sp + "\r" + sp + "2" + sp + "]" + sp);
    ASSERT_TRUE(v.ok()) << run;
    EXPECT_EQ(write_compact(*v), "[1,2]");
    EXPECT_EQ(parse("[1,\n" + sp + "\x0b]").error().display(),
              "expected value at line 2 column " + std::to_string(run + 1));
    EXPECT_EQ(parse("[1]" + sp + "x").error().display(),
              "trailing characters at line 1 column " + std::to_string(run + 4));
  }
}

// Fraction digits are taken a word (up to eight) at a time while they fit the significand: any
// count of them, after any integer part, with or without an exponent, rounds as the library's
// conversion does.
TEST(Parse, FractionsOfAnyLengthRoundCorrectly) {
  std::mt19937_64 rng(11);
  const auto digit = [&] { return static_cast<char>('0' + rng() % 10); };
  for (int i = 0; i < 50000; ++i) {
    std::string text = rng() % 2 ? "-" : "";
    if (rng() % 4 == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + rng() % 9);
      for (int k = static_cast<int>(rng() % 21); k > 0; --k) text += digit();
    }
    text += '.';
    if (rng() % 3 == 0) text += std::string(rng() % 12, '0');
    for (int k = 1 + static_cast<int>(rng() % 26); k > 0; --k) text += digit();
    if (rng() % 2) text += (rng() % 2 ? "e" : "E") + std::to_string(static_cast<int>(rng() % 61) - 30);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*v->as_f64()), std::bit_cast<std::uint64_t>(expected)) << text;
  }
  // The bytes just below and above the digits end a block of eight as they end one digit.
  for (std::size_t n = 6; n <= 10; ++n) {
    const std::string digits = "[0." + std::string(n, '7');
    for (const char* stop : {"/", ":"})
      EXPECT_EQ(parse(digits + stop).error().display(),
                "expected `,` or `]` at line 1 column " + std::to_string(digits.size() + 1));
    EXPECT_EQ(*parse(digits + "]")->as_array()->at(0).as_f64(), std::stod(digits.substr(1))) << n;
  }
}

// Out-of-order objects up to sixteen entries sort by insertion, larger ones otherwise: either
// way keys come out in byte order, each with its later entry. Keys are compared eight bytes at a
// time, so some share a long prefix and differ past it, in ASCII or above it.
TEST(Parse, ObjectsOfAnySizeSortWithTheLaterEntryOfARepeatedKey) {
  std::mt19937_64 rng(5);
  const char* const prefixes[] = {"", "", "longer_", "longer_k", "longer_key_sharing"};
  // As written in the text, and as read: raw and escaped bytes above ASCII.
  const std::pair<const char*, const char*> letters[] = {
      {"a", "a"}, {"b", "b"}, {"A", "A"}, {"\xc3\xa9", "\xc3\xa9"}, {"\\u00e8", "\xc3\xa8"}};
  for (int i = 0; i < 3000; ++i) {
    std::map<std::string, int> expected;
    std::string text = "{";
    for (int k = 0, n = static_cast<int>(rng() % 40); k < n; ++k) {
      std::string key = prefixes[rng() % 5], written = key;
      for (std::uint64_t c = 0, len = 1 + rng() % 3; c < len; ++c) {
        const auto& [in_text, read] = letters[rng() % 5];
        written += in_text;
        key += read;
      }
      text += (k ? ",\"" : "\"") + written + "\":" + std::to_string(k);
      expected[key] = k;
    }
    std::string want = "{";
    for (const auto& [key, n] : expected) want += (want.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(n);
    EXPECT_EQ(write_compact(*parse(text + "}")), want + "}") << text;
  }
}

TEST(Write, FloatsAtShortestRoundTripWithThresholds) {
  struct Case {
    double v;
    const char* text;
  };
  for (auto [v, text] :
       {Case{0.1, "0.1"}, Case{2.0, "2.0"}, Case{-0.0, "-0.0"}, Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
        Case{1.5e300, "1.5e300"}, Case{1e-5, "0.00001"}, Case{1e-7, "1e-7"}, Case{1.2345e-7, "1.2345e-7"},
        Case{123.456, "123.456"}, Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e308"}})
    EXPECT_EQ(write_compact(Value(v)), text) << v;
  EXPECT_EQ(write_compact(Value(std::nan(""))), "null");
  EXPECT_EQ(write_compact(Value(-INFINITY)), "null");
}

TEST(Write, StringEscapesExactly) {
  EXPECT_EQ(write_compact(Value("\"\\\b\f\n\r\t\x01\x1f/\xc3\xa9\x7f")), R"("\"\\\b\f\n\r\t\u0001\u001f/é)"
                                                                         "\x7f\"");
}

TEST(Write, IndentedLayout) {
  auto v = parse(R"({"a":[1,2],"b":{},"c":[],"d":{"e":null}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_indented(*v),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}");
  EXPECT_EQ(write_compact(*v), R"({"a":[1,2],"b":{},"c":[],"d":{"e":null}})");
}

TEST(Write, RoundTripsParsedText) {
  const char* text = R"({"a":[true,false,null,-3,18446744073709551615,0.5,"x\u0000"],"b":{"c":-1.25e-10}})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_compact(*v), text);
  EXPECT_EQ(*parse(write_indented(*v)), *v);
}

TEST(DescribeFound, NamesValuesAsMessagesDo) {
  EXPECT_EQ(describe_found(Value()), "null");
  EXPECT_EQ(describe_found(Value(true)), "boolean `true`");
  EXPECT_EQ(describe_found(Value(5)), "integer `5`");
  EXPECT_EQ(describe_found(Value(-3)), "integer `-3`");
  EXPECT_EQ(describe_found(Value(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_found(Value(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_found(Value(-0.0)), "floating point `-0.0`");
  EXPECT_EQ(describe_found(Value(1e20)), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_found(Value("a\"b\\\n\x01")), "string \"a\\\"b\\\\\\n\\u{1}\"");
  EXPECT_EQ(describe_found(Value(Value::Array{})), "sequence");
  EXPECT_EQ(describe_found(Value(Value::Object{})), "map");
}

}  // namespace
}  // namespace qv::json
