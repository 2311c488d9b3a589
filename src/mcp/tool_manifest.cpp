/*
 * Turns the manifest text into the table of tools and answers lookups on it. tool_specs parses the
 * built-in text on first use through tool_specs_from_text, which has read_tool check and copy each
 * entry; later calls share that one table, and the find functions return pointers into it that
 * stay valid until the process ends. published_tool goes the other way and rebuilds the JSON shown
 * to agents. resolve_tool_call joins lookup and validation: it finds the tool by method, then
 * tests the arguments against its input schema.
 */
#include "mcp/tool_manifest.hpp"

#include <cstdio>
#include <cstdlib>

#include "json/text.hpp"
#include "mcp/json_schema.hpp"

namespace qv::mcp {
namespace {

// Fills the caller's slot as it goes, so after an error `tool` may be partly filled;
// tool_specs_from_text then discards the whole list.
Status<> read_tool(const json::Value& entry, ToolSpec& tool) {
  const auto* o = entry.as_object();
  if (!o) return Err{"a tool entry is not an object"};
  // `out` is generic so that the same check can fill a plain string and an optional one. An absent
  // optional member leaves the optional empty, which published_tool later reads as "leave out".
  auto text = [&](std::string_view key, bool required, auto& out) -> Status<> {
    const json::Value* v = entry.find(key);
    if (!v) return required ? Status<>(Err{"missing `" + std::string(key) + "`"}) : ok_unit;
    if (!v->is_string()) return Err{"`" + std::string(key) + "` must be a string"};
    out = *v->as_string();
    return ok_unit;
  };
  // `list` selects the JSON kind that is accepted: `icons` must be an array, the other members
  // read this way must be objects. All of them may be absent.
  auto object = [&](std::string_view key, bool list, auto& out) -> Status<> {
    const json::Value* v = entry.find(key);
    if (!v) return ok_unit;
    if (list ? !v->is_array() : !v->is_object())
      return Err{"`" + std::string(key) + "` must be " + (list ? "a list" : "an object")};
    out = *v;
    return ok_unit;
  };
  // A braced list is evaluated in full, left to right, before the loop starts, so every member is
  // read and the first error in this order is the one returned. An entry lacking both name and
  // scope reports the missing `name`.
  for (auto r : {text("name", true, tool.name), text("method", true, tool.method), text("scope", true, tool.scope),
                 text("title", false, tool.title), text("description", false, tool.description),
                 object("outputSchema", false, tool.output_schema), object("annotations", false, tool.annotations),
                 object("icons", true, tool.icons), object("_meta", false, tool.meta)})
    if (!r.ok()) return r;
  // Required, unlike the output schema, because resolve_tool_call has to check arguments against
  // it.
  const json::Value* schema = entry.find("inputSchema");
  if (!schema) return Err{"missing `inputSchema`"};
  if (!schema->is_object()) return Err{"`inputSchema` must be an object"};
  tool.input_schema = *schema;
  // When absent, the default false of ToolSpec stands.
  if (const json::Value* background = entry.find("background")) {
    if (!background->is_bool()) return Err{"`background` must be a boolean"};
    tool.background = *background->as_bool();
  }
  return ok_unit;
}

}  // namespace

// All or nothing: one bad entry rejects the whole manifest. The error gives the entry's position
// counted from 0, as in "tool 0: missing `name`".
Result<std::vector<ToolSpec>> tool_specs_from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{parsed.error().display()};
  const auto* list = parsed->as_array();
  if (!list) return Err{"the tool manifest is not a list"};
  // One slot per entry up front, so the table keeps the manifest's order.
  std::vector<ToolSpec> tools(list->size());
  for (std::size_t i = 0; i < list->size(); ++i)
    if (auto r = read_tool((*list)[i], tools[i]); !r.ok())
      return Err{"tool " + std::to_string(i) + ": " + r.error()};
  return tools;
}

// The initialiser of a function-level static runs once, even when several threads make the first
// call together, and the table is not changed afterwards, so it can be read without a lock.
const std::vector<ToolSpec>& tool_specs() {
  // Never freed: bridge calls still running at exit keep reading it.
  static const auto* tools = [] {
    auto read = tool_specs_from_text(kToolManifestText);
    if (!read.ok()) {
      std::fprintf(stderr, "valid MCP tool definitions: %s\n", read.error().c_str());
      std::abort();
    }
    return new std::vector<ToolSpec>(std::move(read).value());
  }();
  return *tools;
}

// A linear search in manifest order: if two entries shared a name the first would win. Returns
// null for an unknown name, so callers must test the result.
const ToolSpec* find_tool_by_name(std::string_view name) {
  for (const auto& t : tool_specs())
    if (t.name == name) return &t;
  return nullptr;
}

// The same search by editor method, used by resolve_tool_call; here too the first match wins and
// null means unknown.
const ToolSpec* find_tool_by_method(std::string_view method) {
  for (const auto& t : tool_specs())
    if (t.method == method) return &t;
  return nullptr;
}

// Optional members that were absent from the manifest are left out, not written as null, so the
// result has the same shape as the entry it came from.
json::Value published_tool(const ToolSpec& tool) {
  json::Value::Object o;
  o.insert_or_assign("name", tool.name);
  if (tool.title) o.insert_or_assign("title", *tool.title);
  if (tool.description) o.insert_or_assign("description", *tool.description);
  o.insert_or_assign("inputSchema", tool.input_schema);
  if (tool.output_schema) o.insert_or_assign("outputSchema", *tool.output_schema);
  if (tool.annotations) o.insert_or_assign("annotations", *tool.annotations);
  if (tool.icons) o.insert_or_assign("icons", *tool.icons);
  if (tool.meta) o.insert_or_assign("_meta", *tool.meta);
  return json::Value(std::move(o));
}

}  // namespace qv::mcp

namespace qv::mcp {

// Errors come in a fixed order with distinct texts: unknown method, then a schema that does not
// compile, then arguments that break the schema. The pointer returned on success belongs to the
// shared table and must not be freed.
Result<const ToolSpec*> resolve_tool_call(std::string_view method, const json::Value& params) {
  const ToolSpec* tool = find_tool_by_method(method);
  if (!tool) return Err{"METHOD_NOT_FOUND: Unknown quorvane command " + std::string(method)};
  // Compiled before the arguments are looked at, so that a faulty schema is reported as such and
  // not blamed on the caller's input.
  if (auto compiled = compile_json_schema(tool->input_schema); !compiled.ok())
    return Err{"Invalid command schema: " + compiled.error()};
  if (auto broken = first_schema_error(tool->input_schema, params)) return Err{"INVALID_ARGUMENTS: " + *broken};
  return tool;
}

}  // namespace qv::mcp
