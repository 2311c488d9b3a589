// The process entry only forwards to the run-mode choice; nothing of the program runs before.
#include <cstdio>

#include "app/run_editor.hpp"
#include "app/run_mode.hpp"

int main(int argc, char** argv) {
  auto mode = qv::choose_run_mode(argc, argv);
  if (std::holds_alternative<qv::UsageError>(mode)) {
    std::fprintf(stderr, "quorvane MCP: %s\n", qv::kBridgeUsage);
    return 1;
  }
  if (auto* bridge = std::get_if<qv::BridgeMode>(&mode)) return qv::run_bridge_mode(*bridge);
  qv::run_editor(argc, argv);
}
