/*
 * Checks how a list of log directives becomes a yes or no for one level and one target. The first
 * two tests hand text to parse_log_filter, or take default_log_filter, and put queries to the
 * result. The last test goes through build_log_filter, which picks its text from two environment
 * variables, so it sets them anew for each row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "logging/logging_filter.hpp"
#include "scoped_env.hpp"

namespace qv::log {
namespace {

struct Query {
  Level level;
  const char* target;
  bool passes;
};

struct FilterCase {
  const char* text;  // nullptr: the default list
  std::vector<Query> queries;
};

// With "quorvane=warn,quorvane::render=trace", the target quorvane::render::stack matches both
// prefixes and the longer one lets Trace through, while quorvane::startup matches only the first
// and loses Info.
TEST(LogFilter, DecidesByLongestMatchingTarget) {
  const FilterCase cases[] = {
      {nullptr,
       {{Level::Info, "quorvane::startup", true},
        {Level::Debug, "quorvane::startup", false},
        {Level::Info, "skelvarin::distortion", false},
        {Level::Warn, "skelvarin::distortion", true},
        {Level::Warn, "vulkan", true},
        {Level::Info, "vulkan", false},
        {Level::Info, "shaderc::compile", false},
        {Level::Error, "anything", true}}},
      {"debug", {{Level::Debug, "skelvarin::x", true}, {Level::Trace, "skelvarin::x", false}}},
      // The most specific target wins whatever the order of the directives.
      {"quorvane=warn,quorvane::render=trace",
       {{Level::Trace, "quorvane::render::stack", true}, {Level::Info, "quorvane::startup", false}}},
      {"quorvane::render=trace,quorvane=warn",
       {{Level::Trace, "quorvane::render::stack", true}, {Level::Info, "quorvane::startup", false}}},
      // A plain text prefix, not a path match.
      {"quorv=trace", {{Level::Trace, "quorvane::startup", true}}},
      // Without a bare level, targets no directive names are off.
      {"quorvane=info", {{Level::Error, "other", false}, {Level::Info, "quorvane", true}}},
      // The later of two directives for the same target holds.
      {"a=error,a=trace", {{Level::Trace, "a::b", true}}},
      {" quorvane = DEBUG , Warn ,", {{Level::Debug, "quorvane::x", true}, {Level::Info, "x", false}}},
      {"QUORVANE=info", {{Level::Info, "quorvane::x", false}, {Level::Info, "QUORVANE", true}}},
  };
  for (const auto& c : cases) {
    // The null row must not reach the parser, so the default filter is wrapped in an optional and
    // shares the loop with the parsed ones.
    auto filter = c.text ? parse_log_filter(c.text) : std::optional<LogFilter>(default_log_filter());
    ASSERT_TRUE(filter.has_value()) << c.text;
    for (const auto& q : c.queries)
      EXPECT_EQ(filter->enabled(q.level, q.target), q.passes)
          << (c.text ? c.text : "default") << " / " << q.target << " at " << int(q.level);
  }
}

// One bad directive refuses the whole list: in "info,quorvane" the first part is a valid level,
// but the second is neither a level nor a pair. A stray trailing comma is accepted above, yet a
// list of nothing but blanks and commas is refused.
TEST(LogFilter, RefusesListsThatDoNotParse) {
  for (const char* text : {"", " , ", "verbose", "quorvane=loud", "=info", "quorvane=", "a=b=c", "info,quorvane"})
    EXPECT_FALSE(parse_log_filter(text).has_value()) << '"' << text << '"';
}

struct SourceCase {
  std::optional<std::string> skelvarin, quorvane;
  Query query;
};

// SKELVARIN_LOG wins when it parses, so "debug" beats "error" and Debug passes. Empty or
// unparsable text falls through to QUORVANE_LOG, and if that fails too, to the default list.
TEST(LogFilter, SourcesInOrderOfPreference) {
  const SourceCase cases[] = {
      {std::nullopt, std::nullopt, {Level::Info, "quorvane::startup", true}},
      {std::nullopt, std::nullopt, {Level::Info, "skelvarin::distortion", false}},
      {"debug", "error", {Level::Debug, "skelvarin::x", true}},
      {"error", std::nullopt, {Level::Warn, "quorvane::x", false}},
      {"not a list", "trace", {Level::Trace, "skelvarin::x", true}},
      {"", "trace", {Level::Trace, "x", true}},
      {std::nullopt, "nonsense=", {Level::Info, "quorvane::startup", true}},
      {std::nullopt, "nonsense=", {Level::Debug, "quorvane::startup", false}},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed in each round, so values from the surrounding shell cannot
    // change the answer.
    testing::ScopedEnv env{{"SKELVARIN_LOG", c.skelvarin}, {"QUORVANE_LOG", c.quorvane}};
    EXPECT_EQ(build_log_filter().enabled(c.query.level, c.query.target), c.query.passes)
        << c.skelvarin.value_or("(unset)") << " / " << c.quorvane.value_or("(unset)") << " / " << c.query.target;
  }
}

}  // namespace
}  // namespace qv::log
