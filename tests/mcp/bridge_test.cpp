// The bridge's own rules without an editor: the files it reads, the address it accepts, how an
// editor answer becomes a result, the tool result forms, revisions and the sorting of lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../shell/temp_folder.hpp"
#include "json/text.hpp"
#include "mcp/bridge_client.hpp"
#include "mcp/bridge_lines.hpp"
#include "mcp/bridge_server.hpp"

namespace qv::mcp {
namespace {

namespace fs = std::filesystem;

// Feeds the bridge's helpers small tables of input and compares the exact text that comes back, be
// it a value or an error. The tests follow a call roughly in the order the bridge meets it: the
// connection and discovery files, the address, the editor's answer, and then the tool result built
// from it. Line sorting and revision settling belong to the other side, where an agent talks to
// the bridge. The expected JSON is compact with sorted keys, so a change in key order or wording
// fails here.
TEST(BridgeAddress, OnlyTheLoopbackRpcEndpoint) {
  const std::string refused = "The quorvane bridge must be a loopback HTTP /rpc endpoint";
  struct Case {
    const char* url;
    const char* expected;  // the normalised address, or the refusal
  } cases[] = {
      {"http://127.0.0.1:4821/rpc", "http://127.0.0.1:4821/rpc"},
      {"HTTP://127.0.0.1:4821/rpc", "http://127.0.0.1:4821/rpc"},
      {"http://127.0.0.1/rpc", "http://127.0.0.1/rpc"},
      {"http://127.0.0.1:80/rpc", "http://127.0.0.1/rpc"},
      {"http://2130706433:9/rpc", "http://127.0.0.1:9/rpc"},
      {"http://0x7f.1:9/rpc", "http://127.0.0.1:9/rpc"},
      {"http://127.0.0.1:9/x/../rpc", "http://127.0.0.1:9/rpc"},
      {"http://localhost:9/rpc", refused.c_str()},
      {"http://[::1]:9/rpc", refused.c_str()},
      {"https://127.0.0.1:9/rpc", refused.c_str()},
      {"http://127.0.0.1:9/rpc/", refused.c_str()},
      {"http://127.0.0.1:9/rpc?", refused.c_str()},
      {"http://127.0.0.1:9/rpc#", refused.c_str()},
      {"http://agent@127.0.0.1:9/rpc", refused.c_str()},
      {"http://127.0.0.1.nip.io:9/rpc", refused.c_str()},
      {"not a url", "Invalid local bridge URL"},
      {"http://127.0.0.1:99999/rpc", "Invalid local bridge URL"},
      {"http://256.0.0.1/rpc", "Invalid local bridge URL"},
  };
  // Two refusals are told apart: text that does not parse as an address at all, such as port 99999
  // or the octet 256, and a valid address that is not the permitted endpoint, such as localhost.
  for (const auto& c : cases) {
    auto r = validate_bridge_url(c.url);
    EXPECT_EQ(r.ok() ? r->text : r.error(), c.expected) << c.url;
  }
}

TEST(BridgeFiles, ConnectionFilesAreReadStrictly) {
  testing::TempFolder temp;
  // The stream is a temporary, so the file is flushed and closed before the path is returned. That
  // lets the table below write its files inside its own initialiser.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(temp / name, std::ios::binary) << text;
    return temp / name;
  };
  const std::string good = R"({"clientId":"c","token":"t","discoveryPath":"/d"})";
  const std::string invalid = "Invalid MCP connection file";
  // Whitespace after the JSON is allowed, here a newline. The "trailing" case below shows that
  // other characters after it are not.
  EXPECT_EQ(read_bridge_connection(write("ok", good + "\n")).value().token, "t");
  // The three fields may also come as an array, read by position: client id, token, discovery
  // path.
  EXPECT_EQ(read_bridge_connection(write("list", R"(["c","t","/d"])")).value().discovery_path, "/d");
  // The link points at the valid file written above, so its refusal can only come from its being a
  // link and not from its contents.
  fs::create_symlink(temp / "ok", temp / "link");
  // Pads the valid text with spaces to exactly 1 << 20 = 1048576 bytes, the largest size accepted.
  // The "over" case adds one space, 1048577 bytes, and must fail although the JSON is still valid.
  std::string padded = good + std::string((1 << 20) - good.size(), ' ');
  struct Case {
    std::string path, error;
  } cases[] = {
      {temp / "missing", std::string(kConnectionUnavailable)},
      {temp / "link", invalid},
      {write("extra", R"({"clientId":"c","token":"t","discoveryPath":"/d","x":"y"})"), invalid},
      {write("number", R"({"clientId":"c","token":1,"discoveryPath":"/d"})"), invalid},
      {write("trailing", good + "x"), invalid},
      {write("latin1", R"({"clientId":"c)" "\xe9" R"(","token":"t","discoveryPath":"/d"})"), invalid},
      {write("deep", std::string(300, '[') + std::string(300, ']')), invalid},
      {write("limit", padded), ""},
      {write("over", padded + " "), invalid},
  };
  for (const auto& c : cases) {
    auto r = read_bridge_connection(c.path);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.path;
  }
  // The discovery file keeps only what the bridge needs and ignores the rest.
  auto d = read_bridge_discovery(write("discovery", R"({"instanceId":"i","pid":42,"url":"u","version":"1.4.3"})"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->url, "u");
  EXPECT_EQ(d->pid, 42);
}

TEST(BridgeForwarding, EditorAnswersBecomeResultsOrTexts) {
  // The mere presence of "error" makes the answer a failure, even when it is null beside a result.
  // Its text is the error itself if that is a string, else its "message", else a general text.
  // Valid JSON with neither key, or that is not an object, counts as a null result; only text that
  // is not JSON is an invalid response.
  struct Case {
    const char* body;
    const char* result;  // compact JSON, or empty when it fails
    const char* error;
  } cases[] = {
      {R"({"error":"INSTANCE_CHANGED: Reconnect to quorvane"})", "", "INSTANCE_CHANGED: Reconnect to quorvane"},
      {R"({"error":{"code":-32000,"message":"BUSY: later"},"id":1})", "", "BUSY: later"},
      {R"({"error":{"code":-32000}})", "", "quorvane request failed"},
      {R"({"error":null,"result":1})", "", "quorvane request failed"},
      {R"({"result":[1,"a"]})", R"([1,"a"])", ""},
      {R"({"id":1})", "null", ""},
      {"[1]", "null", ""},
      {"", "", "Invalid quorvane bridge response"},
      {"<html>moved</html>", "", "Invalid quorvane bridge response"},
  };
  for (const auto& c : cases) {
    auto r = bridge_answer(c.body);
    EXPECT_EQ(r.ok() ? json::write_compact(*r) : "", c.result) << c.body;
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.body;
  }
}

TEST(BridgeForwarding, AMissingConnectionFileFailsTheCallOnly) {
  // Creating the client checks only the form of the path. The file is read when a request is
  // forwarded, so a missing file fails that call and not the creation.
  auto client = create_mcp_bridge_client("/nonexistent/connection.json");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(forward_bridge_request(*client, "status", json::Value()).error(), kConnectionUnavailable);
  EXPECT_EQ(create_mcp_bridge_client("relative.json").error(), "Connection file path must be absolute");
  EXPECT_EQ(create_mcp_bridge_client("").error(), "Connection file path must be absolute");
}

TEST(BridgeToolResults, SuccessAndFailureForms) {
  // The "_mcpImage" member is lifted out of the data and becomes a second content item. What
  // remains appears twice, as text and as structured content, so the image bytes are in neither
  // copy.
  auto ok = tool_result(json::parse(R"({"b":1,"a":2,"_mcpImage":{"type":"image","mimeType":"image/png","data":"AA=="}})").value());
  EXPECT_EQ(json::write_compact(ok),
            R"({"content":[{"text":"{\"data\":{\"a\":2,\"b\":1}}","type":"text"},{"data":"AA==","mimeType":"image/png","type":"image"}],)"
            R"("isError":false,"structuredContent":{"data":{"a":2,"b":1}}})");
  EXPECT_EQ(json::write_compact(tool_result(json::Value())),
            R"({"content":[{"text":"{\"data\":null}","type":"text"}],"isError":false,"structuredContent":{"data":null}})");
  // The code is whatever stands before the first colon, or the whole text when there is none. ":
  // odd" therefore has an empty code. The message keeps the full text in all three cases.
  struct Case {
    const char* text;
    const char* code;
  } failures[] = {{"EDITOR_NOT_READY: Complete quorvane startup", "EDITOR_NOT_READY"},
                  {"Response exceeds the MCP size limit", "Response exceeds the MCP size limit"},
                  {": odd", ""}};
  for (const auto& f : failures) {
    auto r = tool_result(Result<json::Value>(Err{std::string(f.text)}));
    EXPECT_TRUE(*r.find("isError")->as_bool());
    EXPECT_EQ(*r.find("structuredContent")->find("data")->find("error")->find("code")->as_string(), f.code);
    EXPECT_EQ(*r.find("structuredContent")->find("data")->find("error")->find("message")->as_string(), f.text);
    EXPECT_EQ(*(*r.find("content")->as_array())[0].find("text")->as_string(), f.text);
  }
}

