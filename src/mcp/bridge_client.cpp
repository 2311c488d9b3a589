/*
 * Carries a call to the editor as a JSON-RPC POST over loopback HTTP and turns the reply into a
 * result or an error text. forward_bridge_request drives the rest in a fixed order: it reads the
 * connection file, follows its discovery path to a second file, validates the URL found there,
 * checks the process and the listening socket, and then hands the token to libcurl. Nothing read
 * from the files is kept between calls, so an editor restarted on another port is found on the
 * next call. An Exchange on the stack links the libcurl callbacks with the code that interprets
 * the outcome.
 */
#include "mcp/bridge_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "json/text.hpp"
#include "utils/utf8.hpp"
#include "json/writer.hpp"
#include "utils/owned_fd.hpp"

namespace qv::mcp {
namespace {

constexpr std::size_t kBridgeFileLimit = std::size_t(1) << 20;
// Applied twice: libcurl compares an announced length with it, and on_body counts the bytes that
// arrive.
constexpr std::size_t kAnswerLimit = std::size_t(16) << 20;
// The endpoint drops anything larger unanswered; saying so here gives the agent a reason.
constexpr std::size_t kRequestLimit = std::size_t(8) << 20;
constexpr long kRequestTimeoutMs = 150000;
constexpr std::string_view kInvalidFile = "Invalid MCP connection file";
constexpr std::string_view kNotLoopback = "The quorvane bridge must be a loopback HTTP /rpc endpoint";
constexpr std::string_view kBadUrl = "Invalid local bridge URL";
constexpr std::string_view kTooLarge = "Response exceeds the MCP size limit";

// The bytes of a bridge file: a regular file, not a link, at most 1 MiB, checked on the
// descriptor that is read.
Result<std::string> read_bridge_bytes(const std::string& path) {
  // This result only sorts out a path that cannot be examined; fstat overwrites it below, since
  // the name may lead to another file by the time it is opened.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Err{std::string(kConnectionUnavailable)};
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. O_NOFOLLOW makes a link as
  // the last path component fail with ELOOP, which is reported as an invalid file rather than an
  // unavailable connection.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Err{errno == ELOOP ? std::string(kInvalidFile) : std::string(kConnectionUnavailable)};
  if (::fstat(fd.get(), &st) != 0) return Err{"Cannot read MCP connection file"};
  if (!S_ISREG(st.st_mode) || std::size_t(st.st_size) > kBridgeFileLimit) return Err{std::string(kInvalidFile)};
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{"Cannot read MCP connection file"};
    if (n == 0) break;
    bytes.append(buf, std::size_t(n));
    // The file can grow after fstat, so the limit is applied again to the bytes read.
    if (bytes.size() > kBridgeFileLimit) return Err{std::string(kInvalidFile)};
  }
  return bytes;
}

// The named members as texts, from an object or from an array holding them in order.
Result<std::vector<std::string>> read_text_members(const std::string& path, std::initializer_list<const char*> keys,
                                                   bool closed) {
  auto bytes = read_bridge_bytes(path);
  if (!bytes.ok()) return Err{bytes.error()};
  if (to_valid_utf8(*bytes) != *bytes) return Err{std::string(kInvalidFile)};
  auto parsed = json::parse(*bytes);
  if (!parsed.ok()) return Err{std::string(kInvalidFile)};
  std::vector<std::string> out;
  // In an array the position stands for the name, so the length must match even when closed is
  // false.
  if (const auto* list = parsed->as_array()) {
    if (list->size() != keys.size()) return Err{std::string(kInvalidFile)};
    for (const auto& v : *list) {
      if (!v.is_string()) return Err{std::string(kInvalidFile)};
      out.push_back(*v.as_string());
    }
    return out;
  }
  const auto* o = parsed->as_object();
  // A closed object must have as many members as there are keys; an open one may carry others,
  // which are ignored.
  if (!o || (closed && o->size() != keys.size())) return Err{std::string(kInvalidFile)};
  for (const char* key : keys) {
    const json::Value* v = parsed->find(key);
    if (!v || !v->is_string()) return Err{std::string(kInvalidFile)};
    out.push_back(*v->as_string());
  }
  return out;
}

// One dotted-decimal, hexadecimal or octal part of an IPv4 host, as URL parsing reads them.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // The prefix picks the radix: 0x7f and 0177 both give 127, and 08 fails because 8 is not an
  // octal digit. A bare 0x has no digits left and counts as 0.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : part) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= radix) return std::nullopt;
    n = n * radix + d;
    if (n > 0xffffffffull * 256) return n;  // already too large; keep it from overflowing
  }
  return n;
}

