/*
 * Fetches JSON from the model library's API, reduces the catalogue to a short summary per model,
 * and answers list and search requests from those summaries. Both requests go through
 * fetch_stock_model_catalog, which reads and replaces the process-wide cache under its mutex. A
 * search asks the API only which slugs match, then maps them onto the summaries by id, refreshing
 * the catalogue once if a slug is unknown. Host names are read from the environment at each use,
 * with built-in defaults.
 */
#include "services/stock_models.hpp"

#include <glib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "json/text.hpp"
#include "services/http_request.hpp"
#include "utils/try.hpp"
#include "utils/utf8.hpp"

namespace qv::services {

namespace {

constexpr std::size_t kJsonLimit = 8 << 20;
constexpr auto kCatalogLifetime = std::chrono::seconds(86400);
constexpr std::string_view kModelsPath = "/file/ph-assets/Models/";

// A variable that is set but empty counts as unset and gives the fallback. The result is a copy,
// so it does not depend on the environment's own storage.
std::string setting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

struct CatalogCache {
  std::mutex mutex;  // held across the fetch, so concurrent readers make one request
  // Empty until the first successful fetch. The steady clock keeps the age independent of changes
  // to the system time.
  std::optional<std::pair<std::chrono::steady_clock::time_point, json::Value>> value;
};

CatalogCache& catalog_cache() {
  static CatalogCache cache;
  return cache;
}

// A missing key gives a default-constructed value, so each summary carries the same keys whatever
// the entry lacks.
json::Value copied(const json::Value& entry, std::string_view key) {
  const json::Value* v = entry.is_object() ? entry.find(key) : nullptr;
  return v ? *v : json::Value();
}

// The id enters the thumbnail address unescaped, which relies on the caller having filtered it
// with is_valid_stock_model_id. Creators are the keys of the authors object: keys A and B give "A,
// B", and no authors give an empty string.
json::Value summary(const std::string& id, const json::Value& entry, const StockModelHosts& hosts) {
  std::string creator;
  if (const json::Value* authors = entry.find("authors"); authors && authors->is_object())
    for (const auto& [name, _] : *authors->as_object()) creator += (creator.empty() ? "" : ", ") + name;
  json::Value::Object s;
  s["category"] = copied(entry, "category");
  s["creator"] = json::Value(creator);
  s["description"] = copied(entry, "description");
  s["id"] = json::Value(id);
  s["polycount"] = copied(entry, "polycount");
  s["tags"] = copied(entry, "tags");
  s["thumbnailUrl"] =
      json::Value("https://" + hosts.thumbnail + "/asset_img/thumbs/" + id + ".png?width=256&height=256");
  s["title"] = copied(entry, "name");
  return json::Value(std::move(s));
}

// application/x-www-form-urlencoded as the URL standard writes it.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: std::isalnum is undefined for negative values, and the shift below
  // indexes kHex. For example "a b&c" becomes "a+b%26c", so a typed ampersand cannot start a new
  // query parameter.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Steps by the byte length of each code point, so a two-byte letter counts once.
  for (std::size_t i = 0; i < text.size(); i += utf8_code_point(text, i).second) ++n;
  return n;
}

}  // namespace

StockModelHosts stock_model_hosts() {
  return {setting("QUORVANE_STOCK_MODEL_API_HOST", "api.polyhaven.com"),
          setting("QUORVANE_STOCK_MODEL_DOWNLOAD_HOST", "dl.polyhaven.org"),
          setting("QUORVANE_STOCK_MODEL_THUMBNAIL_HOST", "cdn.polyhaven.com")};
}

bool is_valid_stock_model_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// Hosts must match exactly, so a subdomain is refused. The path prefix binds only the download
// host; on the API host any path passes.
bool is_allowed_stock_model_url(std::string_view url) {
  const auto a = parse_web_address(url);
  if (!a || a->scheme != "https" || a->credentials || a->explicit_port || a->host.empty()) return false;
  const auto hosts = stock_model_hosts();
  return a->host == hosts.api || (a->host == hosts.download && a->path.starts_with(kModelsPath));
}

std::string stock_model_user_agent() {
  return "quorvane/" QV_VERSION " (" + setting("QUORVANE_PRODUCT_URL", "https://quorvane.app") + ")";
}

