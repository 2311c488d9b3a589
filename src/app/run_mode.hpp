// Chooses the run mode from the command line: the editor, or the automation bridge.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace qv {

struct EditorMode {};
struct BridgeMode {
  std::string connection_file;
};
struct UsageError {};

using RunMode = std::variant<EditorMode, BridgeMode, UsageError>;

// Arguments are compared as raw bytes, the program name skipped.
RunMode choose_run_mode(int argc, const char* const* argv);

inline constexpr const char* kBridgeUsage = "Usage: quorvane --mcp --connection <connection-file>";

// The bridge mode's whole process: returns the exit status (0, or 1 after one line
// "quorvane MCP: <text>" on standard error).
int run_bridge_mode(const BridgeMode& mode);

}  // namespace qv
