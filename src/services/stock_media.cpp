/*
 * Searches a stock library through the account service and saves a chosen photo or film into a
 * private folder. A search checks its arguments, adds the refresh token and maps each failure to a
 * fixed text. A download streams through two callbacks that share local variables: body_limit_for
 * judges the answer's head and opens a ".part" file, and on_body_data holds back the first bytes
 * until they confirm the type. The file gets its final name only when it is complete and synced;
 * on failure the partial file is removed.
 */
#include "services/stock_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "json/text.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/http_request.hpp"
#include "utils/atomic_file.hpp"
#include "utils/owned_fd.hpp"
#include "utils/random.hpp"
#include "utils/try.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::services {

namespace {

// 2 MiB for a search answer, 40 MiB for a photo and 256 MiB for a film.
constexpr std::size_t kSearchLimit = 2 << 20;
constexpr std::uint64_t kPhotoLimit = 40ull << 20;
constexpr std::uint64_t kVideoLimit = 256ull << 20;

Err<std::string> fail(const char* text) { return Err{std::string(text)}; }

// A variable set to the empty string counts as unset.
std::string setting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// An absent text passes; the length is counted in bytes.
bool short_text(const std::optional<std::string>& text) { return !text || text->size() <= 32; }

// Counts code points, not bytes, so an accented letter stored in two bytes counts once towards the
// query limit.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8_code_point(text, i).second) ++n;
  return n;
}

// A Content-Type of visible ASCII (blanks and tabs allowed), six bytes or more.
bool readable_type(std::string_view type) {
  if (type.size() < 6) return false;
  for (unsigned char c : type)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

// Whether the first bytes are a picture or film of the kind the type names: a file that claims
// to be a photo is one, whatever the server said.
bool bytes_match_type(std::string_view type, std::string_view head) {
  // Matches the whole subtype, with or without parameters: "image/png" and "image/png; q=1" match,
  // "image/pngx" does not. The comparison is case-sensitive.
  const auto subtype = [&](std::string_view s) {
    return type.starts_with(s) && (type.size() == s.size() || type[s.size()] == ';' || type[s.size()] == ' ');
  };
  if (subtype("image/jpeg")) return head.starts_with("\xff\xd8\xff");
  if (subtype("image/png")) return head.starts_with("\x89PNG\r\n\x1a\n");
  // A RIFF file has its four-byte length between "RIFF" and the form name, so "WEBP" stands at
  // offset 8.
  if (subtype("image/webp")) return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
  if (subtype("image/gif")) return head.starts_with("GIF87a") || head.starts_with("GIF89a");
  // The first four bytes are the box size, which varies; the box type after them is what can be
  // checked.
  if (subtype("video/mp4") || subtype("video/quicktime")) return head.size() >= 8 && head.substr(4, 4) == "ftyp";
  if (subtype("video/webm")) return head.starts_with("\x1a\x45\xdf\xa3");
  return false;
}

// The longest check, WebP's, reads bytes 0 to 11; no other type needs more.
constexpr std::size_t kMagicBytes = 12;

}  // namespace

StockMediaHosts stock_media_hosts() {
  return {setting("QUORVANE_STOCK_MEDIA_CDN_HOST", "cdn.pixabay.com"),
          setting("QUORVANE_STOCK_MEDIA_WEB_HOST", "pixabay.com")};
}

// Hosts must match exactly, so a subdomain or a longer name that contains an allowed one is
// refused.
bool is_allowed_stock_media_url(std::string_view url) {
  const auto a = parse_web_address(url);
  if (!a || a->scheme != "https" || a->credentials || a->explicit_port || a->host.empty()) return false;
  const auto hosts = stock_media_hosts();
  return (a->host == hosts.cdn && (a->path.starts_with("/photo/") || a->path.starts_with("/video/"))) ||
         (a->host == hosts.web && a->path.starts_with("/get/"));
}

