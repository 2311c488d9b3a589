/*
 * Loads, stores and clears the refresh token across two places, the keyring and a JSON file. These
 * three operations take the file lock first and hold it until they return, because the two places
 * must change in step. A new token is written to the keyring and read back before the file is
 * touched, so a failed check leaves the file's copy as it was. The upload reader at the end goes
 * straight to the keyring.
 */
#include "services/account_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "services/keychain.hpp"
#include "state/product_analytics_queue.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::services {

namespace fs = std::filesystem;

const json::RecordDesc& record_desc(const AuthSessionFile*) {
  using R = AuthSessionFile;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d =
      json::record<R>("AuthSessionFile", {json::field<&R::version>("version").defaulted(),
                                          json::field<&R::refresh_token>("refreshToken").omit_if_none(),
                                          json::field<&R::updated_at>("updatedAt")});
  return d;
}

namespace {

std::string errno_text() { return std::strerror(errno); }

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  // The array's size counts the closing NUL, 63 in all, so the remainder is taken by 62 and the
  // index runs from 0 to 61.
  for (int i = 0; i < 6; ++i) out += kAlphabet[random_u64() % (sizeof kAlphabet - 1)];
  return out;
}

// A write may take fewer bytes than it was given, so the loop drops what was taken and goes on.
// With 100 bytes and 60 taken, the next call starts at byte 60 with 40 left.
bool write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that arrives before a byte is written is no failure; the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Every write drops a token left in the file and dates the change.
AuthSessionFile rewritten(const AuthSessionFile&) {
  const UtcTimestamp now{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  // Nothing is carried over from the old record. The date relies on a timestamp's JSON form being
  // a string.
  return AuthSessionFile{1, std::nullopt, *json::to_value(now).as_string()};
}

}  // namespace

Result<std::string> auth_session_file_path() {
  auto folder = app_data_dir(kAppIdentifier);
  if (!folder.ok()) return Err{"AUTH_STORAGE:Couldn't resolve app data dir: " + folder.error()};
  std::error_code ec;
  if (!fs::exists(*folder, ec)) {
    fs::create_directories(*folder, ec);
    if (ec) return Err{"AUTH_STORAGE:Couldn't create app data dir: " + ec.message()};
  }
  return (fs::path(*folder) / "auth_session.json").string();
}

// The lock lasts as long as the returned descriptor stays open, so callers keep it in a local
// until their last step. It sits on a separate file because each write renames a new file over the
// session file, and a lock on that one would stay with the replaced file.
Result<OwnedFd> lock_auth_store(const std::string& session_path) {
  const fs::path path(session_path);
  if (!path.has_parent_path()) return Err{std::string("AUTH_STORAGE:Invalid auth store path")};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Err{"AUTH_STORAGE:Couldn't create auth store dir: " + ec.message()};
  // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit the
  // descriptor and could keep the lock alive.
  OwnedFd fd(::open((session_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Err{"AUTH_STORAGE:Couldn't open auth store lock: " + errno_text()};
  // Waits with no time limit for the current holder; an interrupted wait starts again.
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return Err{"AUTH_STORAGE:Couldn't lock auth store: " + errno_text()};
  return fd;
}

AuthSessionFile read_auth_session_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto record = json::from_text<AuthSessionFile>(text.str());
  return record.ok() ? std::move(record).value() : AuthSessionFile{};
}

// The text goes to a staging file that is then renamed over the target, so a reader sees the old
// record or the new one, not a half-written one. Staging happens in the same folder because a
// rename can't cross file systems.
Status<> write_auth_session_file(const std::string& path, const AuthSessionFile& record) {
  const fs::path target(path);
  if (!target.has_parent_path()) return Err{"AUTH_STORAGE:Invalid auth store path: " + path};
  const fs::path folder = target.parent_path();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return Err{"AUTH_STORAGE:Couldn't create auth store dir: " + ec.message()};
  }
  const std::string text = json::to_indented(record);
  std::string staging;
  int fd = -1;
  while (fd < 0) {
    staging = (folder / (".auth-session-" + random_suffix())).string();
    // O_EXCL refuses a name that already exists, and the loop then draws another suffix. The mode
    // is set at creation, so the file isn't open to other users even briefly.
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return Err{"AUTH_STORAGE:Couldn't create auth staging file: " + errno_text()};
  }
  OwnedFd file(fd);
  auto fail = [&](std::string what) -> Status<> {
    ::unlink(staging.c_str());
    return Err{std::move(what)};
  };
  // The error text is built as the argument, before fail() runs unlink, which could overwrite
  // errno.
  if (!write_all_bytes(file.get(), text)) return fail("AUTH_STORAGE:Couldn't write auth store: " + errno_text());
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(file.get()) != 0) return fail("AUTH_STORAGE:Couldn't sync auth store: " + errno_text());
  if (::rename(staging.c_str(), path.c_str()) != 0)
    return fail("AUTH_STORAGE:Couldn't replace auth store: " + errno_text());
  // Syncing the folder makes the rename itself durable. The new file is already in place, so a
  // failure here is ignored.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_unit;
}

