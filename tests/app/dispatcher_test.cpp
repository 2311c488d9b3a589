/*
 * Calls application commands by name through a test harness and checks the answers together with
 * the state and window events they leave behind. A call gives an optional answer: empty when the
 * name is not handled, otherwise a kind and a text. Each test builds its own Harness and reads
 * guards, grants and queues from that harness's app. The render generations and cancel watermark
 * are reached through free functions instead, so they are compared with values taken in the same
 * test. Document, drop and drag tests call the announcing functions directly, then read back the
 * event list or drain the queue with a command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../logging/scoped_env.hpp"
#include "../shell/temp_folder.hpp"
#include "app/app_exit.hpp"
#include "app/command_table.hpp"
#include "app/crash_reporting_consent.hpp"
#include "logging/logging.hpp"
#include "render_context/cancellation.hpp"
#include "state/document_open.hpp"
#include "state/file_grants.hpp"
#include "state/project_state.hpp"
#include "support.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::ScopedEnv;
using testing::TempFolder;

// Each listed name is looked up in the table, and the equal sizes at the end then rule out a table
// entry missing from the list, as long as no name is listed twice.
TEST(CommandTable, MatchesTheListedCommandsNameForName) {
  std::ifstream in(QV_TEST_DATA "/command_names.tsv");
  ASSERT_TRUE(in) << "missing command list";
  std::string line;
  std::size_t listed = 0, tasks = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, mode;
    // Extraction splits on white space, so any further columns of a line are ignored.
    fields >> name >> mode;
    const CommandEntry* entry = find_command(name);
    // This has to stop the test, since the next checks dereference the entry.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->mode == ExecMode::Sync, mode != "task") << name;  // a blocking one is a task too
    ++listed;
    tasks += mode == "task";
  }
  // With 167 of 238 names listed as tasks, the remaining 71 must be Sync entries.
  EXPECT_EQ(listed, 238u);
  EXPECT_EQ(tasks, 167u);
  EXPECT_EQ(command_table().size(), listed);
}

TEST(CommandTable, LookupIsExactAndBounded) {
  // Near misses: changed case, a trailing space, a last letter cut off, the empty name. The uncut
  // cancel_render is found below, so the shortened one fails by its missing letter alone.
  for (const char* name : {"Render_effect_stack", "render_effect_stack ", "abcdefghi", "cancel_rende",
                           "a_name_that_is_exactly_forty_seven_bytes_long_xx", ""})
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  EXPECT_NE(find_command("cancel_render"), nullptr);
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Harness h;
  // An unhandled name gives an empty optional, which differs from an answer of kind Error.
  EXPECT_FALSE(h.call("render_effect_stack_v2").has_value());
  EXPECT_FALSE(h.call("Cancel_render").has_value());
}

// The third argument of call is the label of the calling window. The refusal comes before the name
// is looked up: a name that is no command gets the same error here, not the empty optional it
// would get from elsewhere.
TEST(Dispatcher, OutputWindowIsConfinedToItsTwelveCommands) {
  Harness h;
  for (const char* name : {"render_effect_stack", "not_a_command_at_all", "cancel_render"}) {
    auto a = h.call(name, "{}", "realtime-output");
    ASSERT_TRUE(a.has_value()) << name;
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    EXPECT_EQ(a->text, std::string("canvas output window is not allowed to invoke ") + name);
  }
  auto logged = h.call("log_from_frontend", R"({"record":{"level":"info","message":"hi"}})", "realtime-output");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->kind, Answer::Kind::Json) << logged->text;
  // A label that only looks like the output window's passes the gate.
  auto other = h.call("cancel_render", "{}", "realtime-output ");
  EXPECT_EQ(other->kind, Answer::Kind::Json);
}

TEST(Dispatcher, ArgumentErrorsNameCommandAndKeyAndChangeNothing) {
  Harness h;
  // A reference to the very state the command writes, so the checks below see any effect of a
  // refused call.
  auto& guard = h.app.state().get<AppExitGuard>();
  // The three cases separate a missing key from a present key of the wrong type; an explicit null
  // belongs to the second kind.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}",
       "invalid args `ready` for command `set_app_exit_guard_ready`: command set_app_exit_guard_ready missing required "
       "key ready"},
      {R"({"ready":"yes"})",
       "invalid args `ready` for command `set_app_exit_guard_ready`: invalid type: string \"yes\", expected a boolean"},
      {R"({"ready":null})",
       "invalid args `ready` for command `set_app_exit_guard_ready`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto a = h.call("set_app_exit_guard_ready", c.args);
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    EXPECT_EQ(a->text, c.error);
  }
  EXPECT_FALSE(guard.ready.load());
  // An unknown key beside the right one is ignored, and a command without a result answers the
  // JSON text null.
  EXPECT_EQ(h.call("set_app_exit_guard_ready", R"({"ready":true,"extra":1})")->text, "null");
  EXPECT_TRUE(guard.ready.load());
}

// These errors name the command but no argument, unlike those for a bad value, because the body as
// a whole is refused. The last body begins with a complete, valid object: a parser that stopped
// there would set the flag, which the final check rules out.
TEST(Dispatcher, MalformedBodiesAreRefusedWithoutRunningTheHandler) {
  Harness h;
  for (const char* body : {"{\"ready\":", "[true]", "nul", "{\"ready\":true} trailing"}) {
    auto a = h.call("set_app_exit_guard_ready", body);
    EXPECT_EQ(a->kind, Answer::Kind::Error) << body;
    EXPECT_TRUE(a->text.starts_with("invalid args for command `set_app_exit_guard_ready`: ")) << a->text;
  }
  // 200 arrays opened and none closed must end in an ordinary error answer, however deep the
  // nesting.
  std::string deep(200, '[');
  EXPECT_EQ(h.call("cancel_render", deep)->kind, Answer::Kind::Error);
  EXPECT_FALSE(h.app.state().get<AppExitGuard>().ready.load());
}

TEST(Dispatcher, CommandsOfUnbuiltAreasAnswerAnErrorNamingThem) {
  Harness h;
  for (const char* name : {"render_effect_stack", "save_project", "list_desktop_video_sources"}) {
    auto a = h.call(name);
    // The names are recognised, so an answer must be present even though it is an error.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->kind, Answer::Kind::Error);
    EXPECT_NE(a->text.find(name), std::string::npos) << a->text;
  }
}

TEST(Dispatcher, SimulateSentryPanicAlwaysAnswersItsError) {
  Harness h;
  auto a = h.call("simulate_sentry_panic");
  EXPECT_EQ(a->kind, Answer::Kind::Error);
  // The expected text is the same whichever way the tests are built.
  EXPECT_EQ(a->text, "simulate_sentry_panic is only enabled in debug builds");
}

TEST(Dispatcher, CancelRenderRaisesTheWatermarkToRequestsSoFar) {
  Harness h;
  // Other tests cancel renders too, so the watermark need not start at zero; the test compares it
  // with this earlier value.
  std::uint64_t before = render_cancel_watermark().load();
  std::uint64_t g1 = next_render_generation();
  std::uint64_t g2 = next_render_generation();
  EXPECT_EQ(h.call("cancel_render")->text, "null");
  // A generation counts as cancelled when it is not zero and not above the watermark. If g1 is 5
  // and g2 is 6, the cancel sets the watermark to 6: 5 and 6 are cancelled, and the next one, 7,
  // is not.
  EXPECT_EQ(render_cancel_watermark().load(), g2);
  EXPECT_GE(render_cancel_watermark().load(), before);
  EXPECT_TRUE(render_generation_cancelled(g1));
  EXPECT_TRUE(render_generation_cancelled(g2));
  EXPECT_FALSE(render_generation_cancelled(0));
  h.call("cancel_render");
  EXPECT_EQ(render_cancel_watermark().load(), g2);  // a second cancel without new renders moves nothing
  EXPECT_FALSE(render_generation_cancelled(next_render_generation()));
}

TEST(Dispatcher, LogDirectoryAndDrainedQueues) {
  Harness h;
  auto dir = h.call("get_log_directory");
  // The quotes are added by hand, so this holds for a directory whose name needs no JSON escapes.
  EXPECT_EQ(dir->text, "\"" + log::resolve_log_dir() + "\"");
  EXPECT_EQ(h.call("drain_pending_document_opens")->text, "[]");
  // The text file is dropped and the upper-case PNG is kept, so two of the three paths are queued.
  // The single event counts the queued ones, hence the 2 in its payload.
  enqueue_document_open_paths(h.app, {"/tmp/a.qorvex", "/tmp/notes.txt", "/tmp/b.PNG"});
  EXPECT_EQ(h.call("drain_pending_document_opens")->text, R"(["/tmp/a.qorvex","/tmp/b.PNG"])");
  // Draining empties the queue, so the second drain finds nothing.
  EXPECT_EQ(h.call("drain_pending_document_opens")->text, "[]");
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:document-open");
  EXPECT_EQ(events[0].payload, R"({"pendingCount":2})");
}

TEST(Dispatcher, LegalConsentIsRecordedWhereStartUpReadsIt) {
  Harness h;
  TempFolder dir;
  // Consent is looked for under a folder name that does not exist yet, so the test starts without
  // a record.
  ScopedEnv env{{"XDG_DATA_HOME", dir / "fresh"}};
  EXPECT_FALSE(consent_given());
  // A version of nothing but white space counts as empty, while the padded one further down is
  // accepted.
  EXPECT_EQ(h.call("set_legal_consent", R"({"version":" \t "})")->text, "legal consent version must not be empty");
  EXPECT_NE(h.call("set_legal_consent", R"({"version":7})")->kind, Answer::Kind::Json);
  // Neither refused call may leave a record behind.
  EXPECT_FALSE(consent_given());
  auto ok = h.call("set_legal_consent", R"({"version":"  2026-10-27  "})");
  EXPECT_EQ(ok->kind, Answer::Kind::Json);
  EXPECT_EQ(ok->text, "null");
  EXPECT_TRUE(consent_given());
}

TEST(Dispatcher, RefusedHandOversAreNamedToThePage) {
  Harness h;
  announce_refused_document_paths(h.app, {});
  EXPECT_TRUE(h.app.events().empty());
  // The event carries file names without their folders, and a quote within a name is escaped in
  // the JSON.
  announce_refused_document_paths(h.app, {"/tmp/notes.txt", "/x/\"odd\".doc"});
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:document-open-refused");
  EXPECT_EQ(events[0].payload, R"({"names":["notes.txt","\"odd\".doc"]})");
  EXPECT_EQ(h.call("drain_pending_document_opens")->text, "[]");
}

// A file dropped on a window may be read by that page; folders and missing files are left out,
// and nothing at all is announced when nothing is left.
TEST(Dispatcher, DroppedFilesAreGrantedAndAnnouncedToTheirWindow) {
  Harness h;
  TempFolder dir;
  // A size of 2 needs 2 x 2 x 2 = 8 rows, all given here so that the last probe can succeed. The
  // temporary stream closes at the end of the statement, so the file is complete by then.
  std::ofstream(dir / "look.cube") << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  // The folder has an image's extension, so the name alone must not get it accepted.
  std::filesystem::create_directory(dir / "folder.png");
  auto& grants = h.app.state().get<FileGrants>();
  EXPECT_FALSE(grants.covers(dir / "look.cube"));
  // The same call succeeds at the end of the test; what changes in between is the grant from the
  // drop.
  EXPECT_NE(h.call("probe_cube_file", R"({"path":")" + (dir / "look.cube") + R"("})")->kind, Answer::Kind::Json);

  announce_dropped_files(h.app, "main", {dir / "missing.png", dir / "folder.png"});
  EXPECT_TRUE(h.app.events().empty());
  announce_dropped_files(h.app, "main", {dir / "folder.png", dir / "look.cube", dir / "missing.png"});
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:files-dropped");
  EXPECT_EQ(events[0].window, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].payload, R"({"paths":[")" + (dir / "look.cube") + R"("]})");
  EXPECT_TRUE(grants.covers(dir / "look.cube"));
  EXPECT_FALSE(grants.covers(dir / "folder.png"));
  EXPECT_EQ(h.call("probe_cube_file", R"({"path":")" + (dir / "look.cube") + R"("})")->kind, Answer::Kind::Json);
}

// A drag over the window tells the page the files' names only, and grants nothing.
TEST(Dispatcher, DraggedFilesAreNamedOnly) {
  Harness h;
  announce_dragged_files(h.app, "main", {"/somewhere/p.qorvex", "/x/a.png"});
  // Unlike a drop with nothing left, an empty drag still sends an event, with an empty list of
  // names.
  announce_dragged_files(h.app, "main", {});
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "quorvane:files-dragging");
  EXPECT_EQ(events[0].payload, R"({"names":["p.qorvex","a.png"]})");
  EXPECT_EQ(events[1].payload, R"({"names":[]})");
  EXPECT_FALSE(h.app.state().get<FileGrants>().covers("/somewhere/p.qorvex"));
}

TEST(Dispatcher, AHandlerThatThrowsStillAnswersOnce) {
  Harness h;
  // A poisoned state makes the drain fail with the state's text instead of crashing.
  auto& pending = h.app.state().get<DocumentOpenState>().pending;
  // The lock is a named variable, so it is still held at the throw. Unwinding releases it and
  // leaves the state poisoned, and catching the exception does not undo that.
  try {
    auto lock = pending.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto a = h.call("drain_pending_document_opens");
  EXPECT_EQ(a->kind, Answer::Kind::Error);
  EXPECT_EQ(a->text, "DocumentOpenState poisoned");
}

}  // namespace
}  // namespace qv
