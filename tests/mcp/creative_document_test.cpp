// What the page may load from a client: the structural walk runs before any record is read.
#include "mcp/creative_document.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace qv::mcp {
namespace {

// Builds small scene documents, bends one thing at a time and compares the validator's verdict.
// The helpers supply the smallest accepted document with extra members, arrays nested to a given
// depth, and the verdict as "ok" or the error text. The checks run in order: the walk over keys,
// depth and count, then the reading of the records, then the limits on their values. A document
// with several faults reports the earliest.
json::Value document_with(std::string_view extra_members) {
  return json::parse(std::string(R"({"items":[],"controlBindings":[],"name":"scene")") + std::string(extra_members) +
                     "}")
      .value();
}

json::Value nested_arrays(std::size_t depth) {
  // Starts from the empty innermost array and wraps it depth - 1 times, so a depth of 1 is a
  // single empty array.
  json::Value v = json::Value::Array{};
  for (std::size_t i = 1; i < depth; ++i) v = json::Value::Array{std::move(v)};
  return v;
}

std::string outcome(const json::Value& document) {
  auto r = validate_creative_document(document);
  return r.ok() ? "ok" : r.error();
}

TEST(CreativeDocument, RulesInTheirOrder) {
  const std::string structural = "Creative document exceeds structural bounds";
  const std::string bounds = "Creative document exceeds supported bounds";
  EXPECT_EQ(outcome(document_with("")), "ok");
  EXPECT_EQ(outcome(document_with(R"(,"animation":null)")), "ok");
  EXPECT_EQ(outcome(document_with(R"(,"x":[{"a":{"constructor":1}}])")), "Invalid creative document property");
  EXPECT_EQ(outcome(document_with(R"(,"__proto__":1)")), "Invalid creative document property");
  // Forbidden keys are matched with their case. "Constructor" passes the walk and fails only
  // later, when the thumbnail is read as a record.
  EXPECT_EQ(outcome(document_with(R"(,"thumbnail":{"Constructor":1})")).rfind("Invalid creative document: ", 0), 0u);
  EXPECT_EQ(outcome(json::parse(R"({"items":[],"name":"scene"})").value()).rfind("Invalid creative document: ", 0),
            0u);
  EXPECT_EQ(outcome(json::parse(R"({"items":[],"controlBindings":[],"name":"   "})").value()), bounds);

  std::string e256;
  for (int i = 0; i < 256; ++i) e256 += "\u00e9";
  auto named = [](const std::string& name) {
    json::Value d = document_with("");
    *d.find("name") = name;
    return d;
  };
  EXPECT_EQ(outcome(named(e256)), "ok");
  EXPECT_EQ(outcome(named(e256 + "\u00e9")), bounds);

  // Depth: the document is level 0; the array under "deep" is level 1.
  for (auto [depth, structural_refusal] : {std::pair{std::size_t(64), false}, {std::size_t(65), true}}) {
    json::Value d = document_with("");
    d.as_object()->insert_or_assign("deep", nested_arrays(depth));
    std::string got = outcome(d);
    EXPECT_EQ(got == structural, structural_refusal) << depth << ": " << got;
  }
  // Count: the document, its three members and the "many" array are five values.
  for (auto [elements, structural_refusal] : {std::pair{std::size_t(999'995), false}, {std::size_t(999'996), true}}) {
    json::Value d = document_with("");
    // With five values already counted, 999995 elements make exactly 1000000, which passes, and
    // one more is refused.
    d.as_object()->insert_or_assign("many", json::Value::Array(elements, json::Value(0)));
    std::string got = outcome(d);
    EXPECT_EQ(got == structural, structural_refusal) << elements << ": " << got;
  }
}

}  // namespace
}  // namespace qv::mcp
