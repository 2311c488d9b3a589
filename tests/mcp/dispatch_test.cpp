// One forwarded automation call from the endpoint's side to the page's and back: the event, the
// page's commands, retries, jobs, cancellation and the checks before anything reaches the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include "../app/support.hpp"
#include "../commands/project_fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "../shell/temp_folder.hpp"
#include "json/text.hpp"
#include "mcp/artifacts.hpp"
#include "mcp/client_store.hpp"
#include "mcp/dispatch.hpp"
#include "state/file_grants.hpp"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;

// What the page does with each forwarded call; set per test.
struct PagePlan {
  bool begin = true;
  // Raw JSON text, pasted into the reply unquoted. Without a value the "result" key is left out
  // altogether, which is not the same as sending null.
  std::optional<std::string> result = "{\"done\":true}";
  // Plain text that is quoted on sending. It may be set together with a result.
  std::optional<std::string> error;
  // When false the call is left waiting, and the test must reply itself or cancel the call.
  bool answer = true;
};

// Stands on both sides of a forwarded call. rpc() enters as the endpoint would for a client
// already identified, and the event handler set in SetUp plays the page, answering through the
// same commands according to the plan. Both meet in the shared control state.
class ForwardingTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  testing::ScopedEnv env{{"XDG_DATA_HOME", temp / "data"}, {"APPIMAGE", std::nullopt}};
  testing::Harness h;
  // Refers into the harness, so it has to be declared after it.
  AutomationControlState& state = h.app.state().get<AutomationControlState>();
  fs::path root = fs::path(temp / "work");
  // The instance the endpoint claims to serve. A test may overwrite it to act as a leftover of an
  // earlier session.
  std::string instance;
  PagePlan plan;
  std::vector<json::Value> requests;  // payloads of the events the page received
  std::vector<std::string> page_errors;

  void SetUp() override {
    fs::create_directories(root);
    ASSERT_TRUE(answer("set_automation_control_enabled", R"({"enabled":true})").ok());
    ASSERT_TRUE(answer("set_mcp_editor_ready", R"({"ready":true})").ok());
    // The instance id is read only after control has been switched on, when there is one to read.
    instance = *(*state.control.lock())->instance_id;
    h.app.on_event = [this](const testing::SentEvent& e) {
      if (e.name != kAutomationRequestEvent) return;
      requests.push_back(json::parse(e.payload).value());
      std::string id;
      json::append_quoted(id, *requests.back().find("requestId")->as_string());
      if (plan.begin)
        if (auto r = answer("begin_automation_request", "{\"requestId\":" + id + "}"); !r.ok())
          page_errors.push_back(r.error());
      if (!plan.answer) return;
      std::string args = "{\"requestId\":" + id;
      if (plan.result) args += ",\"result\":" + *plan.result;
      if (plan.error) {
        args += ",\"error\":";
        json::append_quoted(args, *plan.error);
      }
      if (auto r = answer("automation_control_reply", args + "}"); !r.ok()) page_errors.push_back(r.error());
    };
  }
  // The handler, and those that tests put in its place, hold references to the fixture and to
  // locals of the test body. It is removed before they can be called on something that is gone.
  void TearDown() override { h.app.on_event = nullptr; }

  // The command's JSON answer, or its error text.
  Result<json::Value> answer(const std::string& command, const std::string& args) {
    auto a = h.call(command, args);
    if (!a) return Err{"not a command"};
    if (a->kind == Answer::Kind::Error) return Err{a->text};
    return json::parse(a->text).value();
  }
  document::Client pair(bool edit) {
    std::string roots = "[" + json::write_compact(json::Value(root.string())) + "]";
    auto paired = answer("pair_mcp_client", std::string(R"({"name":"agent","edit":)") + (edit ? "true" : "false") +
                                                ",\"readRoots\":" + roots + ",\"writeRoots\":" + roots + "}");
    EXPECT_TRUE(paired.ok());
    std::string id = *paired->find("client")->find("id")->as_string();
    // The pairing answer does not carry the whole record, so the client is looked up by id in the
    // store. What comes back is a copy: later changes to the store do not reach it.
    return with_client_store(state, [&](McpClientStore& store) -> Result<document::Client> {
             for (const auto& c : store.clients)
               if (c.id == id) return c;
             return Err{"lost"};
           })
        .value();
  }
  // Runs `work` with the quoted request id after the page's usual handling of each call.
  void also_on_request(std::function<void(const std::string& quoted_id)> work) {
    // Takes a copy of the present handler and calls it first, so the request is already the last
    // in the list when its id is read. Calling this twice stacks both pieces of work.
    auto page = h.app.on_event;
    h.app.on_event = [this, page, work](const testing::SentEvent& e) {
      page(e);
      if (e.name != kAutomationRequestEvent) return;
      std::string id;
      json::append_quoted(id, *requests.back().find("requestId")->as_string());
      work(id);
    };
  }
  // The parameters go in as raw JSON, so a case can also send null or an object with unknown keys.
  static std::string body(std::string_view method, std::string params, int id = 1) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) +
           "\",\"params\":" + params + "}";
  }
  Result<std::string> rpc(const document::Client& client, std::string_view method, std::string params, int id = 1) {
    return handle_automation_rpc(body(method, std::move(params), id), h.app, state, client, instance);
  }
};

