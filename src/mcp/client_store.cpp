/*
 * Keeps the paired clients on disk and in memory, and builds the files and settings a client needs
 * to connect. The executable's path determines the data folder, which holds the registry
 * clients.json, a connection file per client and the discovery file. load_mcp_client_store fills
 * the store; create_mcp_client and remove_mcp_client change it, save it and undo their change in
 * memory if the save fails. The functions take no lock themselves, so the caller must hold one
 * across the whole call.
 */
#include "mcp/client_store.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "mcp/private_files.hpp"
#include "mcp/text_length.hpp"
#include "utils/random.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::mcp {
namespace {

constexpr std::size_t kMaxClients = 32;
// 4,194,304 bytes, the limit handed to read_private_file when the registry is loaded.
constexpr std::size_t kMaxRegistryBytes = 4 * 1024 * 1024;
// One text answers both refusals in create_mcp_client, a bad name length and a full registry.
constexpr std::string_view kNameRule = "Choose a client name (1\u201380 characters); at most 32 clients are supported";

// Two lowercase digits per byte, high half first: 0x6b gives "6b".
std::string hex_of(const unsigned char* b, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// Joins two random UUIDs without their hyphens; at the usual 36 characters each, that makes 64
// hexadecimal digits.
std::string new_token() {
  std::string a = uuid_v4(), b = uuid_v4();
  std::erase(a, '-');
  std::erase(b, '-');
  return a + b;
}

Result<std::string> bridge_executable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err{ec.message()};
  std::filesystem::path chosen = self;
  // Inside an AppImage, /proc/self/exe points into a temporary mount that is gone after exit.
  // APPIMAGE names the image file itself, a path that clients can still start later.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) chosen = appimage;
  // Resolving links matters twice: the path goes into client settings, and the data folder is
  // derived from it, so starts through different links share one registry.
  auto canonical = std::filesystem::canonical(chosen, ec);
  if (ec) return Err{ec.message()};
  return canonical.string();
}

// Stores absolute paths with links and ".." resolved. One missing root, or one that is not a
// folder, fails the whole list; an empty list is fine and stays empty.
Result<std::vector<std::string>> canonicalize_folder_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(root, ec);
    if (ec) return Err{ec.message()};
    if (!std::filesystem::is_directory(canonical, ec)) return Err{"Folder permissions must name existing folders"};
    out.push_back(canonical.string());
  }
  return out;
}

json::Value string_array(const std::vector<std::string>& items) {
  json::Value::Array a;
  for (const auto& s : items) a.emplace_back(s);
  return a;
}

}  // namespace

