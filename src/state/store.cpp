/*
 * Loads a whole JSON object into memory, serves lookups and changes from there, and writes it back
 * in full on `save`. Changes made through `set` or `erase` reach the disk only with a later
 * `save`. `store_file` checks a name and builds the path that `open` can take.
 */
#include "state/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/text.hpp"
#include "json/writer.hpp"
#include "utils/atomic_file.hpp"

namespace qv {

namespace {

// A store holds settings and small records; anything larger is not a store file.
constexpr std::uintmax_t kMaxStoreFile = 64u << 20;

}  // namespace

Result<Store> Store::open(std::string path, Damaged damaged) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The path is kept although no file exists yet, so the first `save` can create it.
    if (errno == ENOENT) return Store(std::move(path), {});
    return Err{"cannot read store " + path + ": " + std::strerror(errno)};
  }
  std::string text;
  struct stat st {};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  bool read_ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uintmax_t(st.st_size) <= kMaxStoreFile;
  if (read_ok) {
    text.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (read_ok && done < text.size()) {
      ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes before the expected size means the file shrank after fstat; it is refused
      // rather than parsed half-filled.
      if (n <= 0)
        read_ok = false;
      else
        done += std::size_t(n);
    }
  }
  ::close(fd);
  if (!read_ok) return Err{"store " + path + " is damaged: not a regular file of at most 64 MiB, or unreadable"};

  auto parsed = json::parse(text);
  const bool object = parsed.ok() && parsed->is_object();
  // Only content that was read but is not an object may be treated as empty; an unreadable file
  // has already returned an error above, even under ReadAsEmpty.
  if (!object && damaged == Damaged::ReadAsEmpty) return Store(std::move(path), {});
  if (!parsed.ok()) return Err{"store " + path + " is damaged: " + parsed.error().display()};
  if (!object) return Err{"store " + path + " is damaged: it does not hold a JSON object"};
  return Store(std::move(path), std::move(*parsed->as_object()));
}

// The pointer leads into the store's own entries, so it must not be used after that key is erased.
const json::Value* Store::get(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool Store::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::string> Store::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, value] : entries_) out.push_back(key);
  return out;
}

Status<> Store::save() const {
  std::string text;
  json::Writer writer(text, true);
  writer.begin_object();
  for (const auto& [key, value] : entries_) {
    writer.key(key);
    writer.value(value);
  }
  writer.end_object();
  text += '\n';
  return write_file_atomically(path_, text);
}

Result<std::string> store_file(std::string_view data_dir, std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  // The leading-dot test refuses ".." as well as hidden names.
  if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return Err{"invalid store name \"" + std::string(name) + "\""};
  if (data_dir.empty()) return Err{"the application data folder is unknown"};
  return std::string(data_dir) + "/" + std::string(name);
}

}  // namespace qv
