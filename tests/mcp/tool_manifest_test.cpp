// The built-in tool table: its shape, what reading a manifest refuses, and the rules its schemas
// carry for the editor.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "json/text.hpp"
#include "mcp/json_schema.hpp"
#include "mcp/tool_manifest.hpp"

namespace qv::mcp {
namespace {

TEST(ToolManifest, OneHundredAndFourClosedToolsInOrder) {
  const auto& tools = tool_specs();
  // An assertion, because front() and back() below need a table that is not empty. A new tool
  // changes this number, the two set sizes after the loop and, if its scope is inspect, the 29
  // there.
  ASSERT_EQ(tools.size(), 104u);
  EXPECT_EQ(tools.front().name, "quorvane_status");
  EXPECT_EQ(tools.front().scope, "inspect");
  EXPECT_EQ(tools.back().name, "quorvane_set_camera_output");
  EXPECT_EQ(tools.back().scope, "edit");
  // Sets drop repeats, so sizes of 104 after the loop prove that no name or method occurs twice.
  std::set<std::string> names, methods, background;
  int inspect = 0;
  for (const auto& t : tools) {
    SCOPED_TRACE(t.name);
    names.insert(t.name);
    methods.insert(t.method);
    EXPECT_EQ(t.name, "quorvane_" + t.method);
    // Adds 1 for each inspect tool. As the next line allows only two scopes, 29 of these leave 75
    // edit tools.
    inspect += t.scope == "inspect";
    EXPECT_TRUE(t.scope == "inspect" || t.scope == "edit");
    if (t.background) background.insert(t.method);
    EXPECT_TRUE(compile_json_schema(t.input_schema).ok());
    EXPECT_EQ(json::write_compact(*t.input_schema.find("additionalProperties")), "false");
    // Comparing the compact text fixes the content and the key order at once: every tool wraps its
    // result in a single required "data" that may hold anything.
    EXPECT_EQ(json::write_compact(*t.output_schema),
              R"({"additionalProperties":false,"properties":{"data":{}},"required":["data"],"type":"object"})");
    EXPECT_FALSE(*t.annotations->find("openWorldHint")->as_bool());
    EXPECT_TRUE(t.description && !t.description->empty());
    // An unknown argument is refused by every tool.
    json::Value::Object extra;
    // The schema has to refuse this by itself, since first_schema_error sees nothing but the
    // schema and the arguments.
    extra.insert_or_assign("unexpectedArgument", 1);
    EXPECT_TRUE(first_schema_error(t.input_schema, json::Value(std::move(extra))));
  }
  EXPECT_EQ(names.size(), 104u);
  EXPECT_EQ(methods.size(), 104u);
  EXPECT_EQ(inspect, 29);
  EXPECT_EQ(background, (std::set<std::string>{"export_animation_file", "import_creative_asset", "generate_creative_asset",
                                               "run_smart_mask", "apply_creative_asset"}));
  // The published form leaves out method and scope, which the table keeps for its own use; find
  // gives null for a missing key.
  EXPECT_FALSE(published_tool(tools.front()).find("method"));
  EXPECT_FALSE(published_tool(tools.front()).find("scope"));
}

TEST(ToolManifest, ReadingRefusesIncompleteEntries) {
  // Written without braces so that a case can add fields before closing the object, or close it at
  // once.
  const std::string base = R"("name":"quorvane_x","inputSchema":{"type":"object"},"method":"x","scope":"edit")";
  // An unknown field such as "category" is ignored, and white space may follow the array. Other
  // text after it is refused in the list below.
  EXPECT_TRUE(tool_specs_from_text("[{" + base + R"(,"category":"ignored"}])").ok());
  EXPECT_TRUE(tool_specs_from_text("[{" + base + "}]\n \t").ok());
  // The first four entries leave out scope, method, name and inputSchema in turn. The next two
  // give background and annotations the wrong type, and the last three are an object instead of an
  // array, text after the array and an entry that is not an object. The vector type is spelled out
  // because literals and strings are mixed.
  for (const std::string& bad : std::vector<std::string>{R"([{"name":"quorvane_x","inputSchema":{},"method":"x"}])",
                          R"([{"name":"quorvane_x","inputSchema":{},"scope":"edit"}])",
                          R"([{"inputSchema":{},"method":"x","scope":"edit"}])",
                          R"([{"name":"quorvane_x","method":"x","scope":"edit"}])", "[{" + base + R"(,"background":1}])",
                          "[{" + base + R"(,"annotations":[]}])", "{}", "[{" + base + "}] x", "[3]"}) {
    EXPECT_FALSE(tool_specs_from_text(bad).ok()) << bad;
  }
}

TEST(ToolManifest, ResolvingACallChecksItsArguments) {
  struct Case {
    const char* method;
    const char* params;
    const char* error;
  } cases[] = {
      {"nope", "{}", "METHOD_NOT_FOUND: Unknown quorvane command nope"},
      {"set_canvas", R"({"width":10,"height":20})", ""},
      {"set_canvas", R"({"height":20})", R"(INVALID_ARGUMENTS: "width" is a dependency of "height")"},
      {"edit_mask", R"({"id":"l","action":"settings"})", R"(INVALID_ARGUMENTS: "settings" is a required property)"},
      {"edit_mask", R"({"id":"l","action":"add_effect"})", R"(INVALID_ARGUMENTS: "endpointId" is a required property)"},
      {"edit_mask", R"({"id":"l","action":"settings","settings":{"invert":true}})", ""},
      {"set_audio_source", R"({"source":"file"})", R"(INVALID_ARGUMENTS: "path" is a required property)"},
      {"edit_audio_clip", R"({"inputId":"i","action":"source","startSec":0})", R"(INVALID_ARGUMENTS: "endSec" is a required property)"},
      {"run_ui_perf_probe", R"({"durationMs":16000})", "INVALID_ARGUMENTS: 16000 is greater than the maximum of 15000"},
      {"probe_render_benchmark_correctness", R"({"frameNumber":0,"operationId":"x"})",
       "INVALID_ARGUMENTS: Additional properties are not allowed ('operationId' was unexpected)"},
      {"remove_layers", R"({"ids":["a","a"]})", R"(INVALID_ARGUMENTS: ["a","a"] has non-unique elements)"},
      {"new_project", R"({"width":1,"height":1,"background":"#00ff0"})",
       R"(INVALID_ARGUMENTS: "#00ff0" does not match "^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$")"},
      {"render_preview", R"({"scale":0.3})", "INVALID_ARGUMENTS: 0.3 is not one of [0.1,0.25,0.5,0.75,1]"},
  };
  for (const auto& c : cases) {
    // Calls are resolved by method, without the "quorvane_" prefix. The code before the colon
    // tells an unknown method from bad arguments, and the rest is the schema's first error. In
    // edit_mask the action decides what is required: "settings" needs settings, "add_effect" needs
    // endpointId. "#00ff0" has five hex digits where the pattern takes six or eight.
    auto r = resolve_tool_call(c.method, json::parse(c.params).value());
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.method << " " << c.params;
  }
}

}  // namespace
}  // namespace qv::mcp
