// The run-mode choice and the managed state at start-up.
#include <gtest/gtest.h>

#include "app/app_exit.hpp"
#include "app/managed_state.hpp"
#include "app/run_mode.hpp"
#include "state/effect_cache.hpp"
#include "state/file_grants.hpp"
#include "state/last_render.hpp"
#include "output/realtime_output.hpp"
#include "state/live_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "state/temporal_frame.hpp"
#include "state/webview_health.hpp"

namespace qv {
namespace {

// Puts the program name in front, as a real argument list has it, so the cases list only what the
// user typed. The pointer array has no closing null; the count passed beside it is its sole end
// mark.
RunMode mode_of(std::vector<const char*> args) {
  args.insert(args.begin(), "quorvane");
  return choose_run_mode(int(args.size()), args.data());
}

// `--mcp` counts only as the first argument and in this exact case. Once it stands there,
// precisely `--connection` and one path must follow; a missing path, an extra argument or another
// spelling gives the usage error instead of the editor.
TEST(RunMode, TheFirstArgumentDecides) {
  struct Case {
    std::vector<const char*> args;
    int mode;  // index into RunMode: editor, bridge, usage error
  } cases[] = {
      {{}, 0},
      {{"--help"}, 0},
      {{"/tmp/a.qorvex"}, 0},
      {{"--connection", "/f", "--mcp"}, 0},
      {{"--MCP"}, 0},
      {{"--mcp", "--connection", "/tmp/c.json"}, 1},
      {{"--mcp"}, 2},
      {{"--mcp", "--connection"}, 2},
      {{"--mcp", "--connection", "/a", "/b"}, 2},
      {{"--mcp", "--Connection", "/a"}, 2},
      {{"--mcp", "--other", "/a"}, 2},
  };
  // Compares the index of the alternative held, so reordering the alternatives of RunMode breaks
  // these numbers.
  for (const auto& c : cases) EXPECT_EQ(int(mode_of(c.args).index()), c.mode) << (c.args.empty() ? "" : c.args[0]);
  auto bridge = std::get<BridgeMode>(mode_of({"--mcp", "--connection", " rel/ative "}));
  EXPECT_EQ(bridge.connection_file, " rel/ative ");  // passed on unchanged
}

TEST(ManagedState, ThirtyOneObjectsInStartUpOrderThenTheGrantsAndStoresWithTheirInitialValues) {
  StateRegistry r;
  ASSERT_TRUE(register_managed_state(r).ok());
  // Indexes 0 to 30 are the 31 objects, 31 is the grants and 32 the stores. An object added at
  // start-up shifts the later positions checked below.
  ASSERT_EQ(r.names().size(), 33u);
  EXPECT_EQ(r.names().front(), "quorvane_lib::app_exit::AppExitGuard");
  EXPECT_EQ(r.names()[30], "quorvane_lib::document_open::DocumentOpenState");
  EXPECT_EQ(r.names()[31], "quorvane::state::file_grants::FileGrants");
  EXPECT_EQ(r.names().back(), "quorvane::state::key_value_stores::KeyValueStores");
  EXPECT_FALSE(r.get<FileGrants>().covers("/"));

  EXPECT_FALSE(r.get<AppExitGuard>().ready.load());
  // The lock is held by a temporary that dies at the end of the statement, so no check still holds
  // one when the next begins.
  EXPECT_TRUE((*r.get<DocumentOpenState>().pending.lock())->empty());
  EXPECT_TRUE((*r.get<AuthDeeplinkState>().pending.lock())->empty());
  EXPECT_FALSE((*r.get<ProjectManager>().project.lock())->has_value());
  EXPECT_FALSE((*r.get<ProjectManager>().path.lock())->has_value());
  EXPECT_FALSE(**r.get<ProjectManager>().dirty.lock());
  auto& cache = r.get<EffectCache>();
  EXPECT_TRUE(cache.is_enabled());
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.bytes_held(), 0u);
  EXPECT_EQ(r.get<WebviewHealth>().last_ping_nonce.load(), 0u);
  const std::string id = (*r.get<TimelineAudioPreparationState>().ledger.lock())->instance_id;
  // The id has the 36-character UUID form: 8 digits, a dash, 4 digits and a dash fill indexes 0 to
  // 13, so index 14 is the version digit, 4 for a random one. The size is asserted first to keep
  // that index in range.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_FALSE(r.get<RealtimeOutputState>().enabled.load());
}

TEST(ManagedState, RegisteringTheListTwiceFailsOnTheFirstType) {
  StateRegistry r;
  ASSERT_TRUE(register_managed_state(r).ok());
  // The first list is already complete, so the second pass fails at its first entry, and the error
  // must name that type.
  auto again = register_managed_state(r);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("AppExitGuard"), std::string::npos) << again.error();
}

}  // namespace
}  // namespace qv
