/*
 * Keeps a folder of generated files for each client and lists, measures and reads what is in it.
 * mcp_client_artifact_dir makes the folder, and the other functions work on a folder path.
 * plain_artifact_name is their common gate: listing skips a name that fails it and resolving
 * refuses one, so a listed name can be passed back unchanged. check_artifact_quota counts from the
 * JSON that list_mcp_artifacts builds, so the two must agree on its shape.
 */
#include "mcp/artifacts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mcp/private_files.hpp"
#include "utils/base64.hpp"
#include "utils/owned_fd.hpp"

namespace qv::mcp {
namespace {

constexpr std::string_view kArtifactUri = "quorvane://artifacts/";
constexpr std::string_view kInvalidArtifactName = "INVALID_ARTIFACT: Use a name from list_artifacts";

std::string errno_text(int error) { return std::strerror(error); }

bool plain_artifact_name(std::string_view name) {
  // The allowed characters include no slash, and "." and ".." are refused, so a name that passes
  // can only mean an entry directly inside the folder.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// Closes the directory on every return path of list_mcp_artifacts, error returns included; a
// failed opendir leaves a null that is not closed.
struct OwnedDir {
  DIR* dir;
  ~OwnedDir() {
    if (dir) ::closedir(dir);
  }
};

}  // namespace

Result<std::string> mcp_client_artifact_dir(const McpClientStore& store, std::string_view client_id) {
  // Client ids are UUIDs the registry made; anything else must not reach a path.
  if (client_id.empty() || client_id.find_first_not_of("0123456789abcdef-") != std::string_view::npos)
    return Err{"Invalid MCP client id"};
  std::string folder = (std::filesystem::path(store.data_folder) / "artifacts" / std::string(client_id)).string();
  if (auto made = ensure_private_directory(folder); !made.ok()) return Err{made.error()};
  std::error_code ec;
  // canonical fails on a path that does not exist, so it has to come after the directory is made.
  auto resolved = std::filesystem::canonical(folder, ec);
  if (ec) return Err{ec.message()};
  return resolved.string();
}

std::string_view artifact_mime_type(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  // A dot at the start of the name begins no extension: ".png" gets the generic type, while
  // "a.b.png" is image/png.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

Result<std::string> resolve_artifact_name(const std::string& folder, std::string_view name) {
  if (!plain_artifact_name(name)) return Err{std::string(kInvalidArtifactName)};
  std::string path = (std::filesystem::path(folder) / std::string(name)).string();
  struct stat st {};
  // lstat examines the entry itself, so a symbolic link fails the regular file test even when it
  // points to a regular file.
  if (::lstat(path.c_str(), &st) != 0) return Err{errno_text(errno)};
  if (!S_ISREG(st.st_mode)) return Err{"INVALID_ARTIFACT: Only generated files can be read"};
  return path;
}

Result<json::Value> list_mcp_artifacts(const std::string& folder) {
  OwnedDir dir{::opendir(folder.c_str())};
  if (!dir.dir) return Err{errno_text(errno)};
  struct Entry {
    std::string name;
    std::uint64_t bytes;
  };
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells the two apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* next = ::readdir(dir.dir);
    if (!next) {
      if (errno != 0) return Err{errno_text(errno)};
      break;
    }
    unsigned char type = next->d_type;
    struct stat st {};
    // Some file systems leave the type unknown; the entry is then looked up, again without
    // following a link.
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir.dir), next->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{errno_text(errno)};
      type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_REG) continue;
    std::string_view name = next->d_name;
    // A name outside the plain set (a space, a non-ASCII byte) is no artifact.
    if (!plain_artifact_name(name)) continue;
    // This call supplies the size, and the type is tested once more because the entry may have
    // changed since readdir.
    if (::fstatat(::dirfd(dir.dir), next->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{errno_text(errno)};
    if (!S_ISREG(st.st_mode)) continue;
    // The 100th file is still accepted; a 101st makes the whole listing fail rather than cutting
    // it short.
    if (entries.size() >= kArtifactListLimit)
      return Err{"ARTIFACT_LIMIT: Remove unneeded generated files from this client's artifact directory"};
    entries.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  json::Value::Array listed;
  listed.reserve(entries.size());
  for (const Entry& e : entries) {
    json::Value::Object item;
    item.insert_or_assign("bytes", e.bytes);
    item.insert_or_assign("mimeType", artifact_mime_type(e.name));
    item.insert_or_assign("name", e.name);
    item.insert_or_assign("path", (std::filesystem::path(folder) / e.name).string());
    item.insert_or_assign("uri", std::string(kArtifactUri) + e.name);
    listed.emplace_back(std::move(item));
  }
  json::Value::Object answer;
  answer.insert_or_assign("artifacts", std::move(listed));
  return json::Value(std::move(answer));
}

Status<> check_artifact_quota(const std::string& folder) {
  auto listed = list_mcp_artifacts(folder);
  if (!listed.ok()) return Err{listed.error()};
  // The unchecked dereferences here and in the sum rely on list_mcp_artifacts setting "artifacts"
  // to an array and "bytes" to an unsigned number in each item.
  const auto& entries = *listed->find("artifacts")->as_array();
  constexpr std::string_view full = "ARTIFACT_LIMIT: Remove unneeded generated files or choose an approved export folder";
  // One step stricter than the listing: 100 files can still be listed but leave no room for
  // another.
  if (entries.size() >= kArtifactListLimit) return Err{std::string(full)};
  std::uint64_t total = 0;
  for (const auto& e : entries) total += *e.find("bytes")->as_u64();
  // Only files already present are summed, so a folder holding 2147483647 bytes still passes,
  // whatever the size of the next file.
  if (total >= kArtifactFolderBytes) return Err{std::string(full)};
  return ok_unit;
}

Result<json::Value> read_mcp_artifact(const std::string& folder, const json::Value& params) {
  const json::Value* name = params.find("name");
  if (!name || !name->is_string()) return Err{"INVALID_ARTIFACT: read_artifact needs the text `name`"};
  auto path = resolve_artifact_name(folder, *name->as_string());
  if (!path.ok()) return Err{path.error()};
  // Opened without following a link and judged by the descriptor: the entry may have been
  // swapped since its name was checked.
  OwnedFd file(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // A link put in the file's place makes the open fail. O_NONBLOCK keeps it from waiting on a
  // FIFO, which the type test below then refuses.
  if (file.get() < 0) return Err{errno_text(errno)};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Err{errno_text(errno)};
  if (!S_ISREG(st.st_mode)) return Err{"INVALID_ARTIFACT: Only generated files can be read"};
  if (static_cast<std::uint64_t>(st.st_size) > kArtifactReadLimit)
    return Err{"ARTIFACT_TOO_LARGE: Use the local path from list_artifacts for files larger than 8 MiB"};
  // The spare byte reveals growth. A file still 10 bytes long gets a buffer of 11, fills 10, and
  // the next read returns 0; a full buffer means that the file has grown.
  Bytes content(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < content.size() && got <= kArtifactReadLimit) {
    ssize_t n = ::read(file.get(), content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // Grown since the size was read: look for at most one byte beyond the limit.
    if (got == content.size() && got <= kArtifactReadLimit) content.resize(std::min(content.size() * 2, kArtifactReadLimit + 1));
  }
  // The buffer never exceeds 8388609 bytes, so growth past the limit is noticed without reading
  // the rest of the file.
  if (got > kArtifactReadLimit) return Err{"ARTIFACT_TOO_LARGE"};
  content.resize(got);
  json::Value::Object answer;
  answer.insert_or_assign("blob", base64_encode(content));
  answer.insert_or_assign("mimeType", artifact_mime_type(*path));
  answer.insert_or_assign("uri", std::string(kArtifactUri) + *name->as_string());
  return json::Value(std::move(answer));
}

}  // namespace qv::mcp
