#include "mcp/artifacts.hpp"

#include <filesystem>

#include "mcp/private_files.hpp"

namespace qv::mcp {

Result<std::string> mcp_client_artifact_dir(const McpClientStore& store, std::string_view client_id) {
  // Client ids are UUIDs the registry made; anything else must not reach a path.
  if (client_id.empty() || client_id.find_first_not_of("0123456789abcdef-") != std::string_view::npos)
    return Err{"Invalid MCP client id"};
  std::string folder = (std::filesystem::path(store.data_folder) / "artifacts" / std::string(client_id)).string();
  if (auto made = ensure_private_directory(folder); !made.ok()) return Err{made.error()};
  std::error_code ec;
  auto resolved = std::filesystem::canonical(folder, ec);
  if (ec) return Err{ec.message()};
  return resolved.string();
}

}  // namespace qv::mcp