Result<json::Value> search_stock_media(StockMediaKind kind, std::string_view query,
                                       const std::optional<std::string>& category, std::uint32_t page,
                                       const document::StockSearchFilters& filters) {
  // Absent widths and heights count as 0 and pass. The query is measured before it is trimmed, so
  // surrounding blanks count towards its 100.
  const bool valid = filters.min_width.value_or(0) <= 20000 && filters.min_height.value_or(0) <= 20000 &&
                     short_text(filters.orientation) && short_text(filters.order) && short_text(filters.color) &&
                     short_text(filters.video_type) && scalar_count(query) <= 100 && page >= 1 && page <= 21 &&
                     short_text(category);
  if (!valid) return fail("Invalid stock media search.");
  QV_TRY(token, load_refresh_token());
  // An absent token is not a storage failure: the user is simply signed out.
  if (!*token) return fail("Sign in to browse stock media.");
  QV_TRY(base, auth_backend_base_url());
  QV_TRY(url, auth_backend_url(*base, "/v1/stock/search"));
  json::Value::Object body;
  body["category"] = category ? json::Value(*category) : json::Value();
  body["filters"] = document::stock_search_filters_to_value(filters);
  body["kind"] = json::Value(kind == StockMediaKind::Photo ? "photo" : "video");
  body["page"] = json::Value(page);
  body["query"] = json::Value(trim_unicode_space(query));
  body["refreshToken"] = json::Value(**token);
  HttpRequest request;
  request.url = *url;
  request.headers = {"Content-Type: application/json"};
  request.body = json::write_compact(json::Value(std::move(body)));
  request.timeout_seconds = 25;
  request.body_limit = kSearchLimit;
  // The failure texts come from the status alone: an error answer's body is never read.
  request.body_limit_for = [](const HttpHead& head) -> std::optional<std::size_t> {
    if (head.status < 200 || head.status > 299) return std::nullopt;
    return kSearchLimit;
  };
  auto response = send_request(request);
  if (!response.ok()) {
    // Once the head has arrived the service was reachable, so a later failure is reported as an
    // interruption and not as a lost connection.
    switch (response.error().kind) {
      case HttpFailure::Address:
      case HttpFailure::Client:
        return fail("Could not start stock media search.");
      case HttpFailure::TooLarge:
        return fail("Stock media response was too large.");
      default:
        return fail(response.error().head_arrived ? "Stock media search was interrupted."
                                                  : "Could not reach the stock media library. Please try again.");
    }
  }
  // Must come before the parse: for an error status there is no body to read as JSON.
  switch (response->status) {
    case 401:
      return fail("Sign in again to browse stock media.");
    case 429:
      return fail("Stock media search limit reached. Please try again later.");
    case 503:
      return fail("Stock media is not available yet. Please try again later.");
    default:
      if (response->status < 200 || response->status > 299)
        return fail("Could not reach the stock media library. Please try again.");
  }
  auto parsed = json::parse(response->body);
  if (!parsed.ok()) return fail("Stock media returned an invalid response.");
  return std::move(parsed).value();
}