// Each transport failure becomes a message for the user, and the status is checked before parsing
// so that an error page is not reported as malformed JSON.
Result<json::Value> fetch_stock_model_json(std::string_view path_and_query, const std::function<bool()>& keep_going) {
  HttpRequest request;
  request.method = "GET";
  request.url = "https://" + stock_model_hosts().api + "/" + std::string(path_and_query);
  request.body_limit = kJsonLimit;
  request.timeout_seconds = 180;
  request.connect_timeout_seconds = 15;
  request.user_agent = stock_model_user_agent();
  request.keep_going = keep_going;
  auto response = send_request(request);
  if (!response.ok()) {
    switch (response.error().kind) {
      case HttpFailure::Client:
      case HttpFailure::Address:
        return Err{std::string("Could not connect to Poly Haven.")};
      case HttpFailure::TooLarge:
        return Err{std::string("Poly Haven response is too large.")};
      case HttpFailure::Stopped:
        return Err{std::string("Download cancelled.")};
      case HttpFailure::Network:
        // Tells an answer that broke off after its head arrived from a server that never answered.
        return Err{std::string(response.error().head_arrived ? "Poly Haven response interrupted."
                                                             : "Could not reach Poly Haven.")};
    }
  }
  if (response->status < 200 || response->status > 299)
    return Err{std::string("Poly Haven is unavailable. Try again later.")};
  auto parsed = json::parse(response->body);
  if (!parsed.ok()) return Err{std::string("Invalid Poly Haven response.")};
  return std::move(parsed).value();
}

// The cache is replaced only after a complete, well-formed answer, so a failed refresh leaves the
// earlier value in place, though this call still returns the error. With force the age is ignored.
Result<json::Value> fetch_stock_model_catalog(bool force) {
  auto& cache = catalog_cache();
  std::lock_guard lock(cache.mutex);
  // Taken before the request, so the lifetime also covers the time spent fetching.
  const auto now = std::chrono::steady_clock::now();
  if (!force && cache.value && now - cache.value->first < kCatalogLifetime) return cache.value->second;
  QV_TRY(response, fetch_stock_model_json("assets?t=models"));
  if (!response->is_object()) return Err{std::string("Invalid model catalog.")};
  const auto hosts = stock_model_hosts();
  json::Value::Array list;
  for (const auto& [id, entry] : *response->as_object()) {
    // Entries that do not fit are skipped one by one instead of failing the whole catalogue.
    if (!is_valid_stock_model_id(id) || !entry.is_object()) continue;
    const json::Value* type = entry.find("type");
    if (!type || type->as_u64() != std::optional<std::uint64_t>(2)) continue;
    list.push_back(summary(id, entry, hosts));
  }
  cache.value.emplace(now, json::Value(std::move(list)));
  // Returns a copy, so callers may move from their result without emptying the cache.
  return cache.value->second;
}

Result<json::Value> list_stock_models() { return fetch_stock_model_catalog(false); }

Result<json::Value> search_stock_models(std::string_view query) {
  gchar* lower = g_utf8_strdown(std::string(trim_unicode_space(query)).c_str(), -1);
  const std::string q = lower ? lower : "";
  g_free(lower);
  // Counted after trimming and lowercasing, and before any request is made.
  if (scalar_count(q) > 100) return Err{std::string("Search must be 100 characters or fewer.")};
  QV_TRY(catalog, fetch_stock_model_catalog(false));
  if (q.empty()) return std::move(*catalog);
  QV_TRY(response, fetch_stock_model_json("search?q=" + form_encode(q) + "&t=models"));
  // The index points into the list it was built from, so it must be rebuilt whenever that list is
  // replaced. The unchecked lookups rely on summary() having stored a string id in each element.
  const auto index_of = [](const json::Value& list) {
    std::map<std::string, const json::Value*> index;
    for (const auto& s : *list.as_array()) index[*s.find("id")->as_string()] = &s;
    return index;
  };
  auto index = index_of(*catalog);
  const json::Value* results = response->is_object() ? response->find("results") : nullptr;
  if (results && results->is_array() && !results->as_array()->empty()) {
    bool stale = false;
    for (const auto& r : *results->as_array()) {
      const json::Value* slug = r.is_object() ? r.find("slug") : nullptr;
      // A result without a string slug also triggers the refresh; the loop further down then
      // rejects it.
      if (!slug || !slug->is_string() || !index.count(*slug->as_string())) stale = true;
    }
    if (stale) {
      QV_TRY(fresh, fetch_stock_model_catalog(true));
      *catalog = std::move(*fresh);
      index = index_of(*catalog);
    }
  }
  if (!results || !results->is_array()) return Err{std::string("Invalid model search response.")};
  json::Value::Array found;
  // Keeps the first of repeated slugs, so results a, b, a give a, b in the order of the search
  // answer.
  std::set<std::string> taken;
  for (const auto& r : *results->as_array()) {
    const json::Value* slug = r.is_object() ? r.find("slug") : nullptr;
    if (!slug || !slug->is_string()) return Err{std::string("Invalid model search result.")};
    const auto it = index.find(*slug->as_string());
    // Reached only when the slug is still unknown after the forced refresh.
    if (it == index.end()) return Err{std::string("Model catalog changed. Please search again.")};
    if (taken.insert(it->first).second) found.push_back(*it->second);
  }
  return json::Value(std::move(found));
}

}  // namespace qv::services
