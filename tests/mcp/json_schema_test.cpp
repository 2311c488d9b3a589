// The argument checker against the published JSON Schema test suite, for the keywords the tool
// schemas use, and the few rules the suite's older drafts do not cover.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "json/text.hpp"
#include "mcp/json_schema.hpp"

namespace qv::mcp {
namespace {

const char* const kSuiteFolder = "/usr/share/json-schema-test-suite/tests/draft7";

// Keywords whose meaning is the same in draft 7 and the dialect the tools are written in.
bool only_known_keywords(const json::Value& schema) {
  // A boolean is a whole schema in itself. Anything else that is not an object is turned down on
  // the next line, which is also how an `items` array is excluded.
  if (schema.is_bool()) return true;
  if (!schema.is_object()) return false;
  // The values of these keywords hold no schemas, so the name alone settles them; the branches
  // below recurse into those that do.
  static const std::set<std::string, std::less<>> plain = {
      "type",      "required",  "enum",     "const",    "minimum",     "maximum",      "minLength", "maxLength",
      "pattern",   "minItems",  "maxItems", "uniqueItems", "maxProperties", "description"};
  for (const auto& [key, value] : *schema.as_object()) {
    if (plain.contains(key)) continue;
    if (key == "properties") {
      // The keys here are property names, not keywords, so only their schemas are checked. A
      // property that happens to be called "format" does not rule the schema out.
      for (const auto& [name, sub] : *value.as_object())
        if (!only_known_keywords(sub)) return false;
    } else if (key == "allOf") {
      for (const auto& sub : *value.as_array())
        if (!only_known_keywords(sub)) return false;
    } else if (key == "items" || key == "additionalProperties" || key == "if" || key == "then" || key == "else") {
      if (!only_known_keywords(value)) return false;  // an array of item schemas is another keyword
    } else {
      // One unlisted keyword at any depth rejects the whole schema, so the checker is never judged
      // on a group that depends on something it may not implement.
      return false;
    }
  }
  return true;
}

TEST(JsonSchemaSuite, KnownKeywordsAgreeWithTheSuite) {
  const char* files[] = {"additionalProperties", "allOf",     "boolean_schema", "const",     "enum",
                         "if-then-else",         "items",     "maxItems",       "maxLength", "maxProperties",
                         "maximum",              "minItems",  "minLength",      "minimum",   "pattern",
                         "properties",           "required",  "type",           "uniqueItems"};
  for (const char* name : files) {
    std::ifstream in(std::filesystem::path(kSuiteFolder) / (std::string(name) + ".json"));
    // A missing suite fails the test instead of skipping it, so a machine without the suite cannot
    // report agreement.
    ASSERT_TRUE(in) << "json-schema-test-suite is not installed (scripts/setup.sh): " << name;
    std::stringstream text;
    text << in.rdbuf();
    auto groups = json::parse(text.str());
    ASSERT_TRUE(groups.ok()) << name;
    // Counts the cases that got past the keyword filter. Without the check after the loop, a file
    // whose groups were all skipped would pass having tested nothing.
    int checked = 0;
    for (const auto& group : *groups->as_array()) {
      const json::Value& schema = *group.find("schema");
      if (!only_known_keywords(schema)) continue;
      ASSERT_TRUE(compile_json_schema(schema).ok()) << name << ": " << json::write_compact(schema);
      for (const auto& test : *group.find("tests")->as_array()) {
        bool valid = *test.find("valid")->as_bool();
        // An empty result means the data is valid, hence the comparison of `!error` with the
        // suite's verdict. Message texts are not compared here; the table in the next test does
        // that.
        auto error = first_schema_error(schema, *test.find("data"));
        EXPECT_EQ(!error, valid) << name << " / " << *group.find("description")->as_string() << " / "
                                 << *test.find("description")->as_string() << (error ? ": " + *error : "");
        ++checked;
      }
    }
    EXPECT_GT(checked, 0) << name << " had no group within the known keywords";
  }
}

TEST(JsonSchemaRules, NewerKeywordsAndMessages) {
  struct Case {
    const char* schema;
    const char* data;
    const char* error;  // empty: valid
  } cases[] = {
      {R"({"dependentRequired":{"width":["height"]}})", R"({"width":1})", R"("height" is a dependency of "width")"},
      {R"({"dependentRequired":{"width":["height"]}})", R"({"height":1})", ""},
      {R"({"dependentRequired":{"width":["height"]}})", "[1]", ""},
      {R"({"type":"integer","maximum":9007199254740991})", "9007199254740992", "9007199254740992 is greater than the maximum of 9007199254740991"},
      {R"({"type":"integer"})", "2.0", ""},
      {R"({"type":"integer"})", "2.5", R"(2.5 is not of type "integer")"},
      {R"({"type":["string","null"]})", "1", R"(1 is not of type "string", "null")"},
      {R"({"enum":[0.1,0.25,1]})", "1.0", ""},
      {R"({"minLength":1})", R"("")", R"("" should be non-empty)"},
      {R"({"maxLength":2})", R"("\u00e9\u00e9")", ""},
      {R"({"pattern":"\\.qorvex$"})", R"("a.qorvex.png")", R"("a.qorvex.png" does not match "\\.qorvex$")"},
      {R"({"allOf":[{"if":{"properties":{"a":{"const":"s"}},"required":["a"]},"then":{"required":["s"]}}]})",
       R"({"a":"s"})", R"("s" is a required property)"},
      {R"({"properties":{"m":{"type":"object","properties":{"k":{"const":16}},"additionalProperties":false}}})",
       R"({"m":{"k":16,"z":1}})", "Additional properties are not allowed ('z' was unexpected)"},
      {R"({"uniqueItems":true})", R"([{"a":1},{"a":1.0}])", R"([{"a":1},{"a":1.0}] has non-unique elements)"},
  };
  // Some rows pin finer points. A dependency runs one way, so height without width passes, and it
  // ignores data that is not an object. 2.0 counts as an integer, and 1 equals 1.0 even inside
  // objects, so those two elements are duplicates. maxLength counts characters: two é fit a limit
  // of 2 although they take four bytes in UTF-8. A pattern may match anywhere unless it is
  // anchored.
  for (const auto& c : cases) {
    auto schema = json::parse(c.schema).value();
    ASSERT_TRUE(compile_json_schema(schema).ok()) << c.schema;
    auto error = first_schema_error(schema, json::parse(c.data).value());
    // No error becomes "", the mark for valid data in the table, so one comparison covers both
    // outcomes.
    EXPECT_EQ(error.value_or(""), c.error) << c.schema << " " << c.data;
  }
}

TEST(JsonSchemaRules, MalformedSchemasDoNotCompile) {
  // Each schema breaks one rule about a keyword's own value: an unknown type name, an empty list,
  // a negative or fractional count, an unclosed group in a pattern. The 3 under "properties" shows
  // that nested schemas are compiled too, and the bare "3" that a schema must be an object or a
  // boolean.
  for (const char* bad : {R"({"type":"text"})", R"({"type":[]})", R"({"required":"a"})", R"({"minLength":-1})",
                          R"({"maxItems":1.5})", R"({"pattern":"("})", R"({"properties":{"a":3}})", R"({"allOf":[]})",
                          R"({"dependentRequired":{"a":"b"}})", "3"}) {
    EXPECT_FALSE(compile_json_schema(json::parse(bad).value()).ok()) << bad;
  }
}

}  // namespace
}  // namespace qv::mcp
