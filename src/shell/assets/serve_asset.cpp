// Serving a request of the page scheme from the asset table.
#include <string>

#include "logging/logging.hpp"
#include "shell/app_config.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/assets/page_policy.hpp"
#include "utils/percent_encoding.hpp"

namespace qv::shell {

namespace {

// The key a request path names: query and fragment are not part of it, escapes are decoded
// (a malformed escape is kept as written), one trailing slash is dropped.
std::string request_key(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string key = percent_decode(path).value_or(std::string(path));
  if (!key.empty() && key.back() == '/') key.pop_back();
  if (key.empty()) return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

const AssetEntry* find_with_fallbacks(const AssetTable& table, const std::string& key) {
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (const AssetEntry* entry = table.find(candidate)) return entry;
  return nullptr;
}

}  // namespace

Result<ServedAsset> serve_asset(const ApplicationContext& context, std::string_view path) {
  std::string key = request_key(path);
  std::string not_found = "asset not found: " + key;
  if (!context.assets) return Err{not_found};
  const AssetEntry* entry = find_with_fallbacks(*context.assets, key);
  if (!entry) return Err{not_found};

  auto bytes = context.assets->read(*entry);
  if (!bytes.ok()) {
    log::error("quorvane::shell", "asset table entry is damaged", {{"key", entry->key}, {"error", bytes.error()}});
    return Err{not_found};
  }

  ServedAsset served{std::move(*bytes), std::string(entry->mime), {}};
  if (entry->mime == "text/html") {
    PageNonces nonces = fill_nonces(served.body);
    served.csp = page_policy(context.csp, nonces, context.assets->script_hashes());
  }
  return served;
}

}  // namespace qv::shell
