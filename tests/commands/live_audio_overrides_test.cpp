// The checks of an audio override snapshot, in their order, before the pump is asked.
#include <gtest/gtest.h>

#include "../app/support.hpp"

namespace qv {
namespace {

using testing::Harness;

// Sends override snapshots as JSON through the harness and compares the answer's text alone, so
// refusals and accepted results go through one path. The overrides and revision are spliced in
// unquoted and must already be valid JSON. The test runs the table of refusals, then a bad
// revision and a wrong window, then snapshots that pass; it starts no run, so those end in
// "false".
std::string overrides_call(Harness& h, const std::string& overrides, std::string revision = "1",
                           std::string window = "main") {
  auto a = h.call("update_live_render_pump_audio_overrides",
                  R"({"runId":1,"revision":)" + revision + R"(,"overrides":)" + overrides + "}", window);
  // An absent answer becomes ordinary text, so the comparison fails readably instead of
  // dereferencing an empty optional.
  return a ? a->text : "no answer";
}

// The paths run p0 to p(n-1) under one target, so no pair repeats and the duplicate check stays
// quiet at any n. The target goes in unescaped.
std::string values(int n, const std::string& target = "t") {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += std::string(i ? "," : "") + R"({"targetId":")" + target + R"(","parameterPath":"p)" + std::to_string(i) + R"(","value":1})";
  return out + "]";
}

TEST(LiveAudioOverrides, RefusalsComeInTheirOrderAndAValidSnapshotFindsNoRun) {
  Harness h;
  // Each is one byte over its limit, 256 and 512, in plain letters, so length alone causes the
  // refusal.
  const std::string long_target(257, 'a'), long_path(513, 'p');
  const std::pair<std::string, std::string> refused[] = {
      {R"([{"targetId":"","parameterPath":"p","value":1}])",
       "Live render pump audio override target ID must contain 1 to 256 non-control bytes"},
      {R"([{"targetId":")" + long_target + R"(","parameterPath":"p","value":1}])",
       "Live render pump audio override target ID must contain 1 to 256 non-control bytes"},
      {R"([{"targetId":"a\u0085b","parameterPath":"p","value":1}])",
       "Live render pump audio override target ID must contain 1 to 256 non-control bytes"},
      {R"([{"targetId":"t","parameterPath":"a\u007f","value":1}])",
       "Live render pump audio override parameter path must contain 1 to 512 non-control bytes"},
      {R"([{"targetId":"t","parameterPath":")" + long_path + R"(","value":1}])",
       "Live render pump audio override parameter path must contain 1 to 512 non-control bytes"},
      {R"([{"targetId":"t","parameterPath":"p","value":1},{"targetId":"t","parameterPath":"p","value":1}])",
       "Live render pump audio override snapshot contains a duplicate target/path pair"},
      // A picker's choice travels as its text, visibility as a flag; nothing else but a number does.
      {R"([{"targetId":"t","parameterPath":"p","value":""}])",
       "Live render pump audio override choice texts must contain 1 to 256 non-control bytes"},
      {R"([{"targetId":"t","parameterPath":"p","value":"a\nb"}])",
       "Live render pump audio override choice texts must contain 1 to 256 non-control bytes"},
      {R"([{"targetId":"t","parameterPath":"p","value":null}])",
       "Live render pump audio override values must be numbers, flags or choice texts"},
      {R"([{"targetId":"t","parameterPath":"p","value":[1]}])",
       "Live render pump audio override values must be numbers, flags or choice texts"},
      // Too many is refused before any one of them is read.
      {values(513, ""), "Live render pump audio override snapshot exceeds 512 values"},
  };
  for (const auto& [overrides, error] : refused) EXPECT_EQ(overrides_call(h, overrides), error) << error;
  // An empty list has no entry to fault, so the revision alone is refused.
  EXPECT_EQ(overrides_call(h, "[]", "0"), "Live render pump audio override revision must be positive");
  EXPECT_EQ(overrides_call(h, "[]", "1", "preferences"),
            "Live render pump commands require the main window, got preferences");

  // Accepted by every check; with no run active the answer is false, not an error.
  EXPECT_EQ(overrides_call(h, values(512)), "false");
  // Target b and path p each occur twice, but no pair does, so nothing counts as a duplicate.
  EXPECT_EQ(overrides_call(h, R"([{"targetId":"a","parameterPath":"p","value":1},{"targetId":"b","parameterPath":"p","value":"kodakTriX400"},)"
                             R"({"targetId":"b","parameterPath":"enabled","value":false}])"),
            "false");
  EXPECT_EQ(overrides_call(h, "[]"), "false");
}

}  // namespace
}  // namespace qv
