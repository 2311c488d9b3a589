// The one table of automation tools, shared by the bridge (which publishes it and maps calls to
// editor methods) and the editor's endpoint (which checks arguments and rights against it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

struct ToolSpec {
  // What agents are shown.
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  json::Value input_schema;
  std::optional<json::Value> output_schema;
  std::optional<json::Value> annotations;
  std::optional<json::Value> icons;
  std::optional<json::Value> meta;
  // The system's own.
  std::string method;
  std::string scope;  // "inspect" or "edit"
  bool background = false;
};

extern const std::string_view kToolManifestText;

Result<std::vector<ToolSpec>> tool_specs_from_text(std::string_view text);

// The built-in manifest, read once per process; a manifest that does not read stops the process.
const std::vector<ToolSpec>& tool_specs();
const ToolSpec* find_tool_by_name(std::string_view name);
const ToolSpec* find_tool_by_method(std::string_view method);

// The published description of one tool, without method, scope and background.
json::Value published_tool(const ToolSpec& tool);

}  // namespace qv::mcp

namespace qv::mcp {

// The tool behind an editor method with its arguments checked against the tool's schema.
Result<const ToolSpec*> resolve_tool_call(std::string_view method, const json::Value& params);

}  // namespace qv::mcp
