/*
 * Decides which paths the page may read or write, and opens what it allows. Grants are stored as
 * real paths in one guarded list; a request is resolved to its real path too, matched by cover_of,
 * and that resolved path is the one opened, so the name judged is the name used. Single-use grants
 * share the list with standing ones and are told apart by a non-empty owner; they are erased
 * before the open, so a failed open still spends them.
 */
#include "state/file_grants.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace qv {

namespace {

using Why = FileRefusal::Why;

FileRefusal denied(std::string_view what) { return {Why::Denied, "FILE_ACCESS_DENIED: " + std::string(what), 0}; }
// EISDIR lets a caller tell a folder from other irregular entries, which carry 0.
FileRefusal not_regular(mode_t mode) {
  return {Why::NotRegular, "FILE_ACCESS_DENIED: the path is not a regular file", S_ISDIR(mode) ? EISDIR : 0};
}
FileRefusal system_failure(int error) { return {Why::System, std::strerror(error), error}; }

// The type of an entry at a real path that exists and is anything but a regular file (a folder,
// a device, a FIFO, a socket, a dangling link's name).
std::optional<mode_t> irregular_entry(const std::string& real) {
  // lstat does not follow links, so a link still standing at this path counts as irregular.
  // Nothing there yields none, which lets a new save target through.
  struct stat st {};
  if (::lstat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return st.st_mode;
  return std::nullopt;
}

Result<GrantedFile, FileRefusal> open_regular_real(const std::string& real) {
  if (auto mode = irregular_entry(real)) return Err{not_regular(*mode)};
  auto fd = open_real_path(real, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.ok()) return Err{system_failure(fd.error())};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Err{system_failure(errno)};
  // Checked again on the open descriptor, because the entry may have been replaced since the
  // lstat.
  if (!S_ISREG(st.st_mode)) return Err{not_regular(st.st_mode)};
  return GrantedFile{real, std::move(*fd)};
}

// The real path of a path given to grant, a relative one taken against the working folder.
Result<std::string, int> granted_real_path(std::string_view path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || path.empty()) return Err{EINVAL};
  return real_path_of(absolute.string());
}

}  // namespace

void FileGrants::grant_file(std::string_view path) {
  // A path that does not resolve adds no grant, and the caller is not told.
  if (auto real = granted_real_path(path); real.ok()) grants_.lock_ignoring_poison()->push_back({std::move(*real)});
}

void FileGrants::grant_folder(std::string_view path) {
  if (auto real = granted_real_path(path); real.ok())
    grants_.lock_ignoring_poison()->push_back({std::move(*real), true});
}

void FileGrants::grant_media_file(const GrantedFile& file, FileKind kind) {
  grants_.lock_ignoring_poison()->push_back({file.path, false, kind});
}

void FileGrants::grant_single_write(std::string_view path, std::string_view owner) {
  // An empty owner is refused, since an empty single_use_for marks a standing grant.
  if (auto real = granted_real_path(path); real.ok() && !owner.empty())
    grants_.lock_ignoring_poison()->push_back({std::move(*real), false, FileKind::Any, std::string(owner), true});
}

void FileGrants::grant_single_read(std::string_view path, std::string_view owner, FileKind kind) {
  if (auto real = granted_real_path(path); real.ok() && !owner.empty())
    grants_.lock_ignoring_poison()->push_back({std::move(*real), false, kind, std::string(owner), false});
}

void FileGrants::withdraw_single_uses(std::string_view owner) {
  auto grants = grants_.lock_ignoring_poison();
  std::erase_if(*grants, [&](const Grant& g) { return !g.single_use_for.empty() && g.single_use_for == owner; });
}

bool FileGrants::use_up(const std::string& real, bool write) {
  auto grants = grants_.lock_ignoring_poison();
  // Erases the first match only, so granting the same path twice allows two uses.
  auto at = std::find_if(grants->begin(), grants->end(),
                         [&](const Grant& g) { return !g.single_use_for.empty() && g.single_write == write && g.path == real; });
  if (at == grants->end()) return false;
  grants->erase(at);
  return true;
}