TEST_F(ForwardingTest, APageToolGoesToThePageAndItsReplyComesBack) {
  auto client = pair(true);
  auto reply = rpc(client, "set_selection", R"({"ids":["a","b"]})", 7);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The caller's own id, 7, comes back. The page never has to know it, because the event carries a
  // separate request id.
  EXPECT_EQ(*reply, R"({"id":7,"jsonrpc":"2.0","result":{"done":true}})");
  ASSERT_EQ(requests.size(), 1u);
  const json::Value& event = requests[0];
  // The pattern is that of a random UUID: version digit 4 and a variant digit of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(*event.find("requestId")->as_string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(*event.find("clientId")->as_string(), client.id);
  EXPECT_EQ(*event.find("method")->as_string(), "set_selection");
  EXPECT_EQ(json::write_compact(*event.find("params")), R"({"ids":["a","b"]})");
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto expires = static_cast<std::int64_t>(*event.find("expiresAtUnixMs")->as_u64());
  // A call expires 45 seconds after it is made. The two seconds either way allow for the time
  // between sending the event and reading the clock here.
  EXPECT_NEAR(double(expires - now_ms.count()), 45000.0, 2000.0);
  EXPECT_TRUE(page_errors.empty());
  // A finished call must leave nothing pending, or a second reply to it could still be accepted.
  EXPECT_TRUE((*state.pending.lock())->empty());
}

TEST_F(ForwardingTest, PageErrorsAndEmptyRepliesBecomeResponses) {
  auto client = pair(true);
  // An error wins when the page sends both an error and a result, and a reply with neither becomes
  // a null result. A page error is still a proper response, so rpc() succeeds and the error is
  // inside the JSON.
  struct Case {
    std::optional<std::string> result, error;
    std::string response;
  } cases[] = {
      {"{\"x\":1}", "Layer not found", R"({"error":{"code":-32000,"message":"Layer not found"},"id":1,"jsonrpc":"2.0"})"},
      {std::nullopt, std::nullopt, R"({"id":1,"jsonrpc":"2.0","result":null})"},
  };
  for (const auto& c : cases) {
    plan.result = c.result;
    plan.error = c.error;
    EXPECT_EQ(rpc(client, "undo", "{}").value(), c.response);
  }
}

