// The record conventions' examples and worked cases, as rows of the runner, in each of the
// three contexts where they differ (parsed value, text, buffered content).
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "record_runner.hpp"
#include "small_stack.hpp"

namespace qv::json::testing {
namespace {

// Both bounds are written even when they are absent, as nulls and not as missing keys, so a
// document that names no bound at all still comes back with two entries.
const std::string range_none = R"({"min":null,"max":null})";

// An object may leave out either bound, but an array has to give both: `{}` reads as two nulls
// while `[]` fails with length 0. A null element counts as given, so `[null, 3]` is long enough
// and `[null]` falls one short. The record is closed, so the misspelt `mx` is an error and is not
// skipped.
TEST(Records, ParamRange) {
  // Text errors end in a position, tree errors do not. The column is the last character read or
  // the one that does not fit: in `{"min":1,"mx":2}` the key `mx` closes at column 13, and in
  // `{"min" 1}` the `1` stands at column 8 where a colon was due. Text does not know an array's
  // length in advance, so the surplus element of `[1, 2, 3]` shows up at column 8 as trailing
  // characters with no length named. In `[1, 2,]` a bracket follows the comma, which makes it a
  // trailing comma at column 7.
  run_rows<ParamRange>({
      reads("{}", AllContexts, range_none),
      reads(R"({"max":2,"min":1})", AllContexts, R"({"min":1.0,"max":2.0})"),
      reads(R"({"min":null})", AllContexts, range_none),
      reads("[null, 3]", AllContexts, R"({"min":null,"max":3.0})"),
      fails("[]", FromTree, "invalid length 0, expected struct ParamRange with 2 elements"),
      fails("[]", FromText, "invalid length 0, expected struct ParamRange with 2 elements at line 1 column 2"),
      fails("[null]", FromTree, "invalid length 1, expected struct ParamRange with 2 elements"),
      fails("[null]", FromText, "invalid length 1, expected struct ParamRange with 2 elements at line 1 column 6"),
      fails("[1, 2, 3]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails("[1, 2, 3]", FromText, "trailing characters at line 1 column 8"),
      fails("[1, 2, 3]", FromBuffered, "invalid length 3, expected 2 elements in sequence"),
      fails("[1, 2,]", FromText, "trailing comma at line 1 column 7"),
      fails(R"({"min":1,"mx":2})", FromTree, "unknown field `mx`, expected `min` or `max`"),
      fails(R"({"min":1,"mx":2})", FromText, "unknown field `mx`, expected `min` or `max` at line 1 column 13"),
      // The same key twice: the value keeps the later entry; text and buffered content refuse it.
      reads(R"({"min":1,"min":2})", FromValue, R"({"min":2.0,"max":null})"),
      fails(R"({"min":1,"min":2})", FromText, "duplicate field `min` at line 1 column 14"),
      fails(R"({"min":1,"min":2})", FromBuffered, "duplicate field `min`"),
      // Two faulty entries: the value reports the key that sorts first, text the first written.
      fails(R"({"min":true,"max":"a"})", FromValue, "invalid type: string \"a\", expected f32"),
      fails(R"({"min":true,"max":"a"})", FromText, "invalid type: boolean `true`, expected f32 at line 1 column 11"),
      fails(R"({"min":true,"max":"a"})", FromBuffered, "invalid type: boolean `true`, expected f32"),
      // A closed record with two unknown keys reports the first one met.
      fails(R"({"zz":1,"aa":2})", FromValue, "unknown field `aa`, expected `min` or `max`"),
      fails(R"({"zz":1,"aa":2})", FromBuffered, "unknown field `zz`, expected `min` or `max`"),
      fails(R"("abc")", FromTree, "invalid type: string \"abc\", expected struct ParamRange"),
      fails(R"("abc")", FromText, "invalid type: string \"abc\", expected struct ParamRange at line 1 column 5"),
      fails("null", FromTree, "invalid type: null, expected struct ParamRange"),
      fails("", FromText, "EOF while parsing a value at line 1 column 0"),
      fails(R"({"min":1)", FromText, "EOF while parsing an object at line 1 column 8"),
      fails(R"({"min" 1})", FromText, "expected `:` at line 1 column 8"),
  });
}

// `gain` is 1.0 and the others are zero: a key left out takes the record's own starting value, not
// the zero of its type. The floats keep a `.0` when written and the integers have none.
const std::string numbers_default = R"({"small":0,"count":0,"gain":1.0,"precise":0.0,"offset":0})";

// Strict fields do not round or clamp. An integer may fill a float field, so `"precise":7` gives
// 7.0, but a float is refused by an integer field even when it is whole, as 5.0 is. Integers
// outside the range fail: 256 for u8, -1 for u32, 2147483648 for i32. `-0` is refused by u32 as a
// float, because it is parsed as -0.0 and so has the wrong type, not a wrong value.
TEST(Records, StrictNumbers) {
  // Each field has a default, so `[]` is accepted here although ParamRange refuses it. Keys match
  // by case: `Gain` is unknown, is skipped like the nested value beside it, and leaves `gain` at
  // 1.0. Values for an f32 are rounded to it: 16777217 is one above 2^24 and becomes 16777216.0.
  // 1e40 is beyond the type's range and is read without an error but written as null, yet a null
  // for `gain` is refused on reading.
  run_rows<Numbers>({
      reads("{}", AllContexts, numbers_default),
      reads("[]", AllContexts, numbers_default),
      fails("{} x", FromText, "trailing characters at line 1 column 4"),
      reads(R"({"Gain":5,"unknown":{"deep":[1,{"x":null}]},"count":3})", AllContexts,
            R"({"small":0,"count":3,"gain":1.0,"precise":0.0,"offset":0})"),
      fails(R"({"small":256})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"small":256})", FromText, "invalid value: integer `256`, expected u8 at line 1 column 12"),
      fails(R"({"small":2.0})", FromTree, "invalid type: floating point `2.0`, expected u8"),
      fails(R"({"count":1.0})", FromTree, "invalid type: floating point `1.0`, expected u32"),
      fails(R"({"count":1.0})", FromText, "invalid type: floating point `1.0`, expected u32 at line 1 column 12"),
      fails(R"({"count":5.0})", AllContexts & ~FromText, "invalid type: floating point `5.0`, expected u32"),
      fails(R"({"count":-0})", FromTree, "invalid type: floating point `-0.0`, expected u32"),
      fails(R"({"count":-1})", FromTree, "invalid value: integer `-1`, expected u32"),
      fails(R"({"count":-1})", FromText, "invalid value: integer `-1`, expected u32 at line 1 column 11"),
      fails(R"({"count":true})", FromTree, "invalid type: boolean `true`, expected u32"),
      fails(R"({"offset":2147483648})", FromTree, "invalid value: integer `2147483648`, expected i32"),
      reads(R"({"offset":-5,"precise":7})", AllContexts,
            R"({"small":0,"count":0,"gain":1.0,"precise":7.0,"offset":-5})"),
      reads(R"({"gain":2})", AllContexts, R"({"small":0,"count":0,"gain":2.0,"precise":0.0,"offset":0})"),
      reads(R"({"gain":0.1})", AllContexts, R"({"small":0,"count":0,"gain":0.1,"precise":0.0,"offset":0})"),
      reads(R"({"gain":16777217})", AllContexts, R"({"small":0,"count":0,"gain":16777216.0,"precise":0.0,"offset":0})"),
      reads(R"({"gain":1e40})", AllContexts, R"({"small":0,"count":0,"gain":null,"precise":0.0,"offset":0})"),
      reads(R"({"gain":-1e39})", AllContexts, R"({"small":0,"count":0,"gain":null,"precise":0.0,"offset":0})"),
      fails(R"({"gain":"2"})", FromTree, "invalid type: string \"2\", expected f32"),
      fails(R"({"gain":"2"})", FromText, "invalid type: string \"2\", expected f32 at line 1 column 11"),
      fails(R"({"gain":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"gain":null})", FromText, "invalid type: null, expected f32 at line 1 column 12"),
      fails(R"({"precise":[]})", FromTree, "invalid type: sequence, expected f64"),
      reads("[1,2,3.5,4,5]", AllContexts, R"({"small":1,"count":2,"gain":3.5,"precise":4.0,"offset":5})"),
      fails("[1,2,3.5,4,5,6]", FromValue, "invalid length 6, expected fewer elements in array"),
      fails("[1,2,3.5,4,5,6]", FromText, "trailing characters at line 1 column 14"),
      fails("[1,2,3.5,4,5,6]", FromBuffered, "invalid length 6, expected 5 elements in sequence"),
      // A faulty element inside the record's length is reported before the surplus.
      fails("[300,2,3,4,5,6]", FromTree, "invalid value: integer `300`, expected u8"),
  });
}

// The length in these messages is the index of the first field that cannot be filled, not the
// array's own length. `a`, `b` and `c` have defaults and `needed`, at index 3, has none, so `[]`
// and `[1]` both report 3. Only for `[1, 2, 3]` do the two numbers agree.
TEST(Records, ShortArraysCountTheFirstRequiredField) {
  // In an object the same gap is reported by the field's name, and only once the closing brace
  // shows that the key will not come: column 2 for `{}`. Array elements fill the fields in the
  // order of the record's table, so `[1,2,3,4]` puts 4 into `needed`; reordering the table would
  // change what existing arrays mean.
  run_rows<Layered>({
      fails("{}", FromTree, "missing field `needed`"),
      fails("{}", FromText, "missing field `needed` at line 1 column 2"),
      fails("[]", FromTree, "invalid length 3, expected struct Layered with 4 elements"),
      fails("[1]", FromTree, "invalid length 3, expected struct Layered with 4 elements"),
      fails("[1, 2, 3]", FromText, "invalid length 3, expected struct Layered with 4 elements at line 1 column 9"),
      reads("[1,2,3,4]", AllContexts, R"({"a":1.0,"b":2.0,"c":3.0,"needed":4.0})"),
      reads(R"({"needed":4})", AllContexts, R"({"a":0.0,"b":0.0,"c":0.0,"needed":4.0})"),
  });
}

// The plain numbers start at 0 and the two optional ones at null, so a number clamped to 0 can be
// told apart from one that was not given only in the optional fields.
const std::string lenient_default = R"({"level":0,"count":0,"big":0,"maybe":null,"maybeBig":null})";

// `v` goes in without quotes, as the JSON number expected for `level`. The other fields stay at
// their defaults, so a row also shows that nothing else was touched.
std::string lenient_level(const char* v) {
  // The first piece has to be a std::string, since `+` cannot join two character pointers. `v`
  // must not be null.
  return std::string(R"({"level":)") + v + R"(,"count":0,"big":0,"maybe":null,"maybeBig":null})";
}
// Counterpart of `lenient_level` with `level` held at 0 and the number placed under `count`, for
// the rows that test the 32-bit limits.
std::string lenient_count(const char* v) {
  return std::string(R"({"level":0,"count":)") + v + R"(,"big":0,"maybe":null,"maybeBig":null})";
}

// Lenient fields take a number of either kind, round it to the nearest whole one and hold it
// inside the type's range. Halves go up and not to the even neighbour: 2.5 gives 3 and 6.5 gives
// 7. For `level`, 254.49 gives 254, 254.5 gives 255, and 300 is held at 255. Negative numbers end
// at 0 however they round, as -0.5 and -1.7 do. The limit has to be applied before the cast,
// because converting a float that does not fit into an integer is undefined in C++.
TEST(Records, LenientNumbers) {
  // Only numbers get this treatment: the string `"12"`, a list and, for a field that is not
  // optional, null are refused with a message that does not say what was found. The text position
  // also differs from a strict field's. In `{"level":"12"}` the string ends at column 13 but the
  // error stands at 14, the closing brace, because it gets its position only when the object
  // around it ends. 1e30 is held at 18446744073709551615, the largest u64. `maybe` and `maybeBig`
  // both accept null but word their refusals differently.
  run_rows<Lenients>({
      reads("{}", AllContexts, lenient_default),
      reads(R"({"level":300})", AllContexts, lenient_level("255")),
      reads(R"({"level":-4})", AllContexts, lenient_level("0")),
      reads(R"({"level":127.5})", AllContexts, lenient_level("128")),
      reads(R"({"level":254.49})", AllContexts, lenient_level("254")),
      reads(R"({"level":254.5})", AllContexts, lenient_level("255")),
      reads(R"({"level":1e9})", AllContexts, lenient_level("255")),
      reads(R"({"level":2.0})", AllContexts, lenient_level("2")),
      fails(R"({"level":"12"})", FromTree, "expected numeric value"),
      fails(R"({"level":"12"})", FromText, "expected numeric value at line 1 column 14"),
      fails(R"({"level":null})", FromTree, "expected numeric value"),
      reads(R"({"count":4294967296})", AllContexts, lenient_count("4294967295")),
      reads(R"({"count":-1.7})", AllContexts, lenient_count("0")),
      reads(R"({"count":0.5})", AllContexts, lenient_count("1")),
      reads(R"({"count":-7})", AllContexts, lenient_count("0")),
      reads(R"({"count":2.5})", AllContexts, lenient_count("3")),
      reads(R"({"count":2.4999})", AllContexts, lenient_count("2")),
      reads(R"({"count":-0.6})", AllContexts, lenient_count("0")),
      reads(R"({"count":-0.5})", AllContexts, lenient_count("0")),
      reads(R"({"count":6.5})", AllContexts, lenient_count("7")),
      reads(R"({"count":1e12})", AllContexts, lenient_count("4294967295")),
      reads(R"({"count":5.0})", AllContexts, lenient_count("5")),
      fails(R"({"count":"5"})", FromTree, "expected numeric value"),
      fails(R"({"count":null})", FromTree, "expected numeric value"),
      fails(R"({"count":[1]})", FromTree, "expected numeric value"),
      reads(R"({"big":1e30})", AllContexts,
            R"({"level":0,"count":0,"big":18446744073709551615,"maybe":null,"maybeBig":null})"),
      reads(R"({"maybeBig":1e30})", AllContexts,
            R"({"level":0,"count":0,"big":0,"maybe":null,"maybeBig":18446744073709551615})"),
      reads(R"({"maybeBig":null,"maybe":null})", AllContexts, lenient_default),
      fails(R"({"maybeBig":true})", FromTree, "expected numeric value or null"),
      fails(R"({"maybe":"x"})", FromTree, "expected numeric value"),
      reads(R"({"maybe":2.5})", AllContexts, R"({"level":0,"count":0,"big":0,"maybe":3,"maybeBig":null})"),
  });
}

// `source` starts at a real name while the optional `fallback` starts at null. The four elements
// of `color` start unequal, with 255 in the last, so a colour of plain zeros would not match.
const std::string media_default =
    R"({"source":"image","fallback":null,"color":[0,0,0,255],"name":"","flag":false,"points":[]})";

// `s` is placed between quotes without any escaping, so it must hold no quote or backslash. The
// enum names used here have neither.
std::string media_source(const char* s) {
  return std::string(R"({"source":")") + s +
         R"(","fallback":null,"color":[0,0,0,255],"name":"","flag":false,"points":[]})";
}

// A plain enum reads from its name, or from an object with that name as the single key and null as
// the value; both are written back as the bare string. The tree can count an object's keys before
// it looks inside, so it refuses zero or two with one message. Text learns of a missing or second
// key only on the way: `{"source":{}}` fails at column 12, and the object with two keys fails at
// column 23, where the first null ends and a closing brace should follow.
TEST(Records, PlainEnums) {
  // Names match by case, so `Image` is unknown. The tree names the type it found in place of a
  // string or map, while text says only that a value was expected, as for `3` at column 11. Null
  // is refused by `source` but accepted by `fallback`, which is optional and reads it as nothing
  // set.
  run_rows<Media>({
      reads("{}", AllContexts, media_default),
      reads(R"({"source":"live"})", AllContexts, media_source("live")),
      reads(R"({"source":{"video":null}})", AllContexts, media_source("video")),
      fails(R"({"source":"Image"})", FromTree, "unknown variant `Image`, expected one of `image`, `video`, `live`"),
      fails(R"({"source":"Image"})", FromText,
            "unknown variant `Image`, expected one of `image`, `video`, `live` at line 1 column 17"),
      fails(R"({"source":{"Live":null}})", FromTree,
            "unknown variant `Live`, expected one of `image`, `video`, `live`"),
      fails(R"({"source":{"image":1}})", FromTree, "invalid type: integer `1`, expected unit"),
      fails(R"({"source":{"image":1}})", FromText, "invalid type: integer `1`, expected unit at line 1 column 20"),
      // An empty object stands for null only in buffered content.
      fails(R"({"source":{"image":{}}})", FromValue, "invalid type: map, expected unit"),
      reads(R"({"source":{"image":{}}})", FromBuffered, media_source("image")),
      fails(R"({"source":{"image":{}}})", FromText, "invalid type: map, expected unit at line 1 column 19"),
      fails(R"({"source":{}})", FromTree, "invalid value: map, expected map with a single key"),
      fails(R"({"source":{}})", FromText, "expected value at line 1 column 12"),
      fails(R"({"source":{"image":null,"video":null}})", FromTree,
            "invalid value: map, expected map with a single key"),
      fails(R"({"source":{"image":null,"video":null}})", FromText, "expected value at line 1 column 23"),
      fails(R"({"source":3})", FromTree, "invalid type: integer `3`, expected string or map"),
      fails(R"({"source":3})", FromText, "expected value at line 1 column 11"),
      fails(R"({"source":null})", FromTree, "invalid type: null, expected string or map"),
      reads(R"({"fallback":null})", AllContexts, media_default),
      reads(R"({"fallback":"live"})", AllContexts,
            R"({"source":"image","fallback":"live","color":[0,0,0,255],"name":"","flag":false,"points":[]})"),
  });
  // The list of accepted names is worded by its size: one stands alone as here, two are joined by
  // `or` as in the ParamRange rows, and three follow `one of`. The enum is the whole document
  // here, so the position is simply its closing quote, column 8 of `"linear"`.
  run_rows<MotionShape>({
      reads(R"("ramp")", AllContexts, R"("ramp")"),
      reads(R"({"ramp":null})", AllContexts, R"("ramp")"),
      fails(R"("linear")", FromTree, "unknown variant `linear`, expected `ramp`"),
      fails(R"("linear")", FromText, "unknown variant `linear`, expected `ramp` at line 1 column 8"),
  });
}

// A colour is an array of exactly four strict u8 values, and the default for the field does not
// fill up a short one. Elements are checked as they are read and the length only afterwards, so
// `[300,0,0]` reports 300 and not the length 3. A fifth element is worded in three ways, as for
// records in array form; in text it is found at column 19, where the `5` stands.
TEST(Records, ColoursListsTextFlags) {
  run_rows<Media>({
      reads(R"({"color":[1,2,3,4]})", AllContexts,
            R"({"source":"image","fallback":null,"color":[1,2,3,4],"name":"","flag":false,"points":[]})"),
      fails(R"({"color":[255,0,0]})", FromTree, "invalid length 3, expected an array of length 4"),
      fails(R"({"color":[255,0,0]})", FromText, "invalid length 3, expected an array of length 4 at line 1 column 18"),
      fails(R"({"color":[300,0,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"color":[300,0,0,0]})", FromText, "invalid value: integer `300`, expected u8 at line 1 column 13"),
      fails(R"({"color":[300,0,0]})", FromTree, "invalid value: integer `300`, expected u8"),
      fails(R"({"color":[-1,0,0,0]})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"({"color":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"color":[1,2,3,4,5]})", FromBuffered, "invalid length 5, expected 4 elements in sequence"),
      fails(R"({"color":[1,2,3,4,5]})", FromText, "trailing characters at line 1 column 19"),
      fails(R"({"color":[1.5,0,0,255]})", FromTree, "invalid type: floating point `1.5`, expected u8"),
      fails(R"({"color":[]})", FromTree, "invalid length 0, expected an array of length 4"),
      fails(R"({"color":"#fff"})", FromTree, "invalid type: string \"#fff\", expected an array of length 4"),
      fails(R"({"points":[{"x":1}]})", FromTree, "missing field `y`"),
      fails(R"({"points":[{"x":1}]})", FromText, "missing field `y` at line 1 column 18"),
      fails(R"({"points":3})", FromTree, "invalid type: integer `3`, expected a sequence"),
      // A nested record names itself, not its parent.
      fails(R"({"points":[3]})", FromTree, "invalid type: integer `3`, expected struct Vec2"),
      fails(R"({"name":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"flag":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"("abc")", FromTree, "invalid type: string \"abc\", expected struct Media"),
      reads(R"({"name":"a\"b\\c\u00e9\n"})", AllContexts,
            R"({"source":"image","fallback":null,"color":[0,0,0,255],"name":"a\"b\\cé\n","flag":false,"points":[]})"),
  });
}

