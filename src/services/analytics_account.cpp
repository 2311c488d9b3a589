/*
 * Ties the analytics state to the signed-in account: records the account id with a SHA-256 digest
 * of its refresh token, and resets the stored analytics once the identity changes. On a switch the
 * reset must run before the new account is recorded, because it compares the new id with the one
 * still remembered. The runtime is changed under its lock; the configuration generation is an
 * atomic beside it.
 */
#include "services/analytics_account.hpp"

#include <openssl/sha.h>

#include "host/app_handle.hpp"
#include "services/analytics_queue.hpp"
#include "services/product_analytics.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"

namespace qv::services {

namespace {

// Discards the stored analytics of the previous identity.
void reset_storage(ProductAnalyticsRuntime& runtime) {
  if (!runtime.storage_dir)
    if (auto folder = product_analytics_dir(); folder.ok()) runtime.storage_dir = *folder;
  reset_analytics_storage(runtime);
  runtime.excluded_by_service = false;
  runtime.identity_changed = true;
}

}  // namespace

void set_analytics_account(AppHandle& app, std::string_view account_id, std::string_view refresh_token) {
  auto* state = app.state().find<ProductAnalyticsState>();
  if (!state) return;
  auto runtime = state->runtime->lock();
  if (!runtime.ok()) return;
  (*runtime)->known_account_id = std::string(account_id);
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(refresh_token.data()), refresh_token.size(), digest.data());
  (*runtime)->account_digest = digest;
}

void reset_analytics_on_account_change(AppHandle& app, std::string_view account_id) {
  auto* state = app.state().find<ProductAnalyticsState>();
  if (!state) return;
  auto runtime = state->runtime->lock();
  if (!runtime.ok()) return;
  // With no account remembered there is nothing to compare, so the storage is kept; the digest is
  // cleared either way.
  if ((*runtime)->known_account_id && *(*runtime)->known_account_id != account_id) {
    state->configuration_generation->fetch_add(1, std::memory_order_acq_rel);
    reset_storage(**runtime);
  }
  (*runtime)->account_digest.reset();
}

void reset_analytics_on_sign_out(AppHandle& app) {
  auto* state = app.state().find<ProductAnalyticsState>();
  if (!state) return;
  // Bumped before locking, so the configuration turns stale even when the lock fails.
  state->configuration_generation->fetch_add(1, std::memory_order_acq_rel);
  auto runtime = state->runtime->lock();
  if (!runtime.ok()) return;
  reset_storage(**runtime);
  (*runtime)->known_account_id.reset();
  (*runtime)->account_digest.reset();
}

}  // namespace qv::services
