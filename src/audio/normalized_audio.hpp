// Normalized copies of audio files: stereo 16-bit PCM at 44100 Hz, decoded once per version of
// a source (its path text, size and modification time) by one ffmpeg process, shared by every
// caller that asks while the decode runs, installed by renaming a temporary file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "state/timeline_audio.hpp"
#include "utils/result.hpp"

namespace qv::audio {

// Four hours of frames: the most any decode delivers.
inline constexpr std::uint64_t kMaxAudioFrames = 14400ull * 44100;
inline constexpr std::string_view kOverFourHours = "Audio input exceeds four hours";

// Size and modification time of one version of a source file.
struct AudioSourceVersion {
  std::uint64_t size = 0;
  unsigned __int128 mtime_nanos = 0;  // 0 before the epoch
};
// The version of the opened file, or nothing when it cannot be examined.
std::optional<AudioSourceVersion> source_version_of(int fd);
// "<path>|<size>|<nanoseconds>": the path exactly as the caller gave it.
std::string source_key_text(const std::string& path, const AudioSourceVersion& v);
std::string md5_hex(std::string_view text);
std::string decimal(unsigned __int128 v);

// The application cache folder, or "could not resolve audio playback cache dir: <error>".
Result<std::string> audio_cache_root();

struct NormalizedAudioLocation {
  std::string folder, file;
};
Result<NormalizedAudioLocation> normalized_audio_cache_path(const std::string& source_path, const AudioSourceVersion& v);
// "<stem>.<pid>.<nanoseconds>.tmp.wav" beside `final_path`, inside `folder`.
std::string normalized_audio_temp_path(const std::string& folder, const std::string& final_path);

// Where ffmpeg reads a source: an opened file handed to the child (read as descriptor 3), so
// it decodes what the editor judged, or a name for files of the editor's own.
struct DecodeSource {
  int fd = -1;
  std::string path;  // used when fd < 0
};

struct DecodeLimits {
  std::uint64_t max_frames = kMaxAudioFrames;
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// Runs ffmpeg into `output` with a bounded wait. An input longer than the limit (also one
// without a known length, or endless) stops there with the four-hour text; the child is gone
// when this returns.
Status<> decode_audio_for_timeline_playback(const std::string& ffmpeg, const DecodeSource& source,
                                            const std::string& output, const DecodeLimits& limits = {});

// One caller's place in a shared decode. Dropping it releases it; an owner dropped before
// publishing fails its waiters with "Audio normalization worker ended before completion".
class AudioNormalizationTicket {
 public:
  AudioNormalizationTicket(AudioNormalizationTicket&& o) noexcept;
  AudioNormalizationTicket& operator=(AudioNormalizationTicket&&) = delete;
  ~AudioNormalizationTicket();
  bool owner() const { return owner_; }
  const std::string& path() const { return path_; }

 private:
  friend Result<AudioNormalizationTicket> register_audio_normalization(std::shared_ptr<AudioNormalizationLedger>,
                                                                       const std::string&);
  friend void complete_audio_normalization(AudioNormalizationTicket&, Status<>);
  friend Status<> await_audio_normalization(AudioNormalizationTicket&, std::chrono::milliseconds);
  AudioNormalizationTicket() = default;
  std::string path_;
  std::shared_ptr<AudioNormalizationLedger> ledger_;
  std::shared_ptr<AudioNormalizationSlot> slot_;
  bool owner_ = false, completed_ = false;
};

Result<AudioNormalizationTicket> register_audio_normalization(std::shared_ptr<AudioNormalizationLedger> ledger,
                                                              const std::string& normalized_path);
void complete_audio_normalization(AudioNormalizationTicket& ticket, Status<> result);
// A joining caller's wait for the owner's outcome, bounded: a decode has its own limit, and a
// wait past it fails rather than hold a thread for good.
Status<> await_audio_normalization(AudioNormalizationTicket& ticket, std::chrono::milliseconds timeout);

// The owner decodes and installs; a waiter takes the owner's outcome.
Status<> run_audio_normalization(AudioNormalizationTicket& ticket, const std::string& ffmpeg,
                                 const DecodeSource& source, const std::string& normalized,
                                 const std::string& temp, const DecodeLimits& limits = {});

// How a folder that cannot be made is worded: the system's text alone, or the cache's own.
enum class FolderFailure { SystemText, CacheText };
// The normalized copy of the opened source: made now, joined while another caller makes it,
// or found.
Result<std::string> obtain_normalized_audio(TimelineAudioPreparationState& state, const std::string& ffmpeg,
                                            const NormalizedAudioLocation& where, const DecodeSource& source,
                                            FolderFailure folder_failure = FolderFailure::CacheText);
// Locates the copy of `source_path` (opened as `fd`) and obtains it.
Result<std::string> prepare_normalized_audio(TimelineAudioPreparationState& state, const std::string& ffmpeg,
                                             const std::string& source_path, int fd);

// Removes the temporary files of processes that no longer run from the audio caches: they are
// what a crash or a kill left behind, and nothing else ever deletes them.
void remove_stale_audio_temp_files(const std::string& cache_root);

}  // namespace qv::audio