// The form expected for both orders of the input: the tag is written first, wherever it stood when
// read.
const std::string drift = R"({"kind":"drift","rate":1.0,"depth":2.0})";

// The tag sits among the variant's own fields and may come after some of them, so entries are held
// until the variant is known. In array form the first element is the tag and the rest are the
// variant's fields in table order; lengths in errors leave the tag out, so `["drift",1]` reports
// 1. A default still applies there: `["cycle",1]` gets phase 0.0. Faults found while looking for
// the tag keep their text position, as the bad name `Drift` does at column 15.
TEST(Records, InternallyTaggedUnions) {
  // A parsed value keeps the later of two tags, so drift followed by cycle is read as a cycle and
  // fails on `period`; text and buffered content see both keys and refuse them. In the Programs
  // rows the missing `depth` gets its position when the list around it tries to end. With `]` next
  // that is column 36; with another item next, the comma and the blank are passed first, which
  // gives 37.
  run_rows<LinkedProgram>({
      reads(R"({"kind":"drift","rate":1,"depth":2})", AllContexts, drift),
      reads(R"({"rate":1,"kind":"drift","depth":2})", AllContexts, drift),
      reads(R"(["drift",1,2])", AllContexts, drift),
      reads(R"(["cycle",1])", AllContexts, R"({"kind":"cycle","period":1.0,"phase":0.0})"),
      reads(R"({"kind":"curve","points":[1,2],"speed":0.5,"loop":true})", AllContexts,
            R"({"kind":"curve","points":[1.0,2.0],"speed":0.5,"loop":true})"),
      fails(R"({"rate":1,"depth":2})", FromTree, "missing field `kind`"),
      fails(R"({"rate":1,"depth":2})", FromText, "missing field `kind` at line 1 column 20"),
      fails(R"({"kind":"Drift"})", FromTree, "unknown variant `Drift`, expected one of `drift`, `cycle`, `curve`"),
      fails(R"({"kind":"Drift"})", FromText,
            "unknown variant `Drift`, expected one of `drift`, `cycle`, `curve` at line 1 column 15"),
      fails(R"({"kind":true})", FromTree, "invalid type: boolean `true`, expected variant identifier"),
      fails(R"({"kind":true})", FromText,
            "invalid type: boolean `true`, expected variant identifier at line 1 column 12"),
      // The variant is read after the whole value; as the whole text it has no position.
      fails(R"({"kind":"drift","rate":1})", AllContexts, "missing field `depth`"),
      fails(R"({"kind":"drift","rate":1,"depth":2,"extra":0})", AllContexts,
            "unknown field `extra`, expected `rate` or `depth`"),
      fails(R"({"kind":"drift","rate":"x","depth":2})", AllContexts, "invalid type: string \"x\", expected f32"),
      fails(R"({"kind":"drift","kind":"cycle"})", FromText, "duplicate field `kind` at line 1 column 22"),
      fails(R"({"kind":"drift","kind":"cycle"})", FromBuffered, "duplicate field `kind`"),
      fails(R"({"kind":"drift","kind":"cycle"})", FromValue, "missing field `period`"),
      fails(R"({"kind":"drift","rate":1,"rate":2,"depth":3})", FromText | FromBuffered, "duplicate field `rate`"),
      fails(R"(["drift",1])", AllContexts,
            "invalid length 1, expected struct variant LinkedProgram::Drift with 2 elements"),
      fails(R"(["drift",1,2,3])", AllContexts, "invalid length 3, expected 2 elements in sequence"),
      fails("[]", FromTree, "missing field `kind`"),
      fails("[]", FromText, "missing field `kind` at line 1 column 2"),
      fails("5", FromTree, "invalid type: integer `5`, expected internally tagged enum LinkedProgram"),
      fails("5", FromText,
            "invalid type: integer `5`, expected internally tagged enum LinkedProgram at line 1 column 1"),
  });
  // Inside a record, the variant's failure takes the position after the union's value.
  run_rows<Programs>({
      reads(R"({"items":[{"kind":"cycle","period":3}]})", AllContexts,
            R"({"items":[{"kind":"cycle","period":3.0,"phase":0.0}]})"),
      fails(R"({"items":[{"kind":"drift","rate":1}]})", FromTree, "missing field `depth`"),
      fails(R"({"items":[{"kind":"drift","rate":1}]})", FromText, "missing field `depth` at line 1 column 36"),
      fails(R"({"items":[{"kind":"drift","rate":1}, {"kind":"cycle","period":1}]})", FromText,
            "missing field `depth` at line 1 column 37"),
  });
}

