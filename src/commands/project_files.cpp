#include "commands/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "commands/project_archive.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

namespace {

std::string reason() { return std::strerror(errno); }

// Ours, a real folder (not a link), private.
bool is_private_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<Bytes> read_whole_file(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{reason()};
  Bytes data;
  data.reserve(std::size_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), limit)));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    std::uint64_t room = limit - std::min<std::uint64_t>(limit, data.size());
    if (room == 0) break;
    const ssize_t n = ::read(fd, chunk, std::min<std::uint64_t>(sizeof chunk, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{reason()};
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

Result<std::string> project_temp_folder() {
  static std::mutex mutex;
  static std::string root, folder;
  std::lock_guard lock(mutex);
  if (!folder.empty() && root == temp_root() && is_private_folder(folder)) return folder;
  root = temp_root();
  std::string pattern = root + "/quorvane-session-XXXXXX";
  if (!::mkdtemp(pattern.data())) return Err{"Failed to create temp folder: " + reason()};
  if (!is_private_folder(pattern)) return Err{std::string("Failed to create temp folder: it is not private")};
  folder = pattern;
  return folder;
}

Result<std::string> embedded_media_temp_path(std::string_view name) {
  auto folder = project_temp_folder();
  if (!folder.ok()) return folder;
  std::string path =
      *folder + "/quorvane-temp-" + uuid_v4() + "." + media_extension(archive_safe_file_name(name, "embedded-media"));
  if (auto ok = ensure_direct_child_path(*folder, path, "embedded media temp path"); !ok.ok()) return Err{ok.error()};
  return path;
}

Status<> write_new_file(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err{reason()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = reason();
      ::close(fd);
      ::unlink(path.c_str());
      return Err{why};
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) {
    std::string why = reason();
    ::unlink(path.c_str());
    return Err{why};
  }
  return ok_unit;
}

TempFiles::~TempFiles() {
  if (keep_) return;
  for (const auto& p : paths_) ::unlink(p.c_str());
}

}  // namespace qv::commands
