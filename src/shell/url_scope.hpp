// The addresses the page may open in the default browser: an allow list of globs over the
// whole URL. A star in the host stands for one or more subdomain labels; "/**" after the host
// stands for any path (with query and fragment). Only https addresses can match.
#pragma once

#include <span>
#include <string_view>

namespace qv::shell {

// Whether `url` matches one of `patterns` ("https://host", "https://host/**",
// "https://*.host", "https://*.host/**"). Addresses with credentials, a port, blanks, control
// characters, backslashes or escapes in the host never match.
bool url_allowed(std::string_view url, std::span<const std::string_view> patterns);

// The allow list of the opener, in its order.
std::span<const std::string_view> open_url_allow_list();

}  // namespace qv::shell
