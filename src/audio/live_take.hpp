// Live takes: 16-bit mono WAV files at 44,100 Hz, streamed to a temporary file in the takes
// folder while they are recorded and installed under their name when they finish, so that a
// long take is never held in memory and two takes never overwrite each other.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "utils/result.hpp"

namespace qv::audio {

inline constexpr std::uint32_t kTakeSampleRate = 44'100;
// 36 + 2n must fit in 32 bits.
inline constexpr std::uint64_t kMaxTakeSamples = 0x7FFFFFEEull;

// The 44 bytes before the samples, with their final sizes.
std::array<std::uint8_t, 44> take_wav_header(std::uint64_t samples);
// Limited to -1..1, times 32767, halves away from zero; NaN gives 0.
std::int16_t take_sample(float x);

struct FinishedTake {
  std::filesystem::path path;
  std::string filename;
  double duration_secs = 0;
  std::uint32_t sample_rate = kTakeSampleRate;
  double start_timeline_sec = 0;
};

// One running take. Nothing is on disk until its first sample.
class LiveTake {
 public:
  LiveTake(std::filesystem::path folder, std::string filename, double start_timeline_sec);
  ~LiveTake();  // an unfinished take removes its temporary file
  LiveTake(const LiveTake&) = delete;
  LiveTake& operator=(const LiveTake&) = delete;

  void append(std::span<const float> samples);
  std::uint64_t samples() const { return samples_; }
  // Writes the header, syncs and installs the file under its name, " (2)" and on when taken;
  // a take without samples writes nothing and answers none. After a write failure the samples
  // that reached the file are still installed, and the failure is the answer.
  Result<std::optional<FinishedTake>> finish();

 private:
  Status<> open_file();
  Status<> flush();
  Result<FinishedTake> install(std::uint64_t samples);
  std::filesystem::path folder_;
  std::string filename_;
  double start_timeline_sec_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  std::uint64_t samples_ = 0;
  std::uint64_t written_ = 0;  // samples that reached the file
  std::string buffer_;
  std::optional<std::string> error_;  // the first write failure; later samples are dropped
};

// The session's running take, shared by the take commands and the worker that appends to it.
class LiveTakeRecorder {
 public:
  // Replaces (and discards) a running take.
  void start(std::unique_ptr<LiveTake> take);
  std::unique_ptr<LiveTake> take_out();
  bool active();
  void append(std::span<const float> samples);

 private:
  std::mutex mutex_;
  std::unique_ptr<LiveTake> take_;
};

}  // namespace qv::audio
