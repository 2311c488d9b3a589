/*
 * Filters sign-in callbacks out of a list of addresses and passes them to the shared pending
 * queue. Each text is trimmed, parsed and matched on scheme, host and path; a match goes on in its
 * parsed form, and the rest are dropped without a log line here.
 */
#include "state/auth_deeplink.hpp"

#include <cctype>

#include "host/app_handle.hpp"
#include "state/pending_queue.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"

namespace qv {

namespace {

// A page that never drains must not let a flood of deliveries grow memory without bound.
constexpr std::size_t kPendingCallbackLimit = 64;

}  // namespace

bool is_auth_callback_url(const Url& url) {
  // A user name, password or port beside the host does not matter.
  std::string_view host = url.host;
  // User information goes first, as it may hold a colon of its own, and is cut at the last "@":
  // "user:pw@auth:8080" becomes "auth:8080", then "auth".
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  return url.scheme == "quorvane" && url.has_authority && host == "auth" && url.path == "/callback";
}

std::optional<std::string> parse_auth_callback_url(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  auto url = parse_url(text);
  if (!url || !is_auth_callback_url(*url)) return std::nullopt;
  return url->text();
}

void queue_auth_callback_urls(AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<std::string> callbacks;
  for (const auto& u : urls)
    if (auto normalised = parse_auth_callback_url(u)) callbacks.push_back(std::move(*normalised));
  auto* state = app.state().find<AuthDeeplinkState>();
  // Without the state the queue is passed as null and the call still made.
  queue_and_announce(app, state ? &state->pending : nullptr, std::move(callbacks),
                     {"quorvane:auth-callback", "quorvane::auth_deeplink", "auth callback URLs arrived before state was managed",
                      "failed to emit auth callback event; frontend can still drain pending URLs", kPendingCallbackLimit});
}

}  // namespace qv