TEST(BridgeServerInfo, RevisionsSettleBeforeTheCutoff) {
  // Three known revisions are echoed back. Anything else, whether newer, older than the known ones
  // or empty, settles on 2025-11-25.
  for (auto [asked, settled] : std::initializer_list<std::pair<const char*, const char*>>{
           {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"2025-11-25", "2025-11-25"},
           {"2026-07-28", "2025-11-25"}, {"2030-01-01", "2025-11-25"}, {"2024-01-01", "2025-11-25"}, {"", "2025-11-25"}})
    EXPECT_EQ(settle_protocol_revision(asked), settled) << asked;
  auto info = bridge_server_info();
  EXPECT_EQ(json::write_compact(*info.find("serverInfo")), R"({"name":"quorvane","version":"1.4.3"})");
  EXPECT_EQ(json::write_compact(*info.find("capabilities")), R"({"prompts":{},"resources":{},"tools":{}})");
}

TEST(BridgeLines, EachLineIsAMessageSkippedOrRefused) {
  using O = BridgeLine::Outcome;
  // Text that is not valid JSON or UTF-8 is skipped, while valid JSON of the wrong shape is
  // refused. A malformed message is still skipped when it looks like a notification: an unknown
  // method without an id, or a method under "notifications/". "tools/list" without an id is
  // refused because it is known as a request. A leading byte order mark and a trailing carriage
  // return are tolerated.
  struct Case {
    std::string line;
    O outcome;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", O::Message},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\r", O::Message},
      {"\xEF\xBB\xBF" R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})", O::Message},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", O::Message},
      {R"({"jsonrpc":"2.0","id":2,"result":{}})", O::Message},
      {"", O::Skip},
      {"   ", O::Skip},
      {"{\"jsonrpc\":", O::Skip},
      {"{\"a\":\"\xff\"}", O::Skip},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", O::InvalidRequest},
      {"7", O::InvalidRequest},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", O::InvalidRequest},
      {R"({"jsonrpc":"1.0","method":"made/up"})", O::Skip},
      {R"({"jsonrpc":"1.0","id":1,"method":"notifications/made-up"})", O::Skip},
      {R"({"jsonrpc":"1.0","method":"tools/list"})", O::InvalidRequest},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", O::InvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", O::InvalidRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_bridge_line(c.line).outcome, c.outcome) << c.line;
  // The id stays a JSON value, so "x" keeps its quotes here and a string id is not confused with a
  // number.
  auto request = classify_bridge_line(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"n"}})");
  EXPECT_EQ(request.message.kind, BridgeMessage::Kind::Request);
  EXPECT_EQ(json::write_compact(request.message.id), R"("x")");
  EXPECT_EQ(json::write_compact(request.message.params), R"({"name":"n"})");
}

}  // namespace
}  // namespace qv::mcp