// `frames` is absent from the inputs that lead here and is written as 0, its default. Tag and
// content stay under two separate keys, so the variant's fields do not mix with the tag.
const std::string export_mp4 = R"({"event_type":"export_done","properties":{"format":"mp4","frames":0}})";

// The content may come before the tag, and a key that is neither, such as `other`, is ignored.
// `app_opened` carries no data: its `properties` may be missing or null, is refused when it is 5,
// and is not written. `export_done` has a record as its content, so leaving `properties` out is an
// error. The array form is the tag followed by the content, and `["export_done"]` is one element
// short.
TEST(Records, AdjacentlyTaggedUnions) {
  // With the tag first, the content is read straight from the text and its faults keep their exact
  // place: the wrong `1` for `format` is reported at column 52, where it stands. An internally
  // tagged variant in the same situation has lost that position. A repeated tag is refused at the
  // end of the second key, column 39.
  run_rows<ProductEvent>({
      reads(R"({"event_type":"app_opened"})", AllContexts, R"({"event_type":"app_opened"})"),
      reads(R"({"event_type":"app_opened","properties":null,"other":1})", AllContexts,
            R"({"event_type":"app_opened"})"),
      reads(R"({"event_type":"export_done","properties":{"format":"mp4"}})", AllContexts, export_mp4),
      reads(R"({"properties":{"format":"mp4"},"event_type":"export_done"})", AllContexts, export_mp4),
      reads(R"(["export_done",{"format":"mp4"}])", AllContexts, export_mp4),
      fails(R"({"event_type":"export_done"})", FromTree, "missing field `properties`"),
      fails(R"({"properties":{}})", FromTree, "missing field `event_type`"),
      fails("{}", FromText, "missing field `event_type` at line 1 column 2"),
      fails(R"({"event_type":"export_done","properties":{"format":1}})", FromTree,
            "invalid type: integer `1`, expected a string"),
      fails(R"({"event_type":"export_done","properties":{"format":1}})", FromText,
            "invalid type: integer `1`, expected a string at line 1 column 52"),
      fails(R"({"event_type":"app_opened","properties":5})", FromTree,
            "invalid type: integer `5`, expected unit variant ProductEvent::app_opened"),
      fails(R"({"event_type":"app_opened","event_type":"app_opened"})", FromBuffered, "duplicate field `event_type`"),
      fails(R"({"event_type":"app_opened","event_type":"app_opened"})", FromText,
            "duplicate field `event_type` at line 1 column 39"),
      fails(R"(["export_done"])", FromTree, "invalid length 1, expected adjacently tagged enum ProductEvent"),
      fails("[]", FromTree, "invalid length 0, expected adjacently tagged enum ProductEvent"),
      fails(R"("x")", FromTree, "invalid type: string \"x\", expected adjacently tagged enum ProductEvent"),
  });
  // The same two events in a closed union: `extra` fails here where ProductEvent skips `other`.
  // The message treats the key as a wrong string value and puts the names in double quotes, unlike
  // the `unknown field` wording of a closed record.
  run_rows<StrictEvent>({
      fails(R"({"event_type":"app_opened","extra":1})", FromTree,
            R"(invalid value: string "extra", expected "event_type" or "properties")"),
  });
}

