/*
 * Renders WAV files with trim and fades already applied for timeline playback, and keeps the cache
 * of them small. A lease is reserved, then bound to an output path, and render_authored_audio
 * needs a job carrying the flag that binding returned. The ledger behind the lock is the shared
 * state: a bound lease protects its file from pruning, and retiring or cancelling it lowers the
 * flag, which makes a running render give up before it installs its result. Pruning follows
 * renders, retirements and cancellations.
 */
#include "audio/timeline_playback.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/file_mix.hpp"
#include "audio/normalized_audio.hpp"
#include "audio/wav_render.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/random.hpp"

namespace qv::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLeases = 24;
constexpr std::string_view kLeaseRetired = "Audio source preparation lease retired";

bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

std::set<std::string> collect_bound_lease_paths(const TimelineAudioLeases& l) {
  std::set<std::string> paths;
  for (const auto& [id, lease] : l.leases)
    if (lease.bound_path) paths.insert(*lease.bound_path);
  return paths;
}

// The lease still holds this file with this very flag, and the flag is up.
bool lease_holds(const TimelineAudioLeases& l, const AuthoredAudioJob& job) {
  // Call with the ledger locked, or the answer may be out of date before it is used.
  auto it = l.leases.find(job.lease_id);
  return it != l.leases.end() && it->second.bound_path == job.authored_path && it->second.active == job.active &&
         job.active->load(std::memory_order_acquire);
}