TEST_F(ForwardingTest, RefusalsBeforeThePage) {
  auto inspect_only = pair(false);
  // The client may only inspect, yet the first four cases fail for other reasons. That shows the
  // order of the checks: the method's name, then its arguments, then the permission.
  struct Case {
    std::string method, params, error;
  } cases[] = {
      {"no_such_tool", "{}", "METHOD_NOT_FOUND: Unknown quorvane command no_such_tool"},
      {"undo", "null", "INVALID_ARGUMENTS: null is not of type \"object\""},
      {"undo", R"({"extra":1})", "INVALID_ARGUMENTS: Additional properties are not allowed ('extra' was unexpected)"},
      {"set_canvas", R"({"width":10})", "INVALID_ARGUMENTS: \"height\" is a dependency of \"width\""},
      {"undo", "{}", "PERMISSION_DENIED: This client has inspection access only"},
      {"get_job", R"({"jobId":"j"})", ""},  // inspection is allowed: reaches the page
  };
  for (const auto& c : cases) {
    requests.clear();
    auto r = rpc(inspect_only, c.method, c.params);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.method;
      EXPECT_EQ(requests.size(), 1u);
    } else {
      // These refusals are the error of the call itself, not a response text. If the call succeeds
      // by mistake, its reply is compared instead and so shows up in the failure message.
      EXPECT_EQ(r.ok() ? *r : r.error(), c.error) << c.method;
      EXPECT_TRUE(requests.empty()) << c.method;
    }
  }
}

TEST_F(ForwardingTest, TheEditorMustBeReadyAndControlOnForTheSameInstance) {
  auto client = pair(true);
  ASSERT_TRUE(answer("set_mcp_editor_ready", R"({"ready":false})").ok());
  EXPECT_EQ(rpc(client, "undo", "{}").error(), "EDITOR_NOT_READY: Complete quorvane startup and account or consent prompts");
  ASSERT_TRUE(answer("set_mcp_editor_ready", R"({"ready":true})").ok());
  // The id no longer matches the running instance. Control is on and the editor is ready at this
  // point, so only the mismatch can cause the refusal.
  instance = "an-older-instance";
  EXPECT_EQ(rpc(client, "undo", "{}").error(), "CONTROL_STOPPED");
  EXPECT_TRUE(requests.empty());
}

TEST_F(ForwardingTest, OneCallAtATimeButStatusIsAlwaysAnswered) {
  auto client = pair(true);
  plan.answer = false;
  std::promise<void> emitted;
  auto page = h.app.on_event;
  h.app.on_event = [&](const testing::SentEvent& e) {
    page(e);
    // A promise can be fulfilled only once, so a second request event here would throw. The
    // refused "redo" and the status call must not send one.
    if (e.name == kAutomationRequestEvent) emitted.set_value();
  };
  // The call blocks until it is answered, so it needs its own thread. Waiting for the event makes
  // sure that it holds the single place before the second call tries.
  auto first = std::async(std::launch::async, [&] { return rpc(client, "undo", "{}"); });
  emitted.get_future().wait();
  EXPECT_EQ(rpc(client, "redo", "{}").error(), "BUSY: Another MCP request is running; retry shortly");
  EXPECT_TRUE(rpc(client, "connection_status", "{}").ok());
  // Switching control off ends the waiting call at once; the page's late answer finds nothing.
  ASSERT_TRUE(answer("set_automation_control_enabled", R"({"enabled":false})").ok());
  // The cancelled call still returns a response carrying its id, so its caller is not left without
  // an answer.
  EXPECT_EQ(first.get().value(),
            R"({"error":{"code":-32000,"message":"CONTROL_STOPPED: Request cancelled"},"id":1,"jsonrpc":"2.0"})");
  std::string id;
  json::append_quoted(id, *requests[0].find("requestId")->as_string());
  EXPECT_EQ(answer("automation_control_reply", "{\"requestId\":" + id + ",\"result\":1}").error(),
            "MCP request " + *requests[0].find("requestId")->as_string() + " is no longer pending");
  EXPECT_EQ(answer("begin_automation_request", "{\"requestId\":" + id + "}").error(),
            "CONTROL_STOPPED: Request is no longer pending");
}

