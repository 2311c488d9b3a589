// Keeps product analytics in step with the signed-in account: a change of account or a
// sign-out makes the page's configuration stale and discards what was collected for the
// previous identity. None of these fails; without the analytics state they do nothing.
#pragma once

#include <string_view>

namespace qv {
class AppHandle;
}

namespace qv::services {

void set_analytics_account(AppHandle& app, std::string_view account_id, std::string_view refresh_token);
void reset_analytics_on_account_change(AppHandle& app, std::string_view account_id);
void reset_analytics_on_sign_out(AppHandle& app);

}  // namespace qv::services