bool present(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The fresh instance id makes leases of an earlier state unknown to this one. Without a cache root
// the clean-up is skipped and the state is still made.
std::shared_ptr<TimelineAudioPreparationState> new_timeline_audio_preparation_state() {
  if (auto root = audio_cache_root(); root.ok()) remove_stale_audio_temp_files(*root);
  return std::make_shared<TimelineAudioPreparationState>(uuid_v4());
}

const json::RecordDesc& record_desc(const AuthoredAudioEnvelope*) {
  using E = AuthoredAudioEnvelope;
  static const json::RecordDesc d = json::record<E>(
      "AuthoredAudioEnvelope",
      {json::field<&E::clipStartSec>("clipStartSec"), json::field<&E::clipEndSec>("clipEndSec"),
       json::field<&E::fadeStartSec>("fadeStartSec"), json::field<&E::fadeEndSec>("fadeEndSec"),
       json::field<&E::fadeInSec>("fadeInSec"), json::field<&E::fadeOutSec>("fadeOutSec")},
      json::RecordFlags{.deny_unknown = true, .array_form = false});
  return d;
}

Status<> check_authored_envelope(const AuthoredAudioEnvelope& e) {
  // Clip and fade positions reach 12 hours, fade lengths 4 hours. Fade positions may be negative,
  // a missing end is accepted and an end may equal its start: a clip from 5 to 5 passes, 5 to 4
  // does not. NaN and infinities fail each range.
  bool ok = in_range(e.clipStartSec, 0, 43200) &&
            (!e.clipEndSec || (in_range(*e.clipEndSec, 0, 43200) && *e.clipEndSec >= e.clipStartSec)) &&
            in_range(e.fadeStartSec, -43200, 43200) &&
            (!e.fadeEndSec || (in_range(*e.fadeEndSec, -43200, 43200) && *e.fadeEndSec >= e.fadeStartSec)) &&
            in_range(e.fadeInSec, 0, 14400) && in_range(e.fadeOutSec, 0, 14400);
  if (!ok) return Err{"Invalid authored audio envelope"};
  return ok_unit;
}

std::string canonical_envelope_text(const AuthoredAudioEnvelope& e) { return json::to_compact(e); }

// The source key and the envelope together name the file, so changing one fade value gives a new
// file, while equal requests share one. Changing the prefix or the JSON text's field order would
// leave existing files unmatched.
std::string authored_file_name(const std::string& source_key, const AuthoredAudioEnvelope& e) {
  return "authored-" + md5_hex("authored-envelope-v1|" + source_key + "|" + canonical_envelope_text(e)) + ".wav";
}

Result<std::string> authored_audio_cache_dir() {
  auto root = audio_cache_root();
  if (!root.ok()) return Err{root.error()};
  return (fs::path(*root) / "timeline-audio" / "authored-v1").string();
}

Result<std::string> reserve_timeline_audio_lease(TimelineAudioPreparationState& state) {
  auto l = state.ledger.lock();
  if (!l.ok()) return Err{l.error()};
  if ((*l)->leases.size() >= kMaxLeases) return Err{"Too many active audio playback preparations"};
  if ((*l)->next_ordinal == UINT64_MAX) return Err{"Audio preparation lease ordinal exhausted"};
  std::string id = (*l)->instance_id + ":" + std::to_string(++(*l)->next_ordinal);
  (*l)->leases.emplace(id, TimelineAudioLease{});
  return id;
}

Result<std::shared_ptr<std::atomic<bool>>> bind_timeline_audio_lease(TimelineAudioPreparationState& state,
                                                                    const std::string& lease_id,
                                                                    const std::string& authored_path) {
  auto l = state.ledger.lock();
  if (!l.ok()) return Err{l.error()};
  auto it = (*l)->leases.find(lease_id);
  if (it == (*l)->leases.end()) return Err{std::string(kLeaseRetired)};
  // Rebinding would leave the first file without protection from pruning.
  if (it->second.bound_path) return Err{"Audio preparation lease is already bound"};
  it->second.bound_path = authored_path;
  return it->second.active;
}

// False means the id is not one this state has issued. True also covers a lease already retired or
// cancelled, so a repeated call is harmless.
Result<bool> retire_timeline_audio_lease(TimelineAudioPreparationState& state, const std::string& lease_id,
                                         const std::string& authored_folder) {
  auto l = state.ledger.lock();
  if (!l.ok()) return Err{l.error()};
  auto colon = lease_id.rfind(':');
  if (colon == std::string::npos) return false;
  std::string digits = lease_id.substr(colon + 1);
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  // Rebuilding the id rejects other spellings of an issued number. With 9 issued, ordinal 7 is
  // accepted, 007 parses to 7 but does not match the rebuilt text, and 12 is past the highest.
  if (lease_id.substr(0, colon) != (*l)->instance_id || n < 1 || n > (*l)->next_ordinal ||
      (*l)->instance_id + ":" + std::to_string(n) != lease_id)
    return false;
  if (auto it = (*l)->leases.find(lease_id); it != (*l)->leases.end()) {
    it->second.active->store(false);
    (*l)->leases.erase(it);
  }
  // Done with the lock still held, so no lease can be bound between collecting the paths and
  // removing files. prune_authored_audio_cache is not used here because it takes the lock itself.
  prune_prepared_audio_dir(authored_folder, collect_bound_lease_paths(**l));
  return true;
}

void cancel_timeline_audio_preparations(TimelineAudioPreparationState& state) {
  {
    auto l = state.ledger.lock();
    if (!l.ok()) return;
    // Jobs share the flag, so lowering it reaches them after the ledger has forgotten the lease.
    // The inner scope then frees the lock for the prune below.
    for (auto& [id, lease] : (*l)->leases) lease.active->store(false);
    (*l)->leases.clear();
  }
  // A listing of a folder of a few dozen files at most: done here rather than on a thread that
  // could outlive the state.
  if (auto folder = authored_audio_cache_dir(); folder.ok()) prune_authored_audio_cache(state, *folder);
}

// Lists the files that pruning may remove; a missing or unreadable folder gives none. Names with
// .tmp. are left out because they are renders being written. Held paths are compared as text, so
// they must be spelled with the same folder prefix.
std::vector<TimelineAudioCacheEntry> scan_timeline_audio_cache_entries(const std::string& folder,
                                                                       const std::set<std::string>& held) {
  std::vector<TimelineAudioCacheEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = fs::path(folder) / it->path().filename();
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (held.count(p.string()) || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "wav" ||
        name.find(".tmp.") != std::string::npos)
      continue;
    std::error_code e1, e2;
    const auto size = fs::file_size(p, e1);
    const auto when = e1 ? fs::file_time_type{} : fs::last_write_time(p, e2);
    if (!e1 && !e2) out.push_back({when, size, p});
  }
  return out;
}

