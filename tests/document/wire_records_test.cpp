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
  // This writer returns a result that can fail, so it is dereferenced here. The text is indented
  // by two spaces, and empty root lists stay as [] instead of being left out.
  EXPECT_EQ(
      *serialize_mcp_client(c),
      "{\n  \"id\": \"c1\",\n  \"name\": \"Claude\",\n  \"edit\": false,\n  \"readRoots\": [],\n  \"writeRoots\": [],\n"
      "  \"token\": \"tok\"\n}");
  // The byte 0xff never occurs in UTF-8, so the second path cannot become a JSON string. One such
  // path fails the whole client, even though the first root is fine.
  c.write_roots = {"/home/u/ok", std::string("/home/u/\xff")};
  EXPECT_FALSE(serialize_mcp_client(c).ok());

  // Only the container id is given; index and total both come from the record's defaults of 1.
  EXPECT_EQ(serialize_progress_ancestor({.container_id = "g1"}),
            R"({"containerId":"g1","indexInContainer":1,"totalInContainer":1})");
  EXPECT_EQ(serialize_midi_port({.id = "hw:1", .name = "Pad"}), R"({"id":"hw:1","name":"Pad"})");
  // The event's alternative selects the "kind" tag, which sits in the same object as that
  // alternative's own fields.
  EXPECT_EQ(serialize_control_input_event({.sequence = 7, .event = MidiInputEvent{1, MidiMessageKind::Note, 60, 127}}),
            R"({"sequence":7,"event":{"kind":"midi","channel":1,"message":"note","number":60,"value":127}})");
  // JSON has no NaN, so the value becomes null while its key stays.
  EXPECT_EQ(serialize_control_input_event({.sequence = 8, .event = OscInputEvent{"/x", std::nan("")}}),
            R"({"sequence":8,"event":{"kind":"osc","address":"/x","value":null}})");

  // Going through a value tree sorts the keys alphabetically, so "height" comes first here,
  // whereas serialize_recent_file starts with "path".
  EXPECT_EQ(json::to_compact(recent_files_to_value({})), "[]");
  EXPECT_EQ(
      json::to_compact(recent_files_to_value({{"/a.qvp", "a", "", 1700000000, 640, 480, RecentFileKind::Project}})),
      R"([{"height":480,"kind":"project","last_opened":1700000000,"name":"a","path":"/a.qvp","thumbnail":"","width":640}])");
}

using namespace qv::json::testing;