// With no tag, the shape of the value alone decides: a number, a string, or a point given as an
// object or as an array of two. When no variant fits, the reasons of the single variants are
// dropped and one general message remains, without a position even in text. `[1,2,3]` ends there
// too, since the point refuses a third element.
TEST(Records, UntaggedUnions) {
  // Text that is not JSON is a different matter: `[1,` fails with its own syntax error and
  // position, column 3, and not as a value that matched nothing.
  run_rows<Amount>({
      reads("5", AllContexts, "5.0"),
      reads(R"("x")", AllContexts, R"("x")"),
      reads(R"({"x":1,"y":2})", AllContexts, R"({"x":1.0,"y":2.0})"),
      reads("[1,2]", AllContexts, R"({"x":1.0,"y":2.0})"),
      fails("true", AllContexts, "data did not match any variant of untagged enum Amount"),
      fails("[1,2,3]", AllContexts, "data did not match any variant of untagged enum Amount"),
      fails("[1,", FromText, "EOF while parsing a value at line 1 column 3"),
  });
}

// `alpha` is only another way to read `opacity`; writing uses the main key. Giving both is a
// duplicate even in a parsed value, where the two keys are distinct and both survive, and the
// error names the main key whichever came second. In text it is found as `alpha` closes, at column
// 22.
TEST(Records, AlternativeKeysAndWritePolicies) {
  // `opacity` is written even at its default, an optional field only when set, and `locked` only
  // when it differs from its default, which is why `{}` becomes a single entry. The policy is the
  // field's own and does not reach inside: a range that is present still writes its null `min`. In
  // the last row the missing `depth` is placed at column 36, the brace that ends the program; the
  // comma after it is not counted, unlike the comma between list items in the Programs rows.
  run_rows<Layer>({
      reads("{}", AllContexts, R"({"opacity":1.0})"),
      reads(R"({"alpha":0.5})", AllContexts, R"({"opacity":0.5})"),
      fails(R"({"opacity":0.5,"alpha":0.7})", FromTree, "duplicate field `opacity`"),
      fails(R"({"opacity":0.5,"alpha":0.7})", FromText, "duplicate field `opacity` at line 1 column 22"),
      reads(R"({"locked":true,"label":"a","program":{"kind":"cycle","period":2}})", AllContexts,
            R"({"opacity":1.0,"label":"a","locked":true,"program":{"kind":"cycle","period":2.0,"phase":0.0}})"),
      reads(R"({"program":null,"range":null,"label":null})", AllContexts, R"({"opacity":1.0})"),
      // Keys out of the table's order, the alternative one among them, and unknown keys before,
      // between and after them: a parsed object meets them in byte order, the text in its own.
      reads(R"({"range":{"max":2},"zz":1,"locked":true,"aa":0,"alpha":0.5,"m":[],"label":"a","lock":0})", AllContexts,
            R"({"opacity":0.5,"label":"a","locked":true,"range":{"min":null,"max":2.0}})"),
      fails(R"({"program":3})", FromTree, "invalid type: integer `3`, expected internally tagged enum LinkedProgram"),
      fails(R"({"range":{"min":1,"mx":2}})", FromText,
            "unknown field `mx`, expected `min` or `max` at line 1 column 22"),
      fails(R"({"program":{"kind":"drift","rate":1}, "label":"x"})", FromText,
            "missing field `depth` at line 1 column 36"),
  });
}