Result<std::string> download_stock_media(std::string_view url, StockMediaKind kind, std::uint64_t id) {
  if (!is_allowed_stock_media_url(url)) return fail("Invalid stock media URL.");
  const bool photo = kind == StockMediaKind::Photo;
  const std::uint64_t limit = photo ? kPhotoLimit : kVideoLimit;
  auto data = app_data_dir(kAppIdentifier);
  if (!data.ok()) return fail("Could not locate stock media storage.");
  const std::string folder = *data + "/stock-media";
  std::error_code ec;
  // The error code is not looked at because a missing parent makes the mkdir below fail.
  std::filesystem::create_directories(*data, ec);
  // Our own folder, not a link someone left there.
  struct stat st {};
  // A folder from an earlier run (EEXIST) is fine. lstat does not follow links, so a link fails
  // the directory test, and a folder owned by another user fails the owner test.
  if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(folder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail("Could not create stock media storage.");
  // The fresh UUID lets the same item be downloaded twice without touching the first copy.
  const std::string path = folder + "/pixabay-" + std::to_string(id) + "-" + uuid_v4() + (photo ? ".jpg" : ".mp4");
  // Kept in the same folder so that the final rename stays within one file system and is atomic.
  const std::string part = path + ".part";

  OwnedFd fd;
  std::string type;
  std::string head;  // the first bytes, held back until they show what the file is
  std::uint64_t received = 0;
  // Set by the callbacks, which store the text and return their refusal in one comma expression.
  const char* error = nullptr;
  const auto write = [&](std::string_view bytes) {
    if (!write_all(fd.get(), bytes)) return (error = "Could not save stock media."), false;
    return true;
  };
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  request.timeout_seconds = 180;
  request.connect_timeout_seconds = 15;
  request.body_limit = limit;
  // Everything the head can tell is checked before a file is created. A length that is declared
  // too large is refused here; body_limit covers a body that declares none.
  request.body_limit_for = [&](const HttpHead& h) -> std::optional<std::size_t> {
    if (h.status < 200 || h.status > 299) return (error = "Stock media download failed."), std::nullopt;
    if (!readable_type(h.content_type) || !h.content_type.starts_with(photo ? "image/" : "video/"))
      return (error = "Stock media returned an unsupported file."), std::nullopt;
    if (h.content_length && *h.content_length > limit)
      return (error = "Stock media file is too large to import."), std::nullopt;
    type = std::string(h.content_type);
    // O_EXCL and O_NOFOLLOW make sure this is a new file and not an existing one or a link; mode
    // 0600 keeps it to the user.
    fd = OwnedFd{::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd.get() < 0) return (error = "Could not save stock media."), std::nullopt;
    return limit;
  };
  // With chunks of 5, 5 and 10 bytes, the first two are only collected; the third brings head to
  // 20, which is checked and written in one piece. Later chunks go straight to the file.
  request.on_body_data = [&](std::string_view chunk) {
    received += chunk.size();
    if (head.size() >= kMagicBytes) return write(chunk);
    head.append(chunk);
    if (head.size() < kMagicBytes) return true;
    if (!bytes_match_type(type, head)) return (error = "Stock media returned an unsupported file."), false;
    return write(head);
  };
  auto response = send_request(request);
  // Also serves failures from before the file was opened; the unlink then finds nothing to remove.
  const auto cleanup = [&](const char* text) {
    fd = OwnedFd{};
    ::unlink(part.c_str());
    return fail(text);
  };
  // A body shorter than 12 bytes never left head, so it is checked and written here. A failed
  // write sets error, which the next line sees.
  if (!error && response.ok() && received > 0 && head.size() < kMagicBytes) {
    if (!bytes_match_type(type, head))
      error = "Stock media returned an unsupported file.";
    else
      (void)write(head);
  }
  // The callback's text comes first: it names the cause, while the response at most tells that the
  // transfer stopped.
  if (error) return cleanup(error);
  if (!response.ok()) {
    switch (response.error().kind) {
      case HttpFailure::TooLarge:
        return cleanup("Stock media file is too large to import.");
      case HttpFailure::Address:
      case HttpFailure::Client:
        return cleanup("Could not start stock media download.");
      default:
        return cleanup(response.error().head_arrived ? "Stock media download was interrupted."
                                                     : "Could not download stock media. Please try again.");
    }
  }
  if (received == 0) return cleanup("Stock media returned an empty file.");
  // The sync comes before the rename so that the final name never stands for data that has not
  // reached the disk.
  if (::fsync(fd.get()) != 0 || ::rename(part.c_str(), path.c_str()) != 0)
    return cleanup("Could not save stock media.");
  return to_valid_utf8(path);
}

}  // namespace qv::services