TEST_F(ForwardingTest, ARevokedClientsReplyIsReplacedByTheRecheck) {
  auto client = pair(true);
  // The page does not announce the start of its work, which leaves the reply as the point where
  // the lost client must be noticed.
  plan.begin = false;
  auto page = h.app.on_event;
  h.app.on_event = [&](const testing::SentEvent& e) {
    // The client is removed before the page answers. rpc() still holds its own copy of the record,
    // so the recheck has to look in the store and not at that copy.
    if (e.name == kAutomationRequestEvent)
      // The registry loses the client while the page works; its success must not stand.
      (void)with_client_store(state, [&](McpClientStore& store) -> Status<> {
        store.clients.clear();
        return ok_unit;
      });
    page(e);
  };
  EXPECT_EQ(rpc(client, "undo", "{}").value(),
            R"({"error":{"code":-32000,"message":"CLIENT_REVOKED: Reconnect this client in Settings > Integrations"},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(ForwardingTest, ARepeatedOperationAnswersTheRecordedReply) {
  auto client = pair(true);
  auto other = pair(true);
  ASSERT_EQ(rpc(client, "undo", R"({"operationId":"op-7"})", 1).value(),
            R"({"id":1,"jsonrpc":"2.0","result":{"done":true}})");
  // The page would now answer differently, so getting the old result back proves that the repeat
  // was not carried out. Only the id in the response is new.
  plan.result = "{\"done\":\"again\"}";
  EXPECT_EQ(rpc(client, "undo", R"({"operationId":"op-7"})", 2).value(),
            R"({"id":2,"jsonrpc":"2.0","result":{"done":true}})");
  EXPECT_EQ(requests.size(), 1u);
  // An operation id is bound to the method and the arguments it was first used with. A change in
  // either one is a conflict, not a new operation.
  EXPECT_EQ(rpc(client, "undo", R"({"operationId":"op-7","expectedRevision":3})").error(),
            "OPERATION_CONFLICT: operationId already used with different arguments");
  EXPECT_EQ(rpc(client, "redo", R"({"operationId":"op-7"})").error(),
            "OPERATION_CONFLICT: operationId already used with different arguments");
  // Another client's identifiers are its own.
  EXPECT_EQ(rpc(other, "undo", R"({"operationId":"op-7"})").value(),
            R"({"id":1,"jsonrpc":"2.0","result":{"done":"again"}})");
  // A refusal before the page is not recorded: the repeat is checked again in full.
  auto inspect_only = pair(false);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(rpc(inspect_only, "undo", R"({"operationId":"op-8"})").error(),
              "PERMISSION_DENIED: This client has inspection access only");
}

TEST_F(ForwardingTest, TheCacheForgetsEverythingPastItsLimit) {
  auto client = pair(true);
  // Uses op-0 to op-256, each sent to the page once. Repeating op-0 reaches the page again because
  // its record has been dropped, while op-256, the last of the loop, is still answered from its
  // record.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(rpc(client, "undo", "{\"operationId\":\"op-" + std::to_string(i) + "\"}").ok());
  ASSERT_EQ(requests.size(), 257u);
  ASSERT_TRUE(rpc(client, "undo", R"({"operationId":"op-0"})").ok());
  EXPECT_EQ(requests.size(), 258u);  // acted again
  ASSERT_TRUE(rpc(client, "undo", R"({"operationId":"op-256"})").ok());
  EXPECT_EQ(requests.size(), 258u);  // the newest survived
}

TEST_F(ForwardingTest, PathsOutsideTheClientsFoldersNeverReachThePage) {
  auto client = pair(true);
  // The name begins with "work", the approved folder's name. A check that merely compared the
  // start of the path text would let this folder through.
  fs::create_directories(temp / "workshop");
  std::ofstream(root / "in.png") << "x";
  std::ofstream(fs::path(temp / "workshop") / "out.png") << "x";
  const std::string denied = "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";
  auto q = [](const fs::path& p) { return json::write_compact(json::Value(p.string())); };
  struct Case {
    std::string method, params, error;
  } cases[] = {
      {"import_media", R"({"kind":"image","path":)" + q(fs::path(temp / "workshop") / "out.png") + "}", denied},
      {"import_media", R"({"kind":"image","path":"in.png"})", "FILE_ACCESS_DENIED: Use an absolute file path"},
      {"save_project", R"({"path":)" + q(root / "in.png.qorvex") + "}", ""},
      {"export_still_image", R"({"path":)" + q(root / "in.png") + "}",
       "FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"},
      {"add_effect", R"({"parameters":{"layers":[{"maskPath":)" + q(fs::path(temp / "workshop") / "out.png") + "}]}}", denied},
      {"set_keyframe", R"({"effectId":"e","parameterPath":"/not/a/file","time":0,"value":1})", ""},
      {"add_effect", R"({"parameters":{"source":)" + q(fs::path(temp / "workshop") / "out.png") + "}}", denied},
      {"add_effect", R"({"parameters":{"source":"file://)" + (fs::path(temp / "workshop") / "out.png").string() + "\"}}", denied},
      {"add_effect", R"({"parameters":{"source":"~/secret.png"}})", "FILE_ACCESS_DENIED: Use an absolute file path"},
      {"add_effect", R"({"parameters":{"VIDEOPATH":)" + q(fs::path(temp / "workshop") / "out.png") + "}}", denied},
      {"add_effect", R"({"parameters":{"source":)" + q(root / "in.png") + "}}", ""},
      {"export_presets", R"({"ids":["p"],"path":)" + q(root) + "}", "FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"},
  };
  for (const auto& c : cases) {
    requests.clear();
    auto r = rpc(client, c.method, c.params);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.params << ": " << (r.ok() ? "" : r.error());
    } else {
      EXPECT_EQ(r.ok() ? *r : r.error(), c.error) << c.params;
      EXPECT_TRUE(requests.empty());
    }
  }
}

TEST_F(ForwardingTest, BackgroundJobsOutliveTheirRequest) {
  auto client = pair(true);
  std::ofstream(root / "asset.png") << "x";
  std::string job_result;
  plan.answer = false;
  also_on_request([&](const std::string& id) {
    // Retaining is tried while the request is still pending, since it is the request that shows
    // which client and command the job belongs to.
    auto retained = answer("retain_mcp_job", "{\"requestId\":" + id + ",\"jobId\":\"job-1\"}");
    job_result = retained.ok() ? "retained" : retained.error();
    (void)answer("automation_control_reply", "{\"requestId\":" + id + ",\"result\":{\"jobId\":\"job-1\"}}");
  });
  ASSERT_TRUE(rpc(client, "undo", "{}").ok());
  // "undo" is not among the commands that may start a job. The call itself still succeeds; only
  // the wish to keep it alive is refused.
  EXPECT_EQ(job_result, "This command is not a background job");

  auto asset = json::write_compact(json::Value((root / "asset.png").string()));
  ASSERT_TRUE(rpc(client, "import_creative_asset", "{\"kind\":\"image\",\"path\":" + asset + "}").ok());
  EXPECT_EQ(job_result, "retained");
  // The import's request has been answered by now, yet the job id is accepted where a request id
  // is expected, so the work can go on under it.
  EXPECT_TRUE(answer("begin_automation_request", R"({"requestId":"job-1"})").ok());
  EXPECT_EQ(answer("retain_mcp_job", R"({"requestId":"gone","jobId":"job-2"})").error(), "Request no longer pending");
  EXPECT_TRUE(answer("finish_mcp_job", R"({"jobId":"job-1"})").ok());
  // Finishing an unknown job is not an error, so finishing one twice does no harm.
  EXPECT_TRUE(answer("finish_mcp_job", R"({"jobId":"never-was"})").ok());
  EXPECT_EQ(answer("begin_automation_request", R"({"requestId":"job-1"})").error(),
            "CONTROL_STOPPED: Request is no longer pending");
}

TEST_F(ForwardingTest, ExportPathsForTheRequestsClient) {
  auto client = pair(true);
  std::vector<Result<json::Value>> resolved;
  // In order: a name to be tidied, a name with nothing usable in it, no name, an extension made
  // only of dots, and a chosen path outside the client's folders.
  std::vector<std::string> asks = {R"("basename":"My Render!","extension":".PNG")", R"("basename":"---","extension":"exr")",
                                   R"("extension":"mp4")", R"("extension":"...")", R"("path":"/etc/out.png","extension":"png")"};
  plan.answer = false;
  also_on_request([&](const std::string& id) {
    for (const auto& a : asks) resolved.push_back(answer("resolve_automation_export_path", "{\"requestId\":" + id + "," + a + "}"));
    (void)answer("automation_control_reply", "{\"requestId\":" + id + "}");
  });
  ASSERT_TRUE(rpc(client, "export_still_image", "{}").ok());
  ASSERT_EQ(resolved.size(), asks.size());
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  // The expected folder is built from the canonical path, because the answers are compared as text
  // and a link in the temporary path would make them differ.
  auto artifacts = with_client_store(state, [&](McpClientStore& s) -> Result<std::string> {
    return (fs::canonical(s.data_folder) / "artifacts" / client.id).string();
  });
  for (int i : {0, 1, 2}) {
    ASSERT_TRUE(resolved[i].ok()) << asks[i];
    EXPECT_EQ(fs::path(*resolved[i]->as_string()).parent_path().string(), *artifacts);
  }
  // "My Render!" becomes "My-Render" and ".PNG" becomes "png". "---" leaves nothing and falls back
  // to "quorvane-export", while a missing name gives "quorvane". The UUID keeps two exports with
  // the same name apart.
  EXPECT_TRUE(std::regex_match(fs::path(*resolved[0]->as_string()).filename().string(), std::regex("My-Render-" + uuid + "\\.png")));
  EXPECT_TRUE(std::regex_match(fs::path(*resolved[1]->as_string()).filename().string(), std::regex("quorvane-export-" + uuid + "\\.exr")));
  EXPECT_TRUE(std::regex_match(fs::path(*resolved[2]->as_string()).filename().string(), std::regex("quorvane-" + uuid + "\\.mp4")));
  EXPECT_EQ(resolved[3].error(), "automation export extension must be non-empty");
  EXPECT_EQ(resolved[4].error(), "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations");
  struct stat st;
  ASSERT_EQ(::stat(artifacts->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(answer("resolve_automation_export_path", R"({"requestId":"gone","extension":"png"})").error(),
            "CONTROL_STOPPED: Request is no longer pending");
}

// Opening a project grants the page every file it names, so each must be the client's to read.
TEST_F(ForwardingTest, AProjectOpensOnlyWhenEveryFileItNamesIsTheClients) {
  auto client = pair(true);
  fs::create_directories(temp / "workshop");
  std::ofstream(root / "in.png") << "x";
  std::ofstream(fs::path(temp / "workshop") / "out.png") << "x";
  // Writes a project archive whose manifest names one media file, and returns the parameters for
  // loading it. The project file itself lies in the approved folder, so only the media path can
  // decide the outcome.
  auto project = [&](const std::string& name, const fs::path& media) {
    std::string quoted = json::write_compact(json::Value(media.string()));
    std::string manifest = R"({"version":"1.0.0","id":"p","name":"P","createdAt":"2026-01-01T00:00:00Z",)"
                           R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":{"type":"image","referenceType":"filepath","path":)" +
                           quoted + R"(,"filename":"x.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}},)"
                           R"("canvas":{},"items":[],"animation":{"enabled":false}})";
    Bytes zip = testing::make_zip({{"manifest.json", testing::bytes_of(manifest)}});
    std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    return "{\"path\":" + json::write_compact(json::Value((root / name).string())) + "}";
  };
  auto& grants = h.app.state().get<FileGrants>();
  bool opened_during_call = false;
  // Runs while the call is still pending, when the page would open the project. For the other
  // projects loaded below, "ok.qorvex" is asked for again but the flag has been checked by then.
  also_on_request([&](const std::string&) { opened_during_call = grants.open_to_read((root / "ok.qorvex").string(), FileKind::Project).ok(); });

  ASSERT_TRUE(rpc(client, "load_project", project("ok.qorvex", root / "in.png")).ok());
  EXPECT_TRUE(opened_during_call);
  EXPECT_FALSE(grants.open_to_read((root / "ok.qorvex").string(), FileKind::Project).ok());  // once, and for that call

  requests.clear();
  const fs::path leaked = fs::path(temp / "workshop") / "out.png";
  // The project file is the client's to read, but a file it names is not. The whole call is
  // refused before the page hears of it, and the message says which file was the cause.
  EXPECT_EQ(rpc(client, "load_project", project("leak.qorvex", leaked)).error(),
            "FILE_ACCESS_DENIED: The project names " + leaked.string() + ", outside this client's folders");
  EXPECT_TRUE(requests.empty());
  // A file that is not there is missing media, whatever its folder.
  EXPECT_TRUE(rpc(client, "load_project", project("gone.qorvex", fs::path(temp / "workshop") / "gone.png")).ok());
  std::ofstream(root / "junk.qorvex") << "not a zip";
  // An archive that cannot be read gives no list of files to check, so loading it fails.
  EXPECT_FALSE(rpc(client, "load_project", R"({"path":)" + json::write_compact(json::Value((root / "junk.qorvex").string())) + "}").ok());
}

