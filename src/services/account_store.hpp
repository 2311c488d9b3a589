// The signed-in account on this machine: the refresh token in the keyring, and the session file
// auth_session.json (mode 0600) in the application data folder that records when the stored
// session last changed. A token an older version left in the file moves into the keyring the
// first time it is read. Every storage step runs under an advisory lock on
// auth_session.json.lock, so threads and processes sharing the folder take turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/owned_fd.hpp"
#include "utils/result.hpp"

namespace qv::json {
struct RecordDesc;
}

namespace qv::services {

inline constexpr std::string_view kAuthKeychainService = "quorvane.auth";

struct AuthSessionFile {
  std::uint32_t version = 0;
  std::optional<std::string> refresh_token;
  std::optional<std::string> updated_at;
};
const json::RecordDesc& record_desc(const AuthSessionFile*);

// <data folder>/auth_session.json, creating the folder.
Result<std::string> auth_session_file_path();
Result<OwnedFd> lock_auth_store(const std::string& session_path);
// A missing, unreadable or damaged file reads as the empty record.
AuthSessionFile read_auth_session_file(const std::string& path);
Status<> write_auth_session_file(const std::string& path, const AuthSessionFile& record);

Result<std::optional<std::string>> load_refresh_token();
Status<> store_refresh_token(std::string_view token);
Status<> clear_stored_session(const std::string& session_path, std::string_view service);
// Reads the keyring only: no lock and no move out of the file. Any failure is
// "PRODUCT_ANALYTICS_AUTH_UNAVAILABLE".
Result<std::optional<std::string>> read_refresh_token_for_upload();

}  // namespace qv::services
