// The small records written to files, events and command results: fixed key order, no
// omissions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/wire_records.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

TEST(WireRecords, Writers) {
  Client c{.id = "c1", .name = "Claude", .edit = false, .read_roots = {}, .write_roots = {}, .token = "tok"};
  EXPECT_EQ(
      *serialize_mcp_client(c),
      "{\n  \"id\": \"c1\",\n  \"name\": \"Claude\",\n  \"edit\": false,\n  \"readRoots\": [],\n  \"writeRoots\": [],\n"
      "  \"token\": \"tok\"\n}");
  c.write_roots = {"/home/u/ok", std::string("/home/u/\xff")};
  EXPECT_FALSE(serialize_mcp_client(c).ok());

  EXPECT_EQ(serialize_progress_ancestor({.container_id = "g1"}),
            R"({"containerId":"g1","indexInContainer":1,"totalInContainer":1})");
  EXPECT_EQ(serialize_midi_port({.id = "hw:1", .name = "Pad"}), R"({"id":"hw:1","name":"Pad"})");
  EXPECT_EQ(serialize_control_input_event({.sequence = 7, .event = MidiInputEvent{1, MidiMessageKind::Note, 60, 127}}),
            R"({"sequence":7,"event":{"kind":"midi","channel":1,"message":"note","number":60,"value":127}})");
  EXPECT_EQ(serialize_control_input_event({.sequence = 8, .event = OscInputEvent{"/x", std::nan("")}}),
            R"({"sequence":8,"event":{"kind":"osc","address":"/x","value":null}})");

  EXPECT_EQ(json::to_compact(recent_files_to_value({})), "[]");
  EXPECT_EQ(
      json::to_compact(recent_files_to_value({{"/a.qvp", "a", "", 1700000000, 640, 480, RecentFileKind::Project}})),
      R"([{"height":480,"kind":"project","last_opened":1700000000,"name":"a","path":"/a.qvp","thumbnail":"","width":640}])");
}

using namespace qv::json::testing;

TEST(WireRecords, RecentFiles) {
  const std::string entry =
      R"({"path":"/p/a.png","name":"a","thumbnail":"","last_opened":1700000000000,"width":640,"height":480})";
  const std::string entry_out =
      R"({"path":"/p/a.png","name":"a","thumbnail":"","last_opened":1700000000000,"width":640,"height":480,"kind":"image"})";
  auto with = [&](const std::string& key, const std::string& value) {
    std::string e = entry;
    const auto at = e.find("\"" + key + "\":");
    const auto end = e.find_first_of(",}", at);
    return e.replace(at, end - at, "\"" + key + "\":" + value);
  };
  run_rows<RecentFile>({
      reads(entry, AllContexts, entry_out),
      reads(R"(["/p/a.png","a","",1700000000000,640,480,{"project":null}])", AllContexts,
            entry_out.substr(0, entry_out.size() - 8) + "\"project\"}"),
      fails(entry.substr(0, entry.size() - 1) + R"(,"kind":"Project"})", FromValue | FromBuffered,
            "unknown variant `Project`, expected `image` or `project`"),
      fails(with("last_opened", "1.7e12"), FromValue | FromBuffered,
            "invalid type: floating point `1700000000000.0`, expected u64"),
      fails(with("last_opened", "-1"), FromValue | FromBuffered, "invalid value: integer `-1`, expected u64"),
      fails(with("thumbnail", "null"), FromValue | FromBuffered, "invalid type: null, expected a string"),
      fails(R"({"path":"/a"})", FromValue | FromBuffered, "missing field `name`"),
      fails(R"(["/a","a","",1,2])", FromValue | FromBuffered,
            "invalid length 5, expected struct RecentFile with 7 elements"),
      fails("true", FromValue | FromBuffered, "invalid type: boolean `true`, expected struct RecentFile"),
  });

  auto list = recent_file_from_value(*json::parse("[" + entry + "]"));
  ASSERT_TRUE(list.ok()) << list.error().display();
  EXPECT_EQ(serialize_recent_file((*list)[0]), entry_out);
  auto again = recent_file_from_value(*json::parse("[" + serialize_recent_file((*list)[0]) + "]"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(serialize_recent_file((*again)[0]), entry_out);
  EXPECT_EQ(recent_file_from_value(*json::parse("[]"))->size(), 0u);
  EXPECT_EQ(recent_file_from_value(*json::parse("{}")).error().display(), "invalid type: map, expected a sequence");
  EXPECT_EQ(recent_file_from_value(*json::parse("[" + entry + R"(,{"path":"/b"}])")).error().display(),
            "missing field `name`");
  EXPECT_EQ(*recent_file_kind_from_value(json::Value("project")), RecentFileKind::Project);
}

TEST(WireRecords, CameraStatus) {
  CameraStatus s;
  s.installation = "installed";
  s.bundled = true;
  EXPECT_EQ(serialize_camera_status(s), R"({"running":false,"installation":"installed","bundled":true,"error":null})");
  s.setup_message = "Approve the extension in System Settings";
  EXPECT_EQ(serialize_camera_status(s), R"({"running":false,"installation":"installed","bundled":true,"error":null,)"
                                        R"("setupMessage":"Approve the extension in System Settings"})");
  s = CameraStatus{};
  s.running = true;
  s.installation = "sideways";
  s.error = "said \"no\"\nagain, café";
  EXPECT_EQ(serialize_camera_status(s),
            "{\"running\":true,\"installation\":\"sideways\",\"bundled\":false,\"error\":\"said \\\"no\\\"\\nagain, "
            "café\"}");

  // The bridge's text, read by the same table.
  run_rows<CameraStatus>({
      reads(R"({"bundled":true,"running":true,"installation":"installing","error":null,"extra":1})", AllContexts,
            R"({"running":true,"installation":"installing","bundled":true,"error":null})"),
      reads(R"([false,"error",false,"boom","Restart"])", AllContexts,
            R"({"running":false,"installation":"error","bundled":false,"error":"boom","setupMessage":"Restart"})"),
      fails(R"({"running":true,"installation":"installed"})", FromValue, "missing field `bundled`"),
      fails(R"([true,"installed",true])", FromValue, "invalid length 3, expected struct CameraStatus with 5 elements"),
      fails("null", FromValue, "invalid type: null, expected struct CameraStatus"),
  });
}

}  // namespace
}  // namespace qv::document