Result<std::optional<std::string>> load_refresh_token() {
  auto path = auth_session_file_path();
  if (!path.ok()) return Err{path.error()};
  auto lock = lock_auth_store(*path);
  if (!lock.ok()) return Err{lock.error()};
  auto held = read_keychain_refresh_token(kAuthKeychainService);
  // A keyring error is returned as it is rather than taken for a missing token, so the file is
  // consulted only when the keyring answers that it holds none.
  if (!held.ok() || *held) return held;
  const AuthSessionFile file = read_auth_session_file(*path);
  if (!file.refresh_token || file.refresh_token->empty()) return std::optional<std::string>();
  const std::string& token = *file.refresh_token;
  if (auto moved = write_keychain_refresh_token(kAuthKeychainService, token); !moved.ok()) return Err{moved.error()};
  // Read back and compared before the file is rewritten, since until then the file may hold the
  // one good copy.
  auto back = read_keychain_refresh_token(kAuthKeychainService);
  if (!back.ok()) return back;
  if (!*back) return Err{std::string("AUTH_STORAGE:Secret-store migration verification failed")};
  if (**back != token) return Err{std::string("AUTH_STORAGE:Secret-store migration mismatch")};
  if (auto written = write_auth_session_file(*path, rewritten(file)); !written.ok()) return Err{written.error()};
  return std::optional<std::string>(token);
}

Status<> store_refresh_token(std::string_view token) {
  auto path = auth_session_file_path();
  if (!path.ok()) return Err{path.error()};
  auto lock = lock_auth_store(*path);
  if (!lock.ok()) return Err{lock.error()};
  const AuthSessionFile file = read_auth_session_file(*path);
  if (auto written = write_keychain_refresh_token(kAuthKeychainService, token); !written.ok()) return written;
  auto back = read_keychain_refresh_token(kAuthKeychainService);
  if (!back.ok()) return Err{back.error()};
  if (!*back) return Err{std::string("AUTH_STORAGE:Secret-store verification failed")};
  if (**back != token) return Err{std::string("AUTH_STORAGE:Secret-store verification mismatch")};
  return write_auth_session_file(*path, rewritten(file));
}

Status<> clear_stored_session(const std::string& session_path, std::string_view service) {
  auto lock = lock_auth_store(session_path);
  if (!lock.ok()) return Err{lock.error()};
  // The keyring goes first: if the deletion fails, the file is left alone and the caller gets the
  // error.
  if (auto deleted = delete_keychain_refresh_token(service); !deleted.ok()) return deleted;
  std::error_code ec;
  // With no file there is no token to strip, and none is created just to record the sign-out.
  if (!fs::exists(session_path, ec)) return ok_unit;
  return write_auth_session_file(session_path, rewritten(read_auth_session_file(session_path)));
}

Result<std::optional<std::string>> read_refresh_token_for_upload() {
  // The folder's path isn't used further; failing to resolve it merely counts as one more failure.
  // A missing token is not a failure and comes back as an empty optional.
  if (!app_data_dir(kAppIdentifier).ok()) return Err{std::string("PRODUCT_ANALYTICS_AUTH_UNAVAILABLE")};
  auto token = read_keychain_refresh_token(kAuthKeychainService);
  if (!token.ok()) return Err{std::string("PRODUCT_ANALYTICS_AUTH_UNAVAILABLE")};
  return token;
}

}  // namespace qv::services