// Decides whether a host must be read as an IPv4 address, from its last label alone after one
// trailing dot is dropped. 127.1 qualifies and localhost does not; a.1 qualifies too, so
// serialize_host rejects it instead of passing it as a name.
bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The host as URL parsing writes it out: an IPv4 address in dotted decimal, a name lower-cased.
Result<std::string> serialize_host(std::string host) {
  if (host.empty()) return Err{std::string(kBadUrl)};
  if (host.front() == '[') return host;  // IPv6: never the loopback we accept
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The percent sign is among the refused characters, so an escaped host is rejected, not
    // decoded.
    if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
      return Err{std::string(kBadUrl)};
  }
  if (!ends_in_number(host)) return host;
  std::vector<std::string_view> parts;
  std::string_view rest(host);
  if (rest.back() == '.') rest.remove_suffix(1);
  while (true) {
    auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return Err{std::string(kBadUrl)};
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    // ipv4_number returns 0 for an empty part, so 127..1 needs the separate emptiness test.
    if (!n || p.empty()) return Err{std::string(kBadUrl)};
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Err{std::string(kBadUrl)};
  // The last part fills all the bytes the earlier ones leave: with four parts it must be below
  // 256, with two below 2^24, with one below 2^32.
  std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return Err{std::string(kBadUrl)};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Resolves dot segments, percent-encoded spellings included, so /a/%2E./rpc becomes /rpc. The path
// must begin with a slash, because its first character is dropped unseen. A double dot at the root
// has nothing to remove.
std::string normalised_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    std::string segment(rest.substr(0, slash));
    std::string lower = segment;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool last = slash == std::string_view::npos;
    if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind, so /rpc/x/.. becomes /rpc/, which does not
      // pass for /rpc.
      if (last) segments.emplace_back();
    } else if (lower == "." || lower == "%2e") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Whether something of this user listens on 127.0.0.1 at the port: a token must not go to a
// port another account opened after the editor went away.
bool own_listener(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
  std::getline(tcp, line);  // header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
    if (local == wanted && state == "0A") return uid == ::getuid();
  }
  return false;
}

// A carriage return or line feed in a value would begin a new header line. Tab is refused with the
// other control characters, while bytes from 0x80 up pass.
bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Lives for one request: the callbacks fill it while the transfer runs, and forward_bridge_request
// then reads it to choose the error text. The flag behind cancelled belongs to the caller and must
// outlive the transfer.
struct Exchange {
  std::string body;
  bool answered = false;  // the status line arrived
  bool too_large = false;
  const std::atomic<bool>* cancelled = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->answered = true;
  return size * n;
}

// The limit is tested before appending, so body cannot grow past it. Returning 0 for a non-empty
// chunk makes libcurl abort with a write error, which too_large tells apart from other failures.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->body.size() + size * n > kAnswerLimit) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, size * n);
  return size * n;
}

// A non-zero return aborts the transfer. libcurl also calls this while no data moves, so a raised
// flag is noticed during a long wait for the answer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return x->cancelled && x->cancelled->load() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Checks the form of the path alone. The file is first opened by forward_bridge_request, so a
// client can be made before the file exists.
Result<McpBridgeClient> create_mcp_bridge_client(const std::string& connection_path) {
  if (connection_path.empty() || connection_path[0] != '/') return Err{"Connection file path must be absolute"};
  init_curl_once();
  return McpBridgeClient{connection_path};
}

// The result is filled by position, so the key order must match the member order of
// BridgeConnection.
Result<BridgeConnection> read_bridge_connection(const std::string& path) {
  auto members = read_text_members(path, {"clientId", "token", "discoveryPath"}, true);
  if (!members.ok()) return Err{members.error()};
  return BridgeConnection{(*members)[0], (*members)[1], (*members)[2]};
}

Result<BridgeDiscovery> read_bridge_discovery(const std::string& path) {
  auto members = read_text_members(path, {"url", "instanceId"}, false);
  if (!members.ok()) return Err{members.error()};
  BridgeDiscovery d{(*members)[0], (*members)[1], std::nullopt};
  // The pid comes from a second read and is optional: if that read fails, the file holds an array,
  // or pid is no integer, it stays empty and forward_bridge_request skips its process check.
  if (auto bytes = read_bridge_bytes(path); bytes.ok())
    if (auto parsed = json::parse(*bytes); parsed.ok() && parsed->is_object())
      if (const json::Value* pid = parsed->find("pid"); pid && pid->as_i64()) d.pid = *pid->as_i64();
  return d;
}

