// The page's log level, as rows of the record runner, and the severity it is re-emitted at.
#include "commands/frontend_log_record.hpp"

#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

using namespace json::testing;

// A level is read from its bare name or from a map with that name as sole key and null as value.
// Names are case-sensitive, and an empty map fails with the same message as one with two keys.
TEST(FrontendLogLevel, ReadsTheFiveTexts) {
  const std::string five = "expected one of `trace`, `debug`, `info`, `warn`, `error`";
  // Errors from text also carry a position: "INFO" with its quotes is six characters long, hence
  // column 6. Errors from an already parsed tree have none.
  run_rows<FrontendLogLevel>({
      reads(R"("warn")", AllContexts, R"("warn")"),
      reads(R"({"error":null})", AllContexts, R"("error")"),
      fails(R"("warning")", FromTree, "unknown variant `warning`, " + five),
      fails(R"("INFO")", FromText, "unknown variant `INFO`, " + five + " at line 1 column 6"),
      fails(R"({"error":1})", FromTree, "invalid type: integer `1`, expected unit"),
      fails("{}", FromTree, "invalid value: map, expected map with a single key"),
      fails(R"({"info":null,"warn":null})", FromTree, "invalid value: map, expected map with a single key"),
      fails("null", FromTree, "invalid type: null, expected string or map"),
      fails("3", FromTree, "invalid type: integer `3`, expected string or map"),
  });
  EXPECT_EQ(*frontend_log_level_from_value(json::Value("trace")), FrontendLogLevel::Trace);
  EXPECT_EQ(*identify_frontend_log_level("debug"), FrontendLogLevel::Debug);
  // The second argument stands for the value beside the name in the map form. Null passes, the
  // number 1 is refused, and leaving it out reads the bare name.
  const json::Value null_entry, one(1);
  EXPECT_EQ(*identify_frontend_log_level("error", &null_entry), FrontendLogLevel::Error);
  EXPECT_EQ(identify_frontend_log_level("error", &one).error().display(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(identify_frontend_log_level("Error").error().display(), "unknown variant `Error`, " + five);

  // Pairs are spelled out by name, so the check does not depend on both enums numbering their
  // levels alike.
  const std::pair<FrontendLogLevel, log::Level> severities[] = {
      {FrontendLogLevel::Trace, log::Level::Trace}, {FrontendLogLevel::Debug, log::Level::Debug},
      {FrontendLogLevel::Info, log::Level::Info},   {FrontendLogLevel::Warn, log::Level::Warn},
      {FrontendLogLevel::Error, log::Level::Error},
  };
  for (const auto& [level, severity] : severities) EXPECT_EQ(to_log_level(level), severity);
}

}  // namespace
}  // namespace qv
