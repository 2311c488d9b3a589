/*
 * Keeps the analytics events waiting for upload: builds and validates the queue, trims it by age,
 * count and size, and stores it as one JSON file. The functions work on a queue the caller holds
 * and take no lock. A save writes a pending file and renames it over queue.json, so a reader finds
 * either the old queue or the new one. A batch is a copy; its events stay queued until their ids
 * are acknowledged or trimming drops them.
 */
#include "services/analytics_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/atomic_file.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::services {

namespace {

const std::string kStorageFailure = "PRODUCT_ANALYTICS_STORAGE";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Saturates instead of wrapping: with 3 left below the maximum, adding 5 gives the maximum.
void count_dropped(PersistedQueue& queue, std::uint64_t n) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  queue.dropped_events = n > kMax - queue.dropped_events ? kMax : queue.dropped_events + n;
}

// Every rule a stored queue must meet before any of it is used.
bool queue_is_acceptable(const PersistedQueue& q) {
  if (q.schema_version != 1 || q.disclosure_version != "2026-10-20" || !is_canonical_uuid_v4(q.consent_revision) ||
      !is_canonical_uuid_v4(q.installation_id) || (q.account_hint && !is_valid_account_hint(*q.account_hint)) ||
      q.events.size() > kQueueEventLimit)
    return false;
  for (const QueuedEvent& e : q.events) {
    // An event from another installation rejects the whole queue, not just that event.
    if (e.schema_version != 1 || e.installation_id != q.installation_id || !is_canonical_uuid_v4(e.event_id) ||
        !is_canonical_uuid_v4(e.session_id) || e.app_version.empty() || e.app_version.size() > 64 ||
        (e.platform != "linux" && e.platform != "macos" && e.platform != "windows"))
      return false;
  }
  return true;
}

bool sync_fd(int fd) {
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

std::string pending_name() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = "pending-";
  for (int i = 0; i < 6; ++i) name += kAlphabet[random_u64() % (sizeof kAlphabet - 1)];
  return name;
}

}  // namespace

bool is_canonical_uuid_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? t[i] != '-' : !is_lower_hex(t[i])) return false;
  }
  // Position 14 holds the version digit and position 19 the variant; upper-case hex was refused
  // above.
  return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

