/*
 * Maps the argument list to one of three mode values and runs the bridge, turning both a refused
 * result and a thrown standard exception into exit status 1.
 */
#include "app/run_mode.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

#include "mcp/bridge.hpp"

namespace qv {

namespace {
bool equals(const char* arg, const char* expected) { return std::strcmp(arg, expected) == 0; }

int bridge_failure(const std::string& text) {
  std::fprintf(stderr, "quorvane MCP: %s\n", text.c_str());
  return 1;
}
}  // namespace

RunMode choose_run_mode(int argc, const char* const* argv) {
  if (argc < 2 || !equals(argv[1], "--mcp")) return EditorMode{};
  // The count must be exactly 4, so a missing file or an extra argument gives UsageError, not the
  // editor.
  if (argc != 4 || !equals(argv[2], "--connection")) return UsageError{};
  return BridgeMode{argv[3]};
}

int run_bridge_mode(const BridgeMode& mode) {
  try {
    auto result = mcp::run_mcp_bridge(mode.connection_file);
    if (!result.ok()) return bridge_failure(result.error());
  } catch (const std::exception& e) {
    return bridge_failure(e.what());
  }
  return 0;
}

}  // namespace qv