void prune_prepared_audio_dir(const std::string& folder, const std::set<std::string>& keep) {
  auto candidates = scan_timeline_audio_cache_entries(folder, keep);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TimelineAudioCacheEntry& a, const TimelineAudioCacheEntry& b) { return a.modified > b.modified; });
  std::uint64_t total = 0;
  for (const auto& k : keep) {
    // A bound path whose file is not written yet has no size and adds nothing.
    std::error_code e;
    auto size = fs::file_size(k, e);
    if (!e) total = total + size < total ? UINT64_MAX : total + size;
  }
  // Held files use up the 2 GiB limit but not the three places. With 1.5 GiB held and candidates
  // of 0.4, 0.3, 0.05 and 0.01 GiB, newest first, the first fits at 1.9, the second would reach
  // 2.2 and is removed without being counted, the third fits at 1.95, and the fourth goes for its
  // position alone.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::uint64_t with = total + candidates[i].size < total ? UINT64_MAX : total + candidates[i].size;
    std::error_code ignored;
    if (i < 3 && with <= (std::uint64_t{1} << 31))
      total = with;
    else
      fs::remove(candidates[i].path, ignored);
  }
}

void prune_authored_audio_cache(TimelineAudioPreparationState& state, const std::string& folder) {
  auto l = state.ledger.lock();
  if (!l.ok()) return;
  prune_prepared_audio_dir(folder, collect_bound_lease_paths(**l));
}

Status<> render_authored_audio(const AuthoredAudioJob& job) {
  TimelineAudioPreparationState& state = *job.state;
  prune_authored_audio_cache(state, job.folder);
  if (!job.active->load(std::memory_order_acquire)) return Err{std::string(kLeaseRetired)};
  if (present(job.authored_path)) {
    // A file already there still needs a live lease, checked under the lock: that lease is what
    // keeps pruning away from it.
    auto l = state.ledger.lock();
    if (!l.ok()) return Err{l.error()};
    if (!lease_holds(**l, job)) return Err{std::string(kLeaseRetired)};
    return ok_unit;
  }
  std::error_code ec;
  fs::create_directories(job.folder, ec);
  if (ec) return Err{"could not create authored audio cache: " + ec.message()};
  // The process id lets a later start-up tell a file left by a dead process from one being written.
  std::string temp = (fs::path(job.folder) / (fs::path(job.authored_path).stem().string() + "." +
                                              std::to_string(::getpid()) + "." + uuid_v4() + ".tmp.wav"))
                         .string();
  // Runs as a lambda so that each return inside still reaches the clean-up below, and so that the
  // lock taken inside is released before the prune takes it again.
  auto rendered = [&]() -> Status<> {
    if (auto s = check_authored_envelope(job.envelope); !s.ok()) return s;
    FileInput in;
    in.path = job.normalized_path;
    in.mix.id = "authored-playback-source";
    in.mix.gain = 1.0f;
    in.clip_start_sec = job.envelope.clipStartSec;
    in.clip_end_sec = job.envelope.clipEndSec;
    in.fade_in_sec = job.envelope.fadeInSec;
    in.fade_out_sec = job.envelope.fadeOutSec;
    in.fade_start_sec = job.envelope.fadeStartSec;
    in.fade_end_sec = job.envelope.fadeEndSec;
    if (auto s = validate_source_time_envelope(in); !s.ok()) return s;
    auto reader = open_prepared_wav(in);
    if (!reader.ok()) return Err{reader.error()};
    std::uint64_t frames = reader->total_frames();
    if (frames == 0) return Err{"Audio source has no decoded samples"};
    std::vector<PreparedWavReader> readers;
    readers.push_back(std::move(*reader));
    auto still_active = [&]() -> Status<> {
      if (!job.active->load(std::memory_order_acquire)) return Err{std::string(kLeaseRetired)};
      return ok_unit;
    };
    if (auto s = write_mixed_wav(readers, frames, temp, still_active); !s.ok()) return s;
    // Held through the check and the rename, so the lease cannot be retired between the two.
    auto l = state.ledger.lock();
    if (!l.ok()) return Err{l.error()};
    if (!lease_holds(**l, job)) return Err{std::string(kLeaseRetired)};
    // Another job for the same path may have installed its file during this render; that one stays
    // and this copy is dropped.
    if (present(job.authored_path)) {
      if (::unlink(temp.c_str()) != 0) return Err{std::string(std::strerror(errno))};
    } else if (::rename(temp.c_str(), job.authored_path.c_str()) != 0) {
      return Err{std::string("could not install authored audio cache: ") + std::strerror(errno)};
    }
    return ok_unit;
  }();
  ::unlink(temp.c_str());
  // After a successful install the temporary name is already gone and the unlink above has nothing
  // to remove. This second prune takes the new file's size into account.
  prune_authored_audio_cache(state, job.folder);
  return rendered;
}

}  // namespace qv::audio