FileGrants::Cover FileGrants::cover_of(const std::string& real, FileKind kind, bool write) {
  auto grants = grants_.lock_ignoring_poison();
  // An automation call's own write stays a create-only write even where the user's grants
  // would allow replacing.
  Cover found = Cover::None;
  // A write returns at the first single-use write grant, even after a standing match. A read is
  // the reverse: a standing grant wins wherever it sits in the list, which leaves the single-use
  // one unspent.
  for (const auto& g : *grants) {
    if (g.path != real && !(g.folder && lies_inside(real, g.path))) continue;
    if (!g.single_use_for.empty()) {
      if (g.single_write && write) return Cover::SingleUse;
      if (!g.single_write && !write && found == Cover::None && (kind == FileKind::Any || kind == g.kind)) found = Cover::SingleUse;
      continue;
    }
    // A grant of kind Image covers reads as Image or Any, but not as Video, and no write.
    if (g.kind == FileKind::Any || (!write && (kind == FileKind::Any || kind == g.kind))) found = Cover::Standing;
  }
  return found;
}

// On success returns the real path, which callers must use from here on instead of the path as
// written.
Result<std::string, FileRefusal> FileGrants::judged(std::string_view path, FileKind kind, bool write) {
  if (path.empty() || path.front() != '/') return Err{denied("the path must be absolute")};
  if (path.find('\0') != std::string_view::npos) return Err{denied("the path must not hold a NUL byte")};
  auto real = real_path_of(path);
  if (!real.ok()) {
    // Nothing will be opened: the path as written only chooses between the reader's own
    // failure (a granted file that is gone) and a denial.
    const std::string lexical = std::filesystem::path(path).lexically_normal().string();
    if (covers_real(lexical, kind, write)) return Err{system_failure(real.error())};
    return Err{denied(std::string(path) + " was not chosen by the user")};
  }
  if (!covers_real(*real, kind, write)) return Err{denied(std::string(path) + " was not chosen by the user")};
  return std::move(*real);
}

Result<GrantedFile, FileRefusal> FileGrants::open_to_read(std::string_view path, FileKind kind) {
  auto real = judged(path, kind, false);
  if (!real.ok()) return Err{std::move(real).error()};
  if (cover_of(*real, kind, false) == Cover::SingleUse) use_up(*real, false);
  return open_regular_real(*real);
}

Result<WriteTarget, FileRefusal> FileGrants::target_to_write(std::string_view path) {
  auto real = judged(path, FileKind::Any, true);
  if (!real.ok()) return Err{std::move(real).error()};
  // Comes before the grant is used up, so a refusal for a folder or device leaves the single write
  // available.
  if (auto mode = irregular_entry(*real)) return Err{not_regular(*mode)};
  const bool single = cover_of(*real, FileKind::Any, true) == Cover::SingleUse;
  if (single) {
    // Used up by this write, whatever becomes of it; only a new file may be made.
    use_up(*real, true);
    struct stat st {};
    if (::lstat(real->c_str(), &st) == 0) return Err{denied(*real + " already exists")};
  }
  auto target = WriteTarget::open(*real);
  if (!target.ok()) return Err{system_failure(target.error())};
  // The lstat above speaks only for its own moment, so the create-only rule travels on with the
  // target.
  target->exclusive = single;
  return std::move(*target);
}

// Single-use grants answer false here; a project's media grant answers true, as the kind asked for
// is Any.
bool FileGrants::covers(std::string_view path) {
  auto real = real_path_of(path);
  return real.ok() && cover_of(*real, FileKind::Any, false) == Cover::Standing;
}

// No grant is consulted, so a refusal is NotRegular or System, never Denied.
Result<GrantedFile, FileRefusal> open_regular_file_at_real_path(std::string_view path) {
  auto real = real_path_of(path);
  if (!real.ok()) return Err{system_failure(real.error())};
  return open_regular_real(*real);
}

}  // namespace qv
