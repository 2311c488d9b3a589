// Sign-in callbacks that arrive as quorvane://auth/callback addresses, queued until the page
// drains them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/url.hpp"

namespace qv {

class AppHandle;

bool is_auth_callback_url(const Url& url);
// The normalised text of a sign-in callback address, else nothing.
std::optional<std::string> parse_auth_callback_url(std::string_view text);
// Queues the callback addresses and announces "quorvane:auth-callback" with `pendingCount`.
void queue_auth_callback_urls(AppHandle& app, const std::vector<std::string>& urls);

}  // namespace qv