bool is_valid_account_hint(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

Result<std::filesystem::path> product_analytics_dir() {
  auto folder = app_data_dir(kAppIdentifier);
  if (!folder.ok()) return Err{kStorageFailure};
  return std::filesystem::path(*folder) / "product-analytics";
}

Result<std::optional<PersistedQueue>> load_persisted_queue(const std::filesystem::path& folder) {
  auto read = read_persisted_queue_file(folder / "queue.json");
  if (!read.ok()) return Err{kStorageFailure};
  // A broken rule is an error, while an empty result passes through as no stored queue.
  if (*read && !queue_is_acceptable(**read)) return Err{kStorageFailure};
  return std::move(read).value();
}

// The consent revision is not checked here, but one that is no canonical version 4 UUID makes the
// saved queue fail its next load. Each new queue gets a fresh installation id.
PersistedQueue new_persisted_queue(std::optional<std::string> account_hint, std::string consent_revision) {
  PersistedQueue q;
  q.disclosure_version = "2026-10-20";
  q.consent_revision = std::move(consent_revision);
  q.account_hint = std::move(account_hint);
  q.installation_id = uuid_v4();
  return q;
}

UtcTimestamp utc_now() {
  return UtcTimestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
}

void append_queued_event(PersistedQueue& queue, const std::string& session_id, UtcTimestamp at,
                         document::ProductEvent event) {
  queue.events.push_back(QueuedEvent{uuid_v4(), 1, queue.installation_id, session_id, at,
                                     std::string(kQueuedAppVersion), std::string(kQueuedPlatform), std::move(event)});
  enforce_queue_limits(queue, at);
}

bool is_within_queue_retention(UtcTimestamp now, const QueuedEvent& event) {
  // Both bounds are inclusive; the upper one tolerates events stamped ahead of now, as after the
  // clock was set back.
  return event.occurred_at.time >= now.time - kQueueMaxAge && event.occurred_at.time <= now.time + kQueueMaxAhead;
}

void enforce_queue_limits(PersistedQueue& queue, UtcTimestamp now) {
  const std::size_t before = queue.events.size();
  std::erase_if(queue.events, [&](const QueuedEvent& e) { return !is_within_queue_retention(now, e); });
  count_dropped(queue, before - queue.events.size());
  // Oldest first until the bytes a save would write fit. The size shrinks by each event's own
  // bytes and its comma; the dropped count's digits may grow, so the whole is measured again.
  std::size_t size = serialize_persisted_queue(queue).size();
  while (!queue.events.empty() && (queue.events.size() > kQueueEventLimit || size > kQueueByteLimit)) {
    std::size_t cut = 0;
    // On entry the test is the one that started the outer pass, so each pass cuts at least one
    // event and the loop ends. With 3 events over the count limit and the bytes within theirs, the
    // cut becomes 3.
    while (cut < queue.events.size() && (queue.events.size() - cut > kQueueEventLimit || size > kQueueByteLimit)) {
      // Clamped because the unsigned size would otherwise wrap; the last event has no comma, yet
      // one is subtracted.
      size -= std::min(size, json::to_compact(queue.events[cut]).size() + 1);
      ++cut;
    }
    queue.events.erase(queue.events.begin(), queue.events.begin() + std::ptrdiff_t(cut));
    count_dropped(queue, cut);
    size = serialize_persisted_queue(queue).size();
  }
}

void remove_acknowledged_events(PersistedQueue& queue, const std::set<std::string>& ids) {
  // Acknowledged events do not count as dropped, and unknown ids are ignored.
  std::erase_if(queue.events, [&](const QueuedEvent& e) { return ids.count(e.event_id) != 0; });
}

std::vector<QueuedEvent> take_queue_batch(const PersistedQueue& queue, std::size_t n) {
  return {queue.events.begin(), queue.events.begin() + std::ptrdiff_t(std::min(n, queue.events.size()))};
}

Status<> save_persisted_queue(const std::filesystem::path& folder, const PersistedQueue& queue) {
  const std::string bytes = serialize_persisted_queue(queue);
  // Refused rather than trimmed, so the limits must be enforced before saving; the stored file
  // stays as it was.
  if (bytes.size() > kQueueByteLimit) return Err{kStorageFailure};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{kStorageFailure};
  // The folder only ever holds this user's analytics.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  std::filesystem::path pending;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    pending = folder / pending_name();
    // O_EXCL makes a name already taken fail with EEXIST, the one error that earns another name.
    fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Err{kStorageFailure};
  // Synced before the rename, or a crash could leave queue.json naming incomplete content.
  bool saved = write_all(fd, bytes) && sync_fd(fd);
  // The close comes first in the test so that the descriptor is released even after a failed
  // write.
  saved = ::close(fd) == 0 && saved;
  saved = saved && ::rename(pending.c_str(), (folder / "queue.json").c_str()) == 0;
  if (!saved) {
    ::unlink(pending.c_str());
    return Err{kStorageFailure};
  }
  // The rename reaches the disk with the folder's entry.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    sync_fd(dir);
    ::close(dir);
  }
  return ok_unit;
}

// Clears pending files left by interrupted saves; a missing folder counts as done. It would also
// take the file of a save in progress, whose rename would then fail, so the two must not overlap.
Status<> remove_pending_queue_files(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return ok_unit;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return Err{kStorageFailure};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A file that is already gone makes remove return false without an error, which does not count
    // as a failure.
    if (name.size() >= 8 && name.starts_with("pending-") && !std::filesystem::remove(it->path(), ec) && ec)
      return Err{kStorageFailure};
  }
  if (ec) return Err{kStorageFailure};
  return ok_unit;
}

Status<> remove_analytics_storage_path(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Err{kStorageFailure};
  return ok_unit;
}

}  // namespace qv::services
