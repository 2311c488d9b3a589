/*
 * Keeps one refresh token per service name in the desktop's Secret Service through libsecret, with
 * blocking calls. Reading, writing and deleting each connect first, so an unreachable service
 * gives a different message from a failed operation. Errors are text that starts with
 * AUTH_STORAGE.
 */
#include "services/keychain.hpp"

#include <libsecret/secret.h>

namespace qv::services {

namespace {

constexpr const char* kAccount = "refresh_token";

// Items are matched by their two attributes and not by the schema name. The null entry ends the
// attribute list.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "software.trovanel.quorvane.Auth",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards; null is
// accepted.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

// Reaching the Secret Service is the "entry" the other steps work on.
Status<> open_entry() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return Err{"AUTH_STORAGE:Couldn't open auth secret entry: " + take_message(error)};
  g_object_unref(service);
  return ok_unit;
}

}  // namespace

Result<std::optional<std::string>> read_keychain_refresh_token(std::string_view service) {
  if (auto opened = open_entry(); !opened.ok()) return Err{opened.error()};
  const std::string name(service);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", name.c_str(), "account",
                                              kAccount, nullptr);
  // A null secret alone means nothing is stored; only the error marks a failed read.
  if (error) return Err{"AUTH_STORAGE:Secret-store read failed: " + take_message(error)};
  if (!secret) return std::optional<std::string>();
  std::string token = secret;
  secret_password_free(secret);
  // An empty stored token counts as none.
  if (token.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(token));
}

Status<> write_keychain_refresh_token(std::string_view service, std::string_view token) {
  if (auto opened = open_entry(); !opened.ok()) return opened;
  // libsecret needs terminated strings, which a string_view does not promise.
  const std::string name(service), secret(token);
  GError* error = nullptr;
  // Storing under the same attributes replaces the earlier token.
  if (!secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Quorvane sign-in", secret.c_str(),
                                  nullptr, &error, "service", name.c_str(), "account", kAccount, nullptr))
    return Err{"AUTH_STORAGE:Secret-store write failed: " + take_message(error)};
  return ok_unit;
}

Status<> delete_keychain_refresh_token(std::string_view service) {
  if (auto opened = open_entry(); !opened.ok()) return opened;
  const std::string name(service);
  GError* error = nullptr;
  secret_password_clear_sync(token_schema(), nullptr, &error, "service", name.c_str(), "account", kAccount, nullptr);
  // The call also returns false when nothing matched, so only the error is checked and deleting an
  // absent token succeeds.
  if (error) return Err{"AUTH_STORAGE:Secret-store delete failed: " + take_message(error)};
  return ok_unit;
}

}  // namespace qv::services
