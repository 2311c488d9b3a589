// The GPU environment switches: on only for "1" or "true" in any letter case, never trimmed.
// The pixel sort's lane switches are "set" instead: present with any valid UTF-8 text, even "0".
#pragma once

#include <optional>
#include <string>

namespace qv::gpu {

bool env_switch_on(const char* name);

// The variable's text when it is present and valid UTF-8.
std::optional<std::string> read_env_utf8(const char* name);
inline bool env_text_set(const char* name) { return read_env_utf8(name).has_value(); }

}  // namespace qv::gpu