TEST(WireRecords, RecentFiles) {
  // Has no "kind" key, so rows built on it also cover reading an entry without one.
  const std::string entry =
      R"({"path":"/p/a.png","name":"a","thumbnail":"","last_opened":1700000000000,"width":640,"height":480})";
  // The same entry as written back: a missing kind is read as "image" and then always spelled out.
  const std::string entry_out =
      R"({"path":"/p/a.png","name":"a","thumbnail":"","last_opened":1700000000000,"width":640,"height":480,"kind":"image"})";
  // Swaps the value of one key in a copy of the entry. The old value is taken to end at the next
  // comma or closing brace, so it must contain neither, and the key must be present. For example,
  // with("last_opened", "-1") turns "last_opened":1700000000000 into "last_opened":-1 and leaves
  // the rest alone.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string e = entry;
    const auto at = e.find("\"" + key + "\":");
    const auto end = e.find_first_of(",}", at);
    return e.replace(at, end - at, "\"" + key + "\":" + value);
  };
  // The array row gives the kind as {"project":null}, an accepted second spelling of the variant.
  // Its expected text cuts the last 8 characters, "image" with its quotes and the closing brace,
  // and puts "project" in their place. Variant names are case-sensitive, and 1.7e12 is refused for
  // u64 although it is a whole number, because it is written as a floating point.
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

  // The reader takes a whole array and returns a list, hence the brackets around the single entry.
  auto list = recent_file_from_value(*json::parse("[" + entry + "]"));
  ASSERT_TRUE(list.ok()) << list.error().display();
  EXPECT_EQ(serialize_recent_file((*list)[0]), entry_out);
  // Reads the written form back. This time the kind is given explicitly, and the text must come
  // out unchanged.
  auto again = recent_file_from_value(*json::parse("[" + serialize_recent_file((*list)[0]) + "]"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(serialize_recent_file((*again)[0]), entry_out);
  EXPECT_EQ(recent_file_from_value(*json::parse("[]"))->size(), 0u);
  EXPECT_EQ(recent_file_from_value(*json::parse("{}")).error().display(), "invalid type: map, expected a sequence");
  // One bad entry fails the whole list; the good one before it is not returned.
  EXPECT_EQ(recent_file_from_value(*json::parse("[" + entry + R"(,{"path":"/b"}])")).error().display(),
            "missing field `name`");
  EXPECT_EQ(*recent_file_kind_from_value(json::Value("project")), RecentFileKind::Project);
}

TEST(WireRecords, CameraStatus) {
  CameraStatus s;
  s.installation = "installed";
  s.bundled = true;
  // The two optional texts differ when unset: error is written as null, while setupMessage is left
  // out entirely.
  EXPECT_EQ(serialize_camera_status(s), R"({"running":false,"installation":"installed","bundled":true,"error":null})");
  s.setup_message = "Approve the extension in System Settings";
  EXPECT_EQ(serialize_camera_status(s), R"({"running":false,"installation":"installed","bundled":true,"error":null,)"
                                        R"("setupMessage":"Approve the extension in System Settings"})");
  // Starting from a fresh record clears the setup message, so its key must vanish from the next
  // output.
  s = CameraStatus{};
  s.running = true;
  // The installation state is plain text, so a word outside the usual ones is written as it
  // stands.
  s.installation = "sideways";
  // Covers escaping: quotes and the newline get a backslash form, while the accented letter goes
  // out unescaped.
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

TEST(WireRecords, WindowProbe) {
  // Uses negative coordinates and a whole-number scale. The scale is a floating point and is
  // written as 2.0, while sizes and positions stay integers.
  WindowProbeState before{.mode = WindowProbeMode::Maximized,
                          .is_fullscreen = false,
                          .is_maximized = true,
                          .is_focused = true,
                          .is_visible = true,
                          .is_minimized = false,
                          .occlusion_visible = std::nullopt,
                          .scale_factor = 2,
                          .inner_size_physical = {2880, 1620},
                          .outer_size_physical = {2880, 1700},
                          .outer_position_physical = {-1440, -80}};
  // Kept apart so that it can be spliced in as the nested "previousNative" object. The empty
  // occlusion_visible shows up as null, not as a missing key.
  const std::string state =
      R"({"mode":"maximized","isFullscreen":false,"isMaximized":true,"isFocused":true,"isVisible":true,)"
      R"("isMinimized":false,"occlusionVisible":null,"scaleFactor":2.0,"innerSizePhysical":{"width":2880,"height":1620},)"
      R"("outerSizePhysical":{"width":2880,"height":1700},"outerPositionPhysical":{"x":-1440,"y":-80}})";
  // Fields not set below keep their defaults: every flag false, and currentNative null.
  WindowProbeResult r;
  r.requested_mode = WindowProbeMode::Fullscreen;
  r.previous_native = before;
  r.error = "fullscreen needs a user gesture";
  EXPECT_EQ(serialize_window_probe_result(r),
            R"({"ok":false,"requestedMode":"fullscreen","modeSettled":false,"needsUserActivation":false,)"
            R"("transitionAttempted":false,"restoredPreviousMode":false,"previousNative":)" +
                state + R"(,"currentNative":null,"error":"fullscreen needs a user gesture"})");

  // Reuses the record as a success, with both states present and the error cleared.
  r.ok = r.mode_settled = true;
  r.error.reset();
  r.current_native = before;
  // Set to false, as distinct from unset. The previous state still holds null there, so finding
  // "occlusionVisible":false below can only come from the current one.
  r.current_native->occlusion_visible = false;
  const std::string written = serialize_window_probe_result(r);
  EXPECT_NE(written.find(R"("currentNative":{"mode":"maximized",)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("occlusionVisible":false)"), std::string::npos) << written;
  // A cleared error is still written, as null, and remains the last key.
  EXPECT_TRUE(written.ends_with(R"(,"error":null})")) << written;
}

TEST(WireRecords, PuppetWarpMesh) {
  EXPECT_EQ(serialize_puppet_warp_mesh({}), "[]");
  // 0.1f must be written as 0.1, not with the longer digits it gets when widened to a double. NaN
  // and infinity each become null in place, so every point keeps two entries.
  PuppetWarpMeshTriangle t{.rest = {{{0, 0}, {10, 0}, {0, 0.1f}}},
                           .deformed = {{{1.5f, -2}, {std::nanf(""), 0}, {0, INFINITY}}},
                           .depth_key = 0.25f};
  EXPECT_EQ(
      serialize_puppet_warp_mesh({t}),
      R"([{"rest":[[0.0,0.0],[10.0,0.0],[0.0,0.1]],"deformed":[[1.5,-2.0],[null,0.0],[0.0,null]],"depthKey":0.25}])");
}

TEST(WireRecords, AiCreditSource) {
  // Keys are in writing order, so the same text serves as input and expected output.
  const std::string answer =
      R"({"inputAssetId":"src_1","width":1024,"height":768,"mimeType":"image/png","expiresAt":1767225600})";
  // Keys may come in any order, and unknown ones are skipped along with nested content, as with
  // "url". That is why the miscased "InputAssetId" is reported as a missing field and not as an
  // unknown one. Expiry is signed, so -5 is read. A missing field is only noticed at the closing
  // brace, which is character 64 in the FromText row.
  run_rows<AiCreditSource>({
      reads(answer, AllContexts, answer),
      reads(
          R"({"expiresAt":-5,"mimeType":"image/webp","height":1,"width":4294967295,"inputAssetId":"s","url":{"a":[1]}})",
          AllContexts, R"({"inputAssetId":"s","width":4294967295,"height":1,"mimeType":"image/webp","expiresAt":-5})"),
      reads(R"(["s",2,3,"image/jpeg",4])", AllContexts,
            R"({"inputAssetId":"s","width":2,"height":3,"mimeType":"image/jpeg","expiresAt":4})"),
      fails(R"({"inputAssetId":"s","width":2,"height":3,"mimeType":"image/png"})", FromValue,
            "missing field `expiresAt`"),
      fails(R"({"inputAssetId":"s","width":2,"height":3,"mimeType":"image/png"})", FromText,
            "missing field `expiresAt` at line 1 column 64"),
      fails(R"({"inputAssetId":"s","width":-1})", FromValue, "invalid value: integer `-1`, expected u32"),
      fails(R"({"inputAssetId":"s","width":4294967296})", FromValue,
            "invalid value: integer `4294967296`, expected u32"),
      fails(R"({"inputAssetId":"s","width":1,"height":1,"mimeType":"m","expiresAt":1.5})", FromValue,
            "invalid type: floating point `1.5`, expected i64"),
      fails(R"({"InputAssetId":"s","width":1,"height":1,"mimeType":"m","expiresAt":1})", FromValue,
            "missing field `inputAssetId`"),
      fails(R"(["s",2,3,"image/jpeg"])", FromValue, "invalid length 4, expected struct AiCreditSource with 5 elements"),
  });
  // The text entry point and the writer must agree: reading the answer and writing it again gives
  // the same text.
  auto read = read_ai_credit_source(answer);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(serialize_ai_credit_source(*read), answer);
}

}  // namespace
}  // namespace qv::document
