// The per-response parts of serving an HTML page: fresh nonces in place of the placeholders, and
// the content-security policy that admits them and the table's scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/app_config.hpp"

namespace qv::shell {

struct PageNonces {
  std::vector<std::uint64_t> script, style;  // in the order they were written
};

// Replaces every script and style nonce placeholder by its own random 64-bit number.
PageNonces fill_nonces(std::vector<std::uint8_t>& html);

// The configured policy with 'self', the nonces and the hashes added to "script-src" and
// "style-src" where there are any, written "name sources; name sources".
std::string page_policy(const std::vector<CspDirective>& configured, const PageNonces& nonces,
                        const std::vector<std::string>& script_hashes);

}  // namespace qv::shell