// The fields of the flattened record sit beside `name` in one object. Keys that Item does not own
// are set aside for the inner record, which takes `id` and `enabled` and drops `other`. Output
// follows the table: `name` first, then the inner fields. A record with a flattened part has no
// array form, so `["a"]` is refused before any of it is read, which gives column 0 in text.
TEST(Records, FlattenedAndObjectOnly) {
  // The repeated `id` is reported at column 30, the final brace, and not at the second key, which
  // closes at column 25. The inner record reads the set-aside entries only after the whole object
  // has been taken in.
  run_rows<Item>({
      reads(R"({"name":"a","id":"x"})", AllContexts, R"({"name":"a","enabled":true,"id":"x"})"),
      reads(R"({"id":"x","enabled":false,"name":"n","other":[1]})", AllContexts,
            R"({"name":"n","enabled":false,"id":"x"})"),
      fails(R"({"name":"a"})", FromTree, "missing field `id`"),
      fails(R"({"name":"a","id":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails(R"({"name":"a","id":"x","id":"y"})", FromText, "duplicate field `id` at line 1 column 30"),
      fails(R"(["a"])", FromTree, "invalid type: sequence, expected struct Item"),
      fails(R"(["a"])", FromText, "invalid type: sequence, expected struct Item at line 1 column 0"),
  });
  // `x` has a default, so an array would be acceptable by length; the record is refused in that
  // form because its table switches arrays off.
  run_rows<ObjectOnly>({
      reads(R"({"x":2})", AllContexts, R"({"x":2.0})"),
      fails("[1]", FromTree, "invalid type: sequence, expected struct ObjectOnly"),
  });
}

// `data` keeps whatever JSON it is given: 1 stays an integer and is not turned into 1.0. Its
// objects are written with sorted keys at both levels shown, `a` before `b` and `c` before `d`. A
// key repeated inside it is no error even in text or buffered content; the later value stays,
// unlike a repeated key of a record.
TEST(Records, OpaqueValuesAndTuples) {
  // The default belongs to the pair as a whole, not to its elements, so a missing `pair` becomes
  // `[0.0,""]` while `[1]` fails for its length.
  run_rows<Holder>({
      reads(R"({"data":{"b":1,"a":[true,{"d":null,"c":-2.5}]}})", AllContexts,
            R"({"data":{"a":[true,{"c":-2.5,"d":null}],"b":1},"pair":[0.0,""]})"),
      reads(R"({"data":{"a":1,"a":2}})", AllContexts, R"({"data":{"a":2},"pair":[0.0,""]})"),
      reads(R"({"pair":[1,"x"]})", AllContexts, R"({"data":null,"pair":[1.0,"x"]})"),
      fails(R"({"pair":[1]})", FromTree, "invalid length 1, expected a tuple of size 2"),
      fails(R"({"pair":[1,"x",2]})", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"({"pair":[1,"x",2]})", FromBuffered, "invalid length 3, expected 2 elements in sequence"),
      fails(R"({"pair":"x"})", FromTree, "invalid type: string \"x\", expected a tuple of size 2"),
  });
}

TEST(Records, NestingLimitCountsRecordsAndSkipsIgnoredValues) {
  // Builds a record around `arrays` nested empty lists. The record is a level of its own, so the
  // text nests `arrays` + 1 deep.
  auto holder_with = [](int arrays) {
    return R"({"data":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // 126 lists and the record make 127 levels, the deepest that is read.
  EXPECT_TRUE(from_text<Holder>(holder_with(126)).ok());
  // One list more makes 128 and is refused. Only the message is compared, because for text
  // `display()` would add the position.
  EXPECT_EQ(from_text<Holder>(holder_with(127)).error().message, "recursion limit exceeded");
  // A value built in code meets the same limit; the record is one of the levels.
  auto holder_value = [](int arrays) {
    // The innermost empty list is already one level, which is why the loop starts at 1: 126 lists
    // take 125 wrappings.
    Value data = Value::Array();
    for (int i = 1; i < arrays; ++i) data = Value(Value::Array{std::move(data)});
    return Value(Value::Object{{"data", std::move(data)}});
  };
  // The bounds are the same as for text, 126 and 127, so a value that reads one way does not fail
  // the other for its depth.
  EXPECT_TRUE(from_value<Holder>(holder_value(126)).ok());
  EXPECT_EQ(from_value<Holder>(holder_value(127)).error().display(), "recursion limit exceeded");
  // Values under unknown keys are skipped without counting their nesting, and without
  // recursion however deep they go.
  const std::string deep = R"({"skipped":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(from_text<Numbers>(deep).ok());
  // Skipping is not blind: the value under the unknown key must still be well-formed. These four
  // lines cover a missing element, a missing comma, a missing colon and a number with a leading
  // zero, each reported at the character that does not fit. In `{"skipped":01}` the 0 stands at
  // column 12 and the 1 that may not follow it at 13.
  EXPECT_EQ(from_text<Numbers>(R"({"skipped":[1,}])").error().display(), "expected value at line 1 column 15");
  EXPECT_EQ(from_text<Numbers>(R"({"skipped":[1 2]})").error().display(), "expected `,` or `]` at line 1 column 15");
  EXPECT_EQ(from_text<Numbers>(R"({"skipped":{"a" 1}})").error().display(), "expected `:` at line 1 column 17");
  EXPECT_EQ(from_text<Numbers>(R"({"skipped":01})").error().display(), "invalid number at line 1 column 13");
}

// A skipped string is scanned a word at a time as a read one is: only its closing quote ends it.
TEST(Records, SkippedStringsEndAtTheirClosingQuote) {
  // The twenty lengths shift the special characters through each place in a word of up to eight
  // bytes, and across the border between two words.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string skipped = std::string(at, 'a') + "\\\"\xc3\xa9\\u0041\\\\" + std::string(at, 'b');
    // `count` stands behind the skipped string, so it reads as 3 only if the scan stopped at the
    // right quote; stopping too early would leave stray text where a comma is due.
    auto r = from_text<Numbers>(R"({"skipped":")" + skipped + R"(","count":3})");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->count, 3u) << at;
    // The same string without its closing quote. The escaped quote inside must not end it, so the
    // text has to run out within the string.
    EXPECT_EQ(from_text<Numbers>(R"({"skipped":")" + skipped).error().message, "EOF while parsing a string");
  }
}

// `groups` records of their own kind, each holding the next in a list of one.
Value nested_groups(int groups) {
  // The innermost record is empty and counts as the first group, so the loop starts at 1 and a
  // count below 1 still yields one group.
  Value v = Value::Object();
  for (int i = 1; i < groups; ++i) {
    Value::Array children;
    // Each value is moved into the next, working from the inside out in a loop. The inner levels
    // are not copied at each step, and building 50000 groups needs no deep call stack.
    children.push_back(std::move(v));
    Value::Object o;
    o.emplace("children", std::move(children));
    v = Value(std::move(o));
  }
  return v;
}

TEST(Records, ValuesBuiltInCodeMeetTheTextNestingLimit) {
  // Each record below the first adds two levels (its list and itself): 64 records nest 127 deep.
  for (int groups : {64, 65}) {
    // 65 groups nest 1 + 2 * 64 = 129 deep, so the two counts lie on either side of the limit. The
    // text is written from the same value, which makes the two readings directly comparable.
    const Value v = nested_groups(groups);
    const auto from_v = from_value<Group>(v);
    const auto from_t = from_text<Group>(write_compact(v));
    ASSERT_EQ(from_v.ok(), groups == 64);
    ASSERT_EQ(from_t.ok(), groups == 64);
  }
  EXPECT_EQ(from_value<Group>(nested_groups(65)).error().display(), "recursion limit exceeded");
  EXPECT_EQ(from_text<Group>(write_compact(nested_groups(65))).error().message, "recursion limit exceeded");
  // With far more levels than a small stack could hold as nested calls, the reader has to stop at
  // the limit instead of walking down first and checking later. The values are also built and
  // destroyed in here, so those steps cannot recurse once per level either.
  on_small_stack([] {
    EXPECT_EQ(from_value<Group>(nested_groups(50000)).error().display(), "recursion limit exceeded");
    // An entry set aside for a flattened record is held whole, and limited as text would be.
    Value deep = Value::Array();
    // Starts from an empty list and wraps it 100000 times, moving it at each step.
    for (int i = 0; i < 100000; ++i) {
      Value::Array outer;
      outer.push_back(std::move(deep));
      deep = Value(std::move(outer));
    }
    Value item = Value(Value::Object{{"name", Value("a")}, {"id", Value("x")}});
    // `extra` belongs to neither Item nor its flattened record, so it is among the entries set
    // aside. It is added by a move, after the object is built, so that the deep value is not
    // copied.
    item.as_object()->emplace("extra", std::move(deep));
    // An unknown key of Numbers may hold 100000 lists without harm, because it is skipped. Here
    // the nesting counts even though no field would use the entry.
    EXPECT_EQ(from_value<Item>(item).error().display(), "recursion limit exceeded");
  });
}

}  // namespace
}  // namespace qv::json::testing