Result<BridgeUrl> validate_bridge_url(std::string_view text) {
  std::string s;
  std::string_view t = text;
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
  for (char c : t)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return Err{std::string(kBadUrl)};
  std::string scheme = s.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return Err{std::string(kBadUrl)};
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http") return Err{std::string(kNotLoopback)};
  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  bool has_user = false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    has_user = at > 0 && authority.substr(0, at) != ":";
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::uint16_t port = 80;
  // A colon with a ] after it belongs to an IPv6 address, not to a port.
  if (auto c = authority.rfind(':'); c != std::string_view::npos && authority.find(']', c) == std::string_view::npos) {
    host = authority.substr(0, c);
    std::string_view digits = authority.substr(c + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return Err{std::string(kBadUrl)};
    if (!digits.empty()) {
      unsigned long value = 0;
      for (char d : digits) {
        value = value * 10 + unsigned(d - '0');
        // Testing after each digit keeps value from overflowing however long the text is.
        if (value > 65535) return Err{std::string(kBadUrl)};
      }
      port = std::uint16_t(value);
    }
  }
  auto serialized = serialize_host(std::string(host));
  if (!serialized.ok()) return Err{serialized.error()};
  std::string path;
  auto query = rest.find_first_of("?#");
  std::string_view raw_path = rest.substr(0, query);
  for (char c : raw_path) path += c == '\\' ? '/' : c;
  path = normalised_path(path.empty() ? "/" : path);
  bool has_suffix = query != std::string_view::npos;
  // The name localhost fails here too, since serialize_host does not resolve names.
  if (*serialized != "127.0.0.1" || path != "/rpc" || has_user || has_suffix) return Err{std::string(kNotLoopback)};
  return BridgeUrl{"http://127.0.0.1" + (port == 80 ? std::string() : ":" + std::to_string(port)) + "/rpc", port};
}

// An error member takes precedence over a result. A body that is not an object, or has neither
// member, yields a default json::Value and counts as success.
Result<json::Value> bridge_answer(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed.ok()) return Err{"Invalid quorvane bridge response"};
  if (!parsed->is_object()) return json::Value();
  if (const json::Value* error = parsed->find("error")) {
    if (const json::Value* message = error->is_object() ? error->find("message") : nullptr; message && message->is_string())
      return Err{*message->as_string()};
    if (error->is_string()) return Err{*error->as_string()};
    return Err{"quorvane request failed"};
  }
  const json::Value* result = parsed->find("result");
  return result ? *result : json::Value();
}

// The checks must stay ahead of the transfer, which sends the token. A pid of zero or below is
// refused because kill would address process groups; a kill failure other than ESRCH still means
// that the process exists.
Result<json::Value> forward_bridge_request(const McpBridgeClient& client, std::string_view method,
                                           const json::Value& params, const std::atomic<bool>* cancelled) {
  auto connection = read_bridge_connection(client.connection_path);
  if (!connection.ok()) return Err{connection.error()};
  auto discovery = read_bridge_discovery(connection->discovery_path);
  if (!discovery.ok()) return Err{discovery.error()};
  auto url = validate_bridge_url(discovery->url);
  if (!url.ok()) return Err{url.error()};
  // A discovery file left behind by an editor that is gone, or a port now held by someone
  // else, must not receive the token.
  if (discovery->pid && (*discovery->pid <= 0 || (::kill(pid_t(*discovery->pid), 0) != 0 && errno == ESRCH)))
    return Err{std::string(kAppUnavailable)};
  if (!own_listener(url->port)) return Err{std::string(kAppUnavailable)};

  std::string body = "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":";
  json::append_quoted(body, method);
  body += ",\"params\":" + json::write_compact(params) + "}";
  if (body.size() > kRequestLimit) return Err{"Request exceeds the MCP size limit"};
  if (!header_safe(connection->token) || !header_safe(connection->client_id) || !header_safe(discovery->instance_id))
    return Err{std::string(kAppUnavailable)};

  CURL* curl = curl_easy_init();
  if (!curl) return Err{std::string(kAppUnavailable)};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporaries may go. The empty Expect entry stops
  // libcurl from asking for an interim reply before it sends a large body.
  for (const std::string& h : {"Authorization: Bearer " + connection->token, "x-quorvane-client: " + connection->client_id,
                               "x-quorvane-instance: " + discovery->instance_id, std::string("Content-Type: application/json"),
                               std::string("Expect:")})
    headers = curl_slist_append(headers, h.c_str());
  Exchange x;
  x.cancelled = cancelled;
  curl_easy_setopt(curl, CURLOPT_URL, url->text.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // An empty proxy overrides the proxy environment variables, which could otherwise route the
  // token through another host.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // A redirect would lead to an address that validate_bridge_url has not seen.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying, so body must stay unchanged until
  // curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kAnswerLimit));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Size comes first: an abort in on_body also sets code and would otherwise read as an invalid
  // response.
  if (x.too_large || code == CURLE_FILESIZE_EXCEEDED) return Err{std::string(kTooLarge)};
  // Timeouts and cancellations end here as well, with the text depending on whether a header had
  // arrived.
  if (code != CURLE_OK) return Err{x.answered ? std::string("Invalid bridge response") : std::string(kAppUnavailable)};
  return bridge_answer(x.body);
}

}  // namespace qv::mcp
