#include "state/auth_deeplink.hpp"

#include "host/app_handle.hpp"
#include "state/pending_queue.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"

namespace qv {

bool is_auth_callback_url(const Url& url) {
  return url.scheme == "quorvane" && url.has_authority && url.host == "auth" && url.path == "/callback";
}

std::optional<std::string> parse_auth_callback_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !is_auth_callback_url(*url)) return std::nullopt;
  return url->text();
}

void queue_auth_callback_urls(AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<std::string> callbacks;
  for (const auto& u : urls)
    if (auto parsed = parse_url(u); parsed && is_auth_callback_url(*parsed)) callbacks.push_back(u);
  auto* state = app.state().find<AuthDeeplinkState>();
  queue_and_announce(app, state ? &state->pending : nullptr, std::move(callbacks),
                     {"quorvane:auth-callback", "quorvane::auth", "auth callback URLs arrived before state was managed",
                      "failed to emit auth callback event; frontend can still drain pending URLs"});
}

}  // namespace qv