// The writers take only paths the user granted: a resolved export path may be written once, as a
// new file, while its call lasts; generated names stop when the client's folder is full.
TEST_F(ForwardingTest, AnExportPathIsWrittenOnceAsANewFileWithinTheFoldersLimit) {
  auto client = pair(true);
  auto& grants = h.app.state().get<FileGrants>();
  std::vector<std::string> seen;
  std::string unused;
  plan.answer = false;
  also_on_request([&](const std::string& id) {
    auto path = answer("resolve_automation_export_path", "{\"requestId\":" + id + R"(,"extension":"png"})");
    if (!path.ok()) {
      seen.push_back(path.error());
    } else {
      auto first = grants.target_to_write(*path->as_string());
      // The permission to write is marked exclusive, meaning the file must be created and not
      // replaced. The next line asks for the same path again, which must fail because the first
      // request used the permission up.
      seen.push_back(first.ok() && first->exclusive ? "exclusive" : "refused");
      seen.push_back(grants.target_to_write(*path->as_string()).ok() ? "again" : "once");
    }
    auto chosen = answer("resolve_automation_export_path", "{\"requestId\":" + id + R"(,"path":)" +
                                                              json::write_compact(json::Value((root / "chosen.png").string())) +
                                                              R"(,"extension":"png"})");
    // This path is resolved but not written during the call, which leaves its permission unused.
    // After the call the test checks that it has lapsed all the same.
    unused = chosen.ok() ? *chosen->as_string() : chosen.error();
    (void)answer("automation_control_reply", "{\"requestId\":" + id + "}");
  });
  ASSERT_TRUE(rpc(client, "export_still_image", "{}").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"exclusive", "once"}));
  EXPECT_EQ(unused, (root / "chosen.png").string());
  EXPECT_FALSE(grants.target_to_write(unused).ok());  // the call has ended

  auto artifacts = with_client_store(state, [&](McpClientStore& s) { return mcp_client_artifact_dir(s, client.id); }).value();
  // Fills the client's folder by hand with 100 files, enough for the next generated name to be
  // refused.
  for (int i = 0; i < 100; ++i) std::ofstream(fs::path(artifacts) / ("f" + std::to_string(i) + ".png")) << "x";
  seen.clear();
  ASSERT_TRUE(rpc(client, "export_still_image", "{}").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder"}));
  // The limit applies to generated names only. A path in an approved folder is still resolved when
  // the client's own folder is full.
  EXPECT_EQ(unused, (root / "chosen.png").string());
}

TEST(MainWindowFocus, FocusIsAskedForAndReadOnTheMainThread) {
  testing::Harness h;
  auto call = [&](const std::string& command) {
    auto a = h.call(command);
    return a ? a->text : std::string("not a command");
  };
  EXPECT_EQ(call("get_automation_main_window_focus_state"), R"({"nativeFocused":false,"shellFocused":false})");
  EXPECT_EQ(call("focus_automation_main_window"), "null");
  EXPECT_EQ(call("get_automation_main_window_focus_state"), R"({"nativeFocused":true,"shellFocused":true})");
  // Without the main window both commands report an error; the state query does not answer with
  // two false values, which would look like a window that merely lacks focus.
  h.app.windows.erase("main");
  EXPECT_EQ(call("focus_automation_main_window"), "main window is unavailable");
  EXPECT_EQ(call("get_automation_main_window_focus_state"), "main window is unavailable");
}

}  // namespace
}  // namespace qv::mcp
