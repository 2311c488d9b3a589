// Each client's own folder for what the editor generates for it (captures, exports without a
// chosen path); always allowed to that client, never to another. The client lists it and reads
// its files back; a bounded number and size of files may be in it before another is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/control_state.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

inline constexpr std::size_t kArtifactListLimit = 100;
inline constexpr std::uint64_t kArtifactFolderBytes = 2147483648ULL;
inline constexpr std::size_t kArtifactReadLimit = 8388608;

// Created 0700 when missing; answered canonical. Called with the `clients` lock held.
Result<std::string> mcp_client_artifact_dir(const McpClientStore& store, std::string_view client_id);

// By the name's extension, compared exactly.
std::string_view artifact_mime_type(std::string_view path);
// The path of a regular file of the folder named by a plain artifact name.
Result<std::string> resolve_artifact_name(const std::string& folder, std::string_view name);
// {"artifacts": [...]}, sorted by name; more than 100 files is an error.
Result<json::Value> list_mcp_artifacts(const std::string& folder);
// Whether one more generated file may go into the folder.
Status<> check_artifact_quota(const std::string& folder);
// {"blob", "mimeType", "uri"} of the file `params.name`, at most 8 MiB.
Result<json::Value> read_mcp_artifact(const std::string& folder, const json::Value& params);

}  // namespace qv::mcp
