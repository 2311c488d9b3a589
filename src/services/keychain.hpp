// The user's Secret Service keyring (libsecret), the only place a refresh token is kept. Without
// a running Secret Service every call fails: a token is never put anywhere else instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::services {

// Each fails with an "AUTH_STORAGE:" text. An item with an empty secret reads as none.
Result<std::optional<std::string>> read_keychain_refresh_token(std::string_view service);
Status<> write_keychain_refresh_token(std::string_view service, std::string_view token);
// No item counts as success.
Status<> delete_keychain_refresh_token(std::string_view service);

}  // namespace qv::services
