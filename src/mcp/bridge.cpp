#include "mcp/bridge.hpp"

namespace qv::mcp {

Status<> run_mcp_bridge(TaskRuntime&, const std::string& connection_file) {
  if (!connection_file.starts_with('/')) return Err{"Connection file path must be absolute"};
  // The protocol server and the editor's loopback endpoint are not part of this build yet.
  return Err{"the automation bridge is not available in this build"};
}

}  // namespace qv::mcp
