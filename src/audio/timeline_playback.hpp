// Playback sources of the timeline's audio clips: raw sources are normalized copies; authored
// sources are a normalized copy rendered through one clip window and two fades into a file of
// its own, held by a lease while the page plays it. Files no lease holds are pruned.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record_desc.hpp"
#include "state/timeline_audio.hpp"
#include "utils/result.hpp"

namespace qv::audio {

// Created at start-up; the temporary files of earlier processes are swept then.
std::shared_ptr<TimelineAudioPreparationState> new_timeline_audio_preparation_state();

// Times in source seconds; null ends mean the end of the source and of the sounding part.
struct AuthoredAudioEnvelope {
  double clipStartSec = 0;
  std::optional<double> clipEndSec;
  double fadeStartSec = 0;
  std::optional<double> fadeEndSec;
  double fadeInSec = 0;
  double fadeOutSec = 0;
};
const json::RecordDesc& record_desc(const AuthoredAudioEnvelope*);
// "Invalid authored audio envelope" when a value is out of its range.
Status<> check_authored_envelope(const AuthoredAudioEnvelope& e);
std::string canonical_envelope_text(const AuthoredAudioEnvelope& e);
// "authored-<md5>.wav" for one envelope of one source version (the normalized copy's stem).
std::string authored_file_name(const std::string& source_key, const AuthoredAudioEnvelope& e);

Result<std::string> authored_audio_cache_dir();

Result<std::string> reserve_timeline_audio_lease(TimelineAudioPreparationState& state);
Result<std::shared_ptr<std::atomic<bool>>> bind_timeline_audio_lease(TimelineAudioPreparationState& state,
                                                                    const std::string& lease_id,
                                                                    const std::string& authored_path);
// True when the id is a well-formed id of this run (also when its lease had gone already).
Result<bool> retire_timeline_audio_lease(TimelineAudioPreparationState& state, const std::string& lease_id,
                                         const std::string& authored_folder);
// Drops every lease (their renders stop at the next block) and prunes the authored folder.
void cancel_timeline_audio_preparations(TimelineAudioPreparationState& state);

struct AuthoredAudioJob {
  TimelineAudioPreparationState* state = nullptr;
  std::string folder, authored_path, normalized_path, lease_id;
  std::shared_ptr<std::atomic<bool>> active;
  AuthoredAudioEnvelope envelope;
};
Status<> render_authored_audio(const AuthoredAudioJob& job);

// A finished WAV file of a timeline-audio cache folder that nobody holds.
struct TimelineAudioCacheEntry {
  std::filesystem::file_time_type modified;
  std::uint64_t size = 0;
  std::filesystem::path path;
};
// The folder's files with the extension "wav" (exactly; a name that is only ".wav" has none),
// in listing order, leaving out `held` paths and files still being written (".tmp." in the
// name); an entry whose size or time cannot be read is skipped, and nothing ends the scan early
// but the listing itself.
std::vector<TimelineAudioCacheEntry> scan_timeline_audio_cache_entries(const std::string& folder,
                                                                       const std::set<std::string>& held);

// Keeps `keep` and at most the three newest other WAV files while all stay within 2 GiB;
// temporary files are never touched.
void prune_prepared_audio_dir(const std::string& folder, const std::set<std::string>& keep);
void prune_authored_audio_cache(TimelineAudioPreparationState& state, const std::string& folder);

}  // namespace qv::audio