std::string uuid_v5_url(std::string_view name) {
  // The URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
  static const unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string input(reinterpret_cast<const char*>(ns), 16);
  input.append(name);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The high half of byte 6 is the UUID version, 5 here: 0xa7 becomes 0x57.
  digest[6] = (digest[6] & 0x0f) | 0x50;
  // The top two bits of byte 8 are the variant and must be 10: 0xff becomes 0xbf.
  digest[8] = (digest[8] & 0x3f) | 0x80;
  // SHA-1 yields 20 bytes and a UUID takes the first 16, giving 32 digits cut into groups of 8, 4,
  // 4, 4 and 12.
  std::string hex = hex_of(digest, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

Result<McpClientStore> load_mcp_client_store() {
  auto exe = bridge_executable();
  if (!exe.ok()) return Err{exe.error()};
  auto base = app_data_dir(kAppIdentifier);
  if (!base.ok()) return Err{base.error()};
  McpClientStore store;
  store.bridge_executable = *exe;
  // The folder name depends on the executable's path, so a moved installation gets another folder
  // and starts without its old clients. A path may hold bytes that are not UTF-8; they are cleaned
  // for the hash alone, and the stored path keeps them.
  store.data_folder = (std::filesystem::path(*base) / "mcp" / uuid_v5_url(to_valid_utf8(*exe))).string();
  if (auto made = ensure_private_directory(store.data_folder); !made.ok()) return Err{made.error()};
  std::string registry = (std::filesystem::path(store.data_folder) / "clients.json").string();
  struct stat st{};
  // Before the first pairing there is no registry, and the store goes back without clients. lstat
  // does not follow links, so a dangling link counts as present and goes on to the read.
  if (::lstat(registry.c_str(), &st) < 0) return store;
  auto text = read_private_file(registry, kMaxRegistryBytes);
  if (!text.ok()) return Err{text.error()};
  auto clients = json::from_text<std::vector<document::Client>>(*text);
  if (!clients.ok()) return Err{"Read MCP clients: " + clients.error().display()};
  store.clients = std::move(clients).value();
  return store;
}

Status<> save_mcp_clients(const McpClientStore& store) {
  return write_private_file((std::filesystem::path(store.data_folder) / "clients.json").string(),
                            json::to_indented(store.clients));
}

Result<document::Client> find_mcp_client_by_token(const std::vector<document::Client>& clients,
                                                  std::string_view client_id, std::string_view token) {
  for (const auto& c : clients) {
    if (c.id != client_id) continue;
    // The size test must come first, because CRYPTO_memcmp reads token.size() bytes from both
    // sides.
    bool same = c.token.size() == token.size() && CRYPTO_memcmp(c.token.data(), token.data(), token.size()) == 0;
    if (same) return c;
  }
  // An unknown id and a wrong token get the same answer.
  return Err{std::string(kClientRevoked)};
}

json::Value mcp_client_view(const document::Client& c) {
  json::Value::Object o;
  o.insert_or_assign("edit", c.edit);
  o.insert_or_assign("id", c.id);
  o.insert_or_assign("name", c.name);
  o.insert_or_assign("readRoots", string_array(c.read_roots));
  o.insert_or_assign("writeRoots", string_array(c.write_roots));
  return o;
}

std::string mcp_connection_file_path(const std::string& data_folder, std::string_view client_id) {
  return (std::filesystem::path(data_folder) / (std::string(client_id) + ".json")).string();
}

std::string discovery_file_path(const McpClientStore& store) {
  return (std::filesystem::path(store.data_folder) / "instance.json").string();
}

// The settings block to paste into an AI client. It names the connection file and leaves the token
// out.
Result<json::Value> mcp_client_config(const McpClientStore& store, std::string_view client_id) {
  for (const auto& c : store.clients) {
    if (c.id != client_id) continue;
    json::Value::Object server;
    server.insert_or_assign(
        "args", string_array({"--mcp", "--connection", mcp_connection_file_path(store.data_folder, c.id)}));
    server.insert_or_assign("command", store.bridge_executable);
    json::Value::Object servers;
    servers.insert_or_assign("quorvane", json::Value(std::move(server)));
    json::Value::Object config;
    config.insert_or_assign("mcpServers", json::Value(std::move(servers)));
    return json::Value(std::move(config));
  }
  return Err{"Unknown MCP client"};
}

Result<json::Value> create_mcp_client(McpClientStore& store, std::string_view name, bool edit,
                                      const std::vector<std::string>& read_roots,
                                      const std::vector<std::string>& write_roots) {
  // Length is counted after trimming and in code points: 80 letters "é" take 160 bytes and pass,
  // while a name of spaces counts as 0 and is refused.
  std::string_view trimmed = trim_unicode_space(name);
  std::size_t chars = code_point_count(trimmed);
  if (chars == 0 || chars > 80 || store.clients.size() >= kMaxClients) return Err{std::string(kNameRule)};
  document::Client client;
  client.id = uuid_v4();
  client.name = std::string(trimmed);
  client.edit = edit;
  auto reads = canonicalize_folder_roots(read_roots);
  if (!reads.ok()) return Err{reads.error()};
  auto writes = canonicalize_folder_roots(write_roots);
  if (!writes.ok()) return Err{writes.error()};
  client.read_roots = std::move(reads).value();
  client.write_roots = std::move(writes).value();
  client.token = new_token();

  std::string connection_path = mcp_connection_file_path(store.data_folder, client.id);
  // Holds the path of the discovery file instead of a port, so a pairing stays valid when the
  // listener comes up on another port.
  std::string connection = "{\"clientId\":";
  json::append_quoted(connection, client.id);
  connection += ",\"token\":";
  json::append_quoted(connection, client.token);
  connection += ",\"discoveryPath\":";
  json::append_quoted(connection, discovery_file_path(store));
  connection += "}";
  // Written before the registry, so a failure here leaves the store and clients.json as they were.
  if (auto written = write_private_file(connection_path, connection); !written.ok()) return Err{written.error()};

  store.clients.push_back(client);
  if (auto saved = save_mcp_clients(store); !saved.ok()) {
    // The new entry is still the last one, as the caller holds the lock. Dropping it and its
    // connection file returns to the state before the call.
    store.clients.pop_back();
    ::unlink(connection_path.c_str());
    return Err{saved.error()};
  }
  json::Value::Object answer;
  answer.insert_or_assign("client", mcp_client_view(client));
  // value() has a result to take, because the client was added to the store just above.
  answer.insert_or_assign("config", mcp_client_config(store, client.id).value());
  return json::Value(std::move(answer));
}

// The registry is saved before the connection file is deleted, so a failed save leaves the client
// fully paired. `client_id` must not be a view of the entry's own id: the erase ends that text,
// and the path is built from it afterwards.
Status<> remove_mcp_client(McpClientStore& store, std::string_view client_id) {
  auto it = std::find_if(store.clients.begin(), store.clients.end(), [&](const auto& c) { return c.id == client_id; });
  if (it == store.clients.end()) return Err{"Unknown MCP client"};
  // The index outlives the erase, which invalidates `it`; a failed save uses it to put the entry
  // back in its old place.
  std::size_t at = std::size_t(it - store.clients.begin());
  document::Client removed = std::move(*it);
  store.clients.erase(it);
  if (auto saved = save_mcp_clients(store); !saved.ok()) {
    store.clients.insert(store.clients.begin() + std::ptrdiff_t(at), std::move(removed));
    return Err{saved.error()};
  }
  ::unlink(mcp_connection_file_path(store.data_folder, client_id).c_str());
  return ok_unit;
}

}  // namespace qv::mcp
