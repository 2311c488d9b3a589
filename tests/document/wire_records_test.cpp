// The small records written to files, events and command results: fixed key order, no
// omissions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/wire_records.hpp"
#include "json/from_value.hpp"

namespace qv::document {
namespace {

TEST(WireRecords, Writers) {
  Client c{.id = "c1", .name = "Claude", .edit = false, .read_roots = {}, .write_roots = {}, .token = "tok"};
  EXPECT_EQ(*serialize_mcp_client(c),
            "{\n  \"id\": \"c1\",\n  \"name\": \"Claude\",\n  \"edit\": false,\n  \"readRoots\": [],\n  \"writeRoots\": [],\n"
            "  \"token\": \"tok\"\n}");
  c.write_roots = {"/home/u/ok", std::string("/home/u/\xff")};
  EXPECT_FALSE(serialize_mcp_client(c).ok());

  EXPECT_EQ(serialize_progress_ancestor({.container_id = "g1"}), R"({"containerId":"g1","indexInContainer":1,"totalInContainer":1})");
  EXPECT_EQ(serialize_midi_port({.id = "hw:1", .name = "Pad"}), R"({"id":"hw:1","name":"Pad"})");
  EXPECT_EQ(serialize_control_input_event({.sequence = 7, .event = MidiInputEvent{1, ControlMidiMessage::Note, 60, 127}}),
            R"({"sequence":7,"event":{"kind":"midi","channel":1,"message":"note","number":60,"value":127}})");
  EXPECT_EQ(serialize_control_input_event({.sequence = 8, .event = OscInputEvent{"/x", std::nan("")}}),
            R"({"sequence":8,"event":{"kind":"osc","address":"/x","value":null}})");

  EXPECT_EQ(json::to_compact(recent_files_to_value({})), "[]");
  EXPECT_EQ(json::to_compact(recent_files_to_value({{"/a.qvp", "a", "", 1700000000, 640, 480, RecentFileKind::Project}})),
            R"([{"height":480,"kind":"project","last_opened":1700000000,"name":"a","path":"/a.qvp","thumbnail":"","width":640}])");
}

}  // namespace
}  // namespace qv::document
