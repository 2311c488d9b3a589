/*
 * Records a live take as a 16-bit mono WAV file. Samples are converted, buffered and written to a
 * hidden temporary file, which is created when the first samples arrive. Finishing writes the real
 * sizes into the header, syncs the file and renames it to a free name; a take destroyed before
 * that deletes its temporary file. LiveTakeRecorder guards the current take with a mutex, so
 * appending and taking it out cannot overlap.
 */
#include "audio/live_take.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "utils/atomic_file.hpp"
#include "utils/try.hpp"

namespace qv::audio {
namespace {

// Holds 4096 samples of two bytes. The size must stay even so that a flush never splits a sample.
constexpr std::size_t kTakeBufferBytes = 8192;

void le16_at(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void le32_at(std::uint8_t* p, std::uint32_t v) {
  le16_at(p, static_cast<std::uint16_t>(v));
  le16_at(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::string errno_text(int e) { return std::strerror(e); }

// "name.wav" -> "name (2).wav" for the second try, and on.
std::string numbered_name(const std::string& filename, int n) {
  if (n == 1) return filename;
  const auto dot = filename.rfind('.');
  const std::string stem = dot == std::string::npos ? filename : filename.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : filename.substr(dot);
  return stem + " (" + std::to_string(n) + ")" + ext;
}

// Together with the process id this gives each temporary file its own name, even for takes with
// the same filename.
std::atomic<std::uint64_t> take_temp_counter{0};

}  // namespace

// For 1000 samples the data size is 2000 and the RIFF size 2036, as the latter leaves out its own
// first 8 bytes. The sizes are 32-bit fields, so 36 + 2 * samples must fit in one.
std::array<std::uint8_t, 44> take_wav_header(std::uint64_t samples) {
  std::array<std::uint8_t, 44> h{};
  const auto data = static_cast<std::uint32_t>(samples * 2);
  std::memcpy(h.data(), "RIFF", 4);
  le32_at(h.data() + 4, 36 + data);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  le32_at(h.data() + 16, 16);
  le16_at(h.data() + 20, 1);
  le16_at(h.data() + 22, 1);
  le32_at(h.data() + 24, kTakeSampleRate);
  le32_at(h.data() + 28, kTakeSampleRate * 2);
  le16_at(h.data() + 32, 2);
  le16_at(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  le32_at(h.data() + 40, data);
  return h;
}

std::int16_t take_sample(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::round(std::fmin(std::fmax(x, -1.0f), 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(std::fmin(std::fmax(v, -32768.0f), 32767.0f));
}

LiveTake::LiveTake(std::filesystem::path folder, std::string filename, double start_timeline_sec)
    : folder_(std::move(folder)), filename_(std::move(filename)), start_timeline_sec_(start_timeline_sec) {
  buffer_.reserve(kTakeBufferBytes);
}

// An open descriptor means the file was never installed, so the temporary file is removed.
LiveTake::~LiveTake() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_path_.c_str());
}

Status<> LiveTake::open_file() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return Err{"could not create live take directory '" + (folder_ / filename_).string() + "': " + ec.message()};
  // The temporary file sits in the target folder so that the final rename stays within one file
  // system.
  temp_path_ = folder_ / ("." + filename_ + ".tmp." + std::to_string(::getpid()) + "-" +
                          std::to_string(take_temp_counter.fetch_add(1)));
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) return Err{"could not create live take WAV '" + (folder_ / filename_).string() + "': " + errno_text(errno)};
  // The real sizes are written over this at the finish.
  const auto header = take_wav_header(0);
  if (!write_all(fd_, {reinterpret_cast<const char*>(header.data()), header.size()}))
    return Err{"could not write live take WAV header '" + (folder_ / filename_).string() + "': " + errno_text(errno)};
  return ok_unit;
}

// The buffer is emptied even on failure, but written_ grows only after a complete write, so it
// counts just the samples known to be in the file.
Status<> LiveTake::flush() {
  if (buffer_.empty()) return ok_unit;
  const bool written = write_all(fd_, buffer_);
  if (written) written_ += buffer_.size() / 2;
  buffer_.clear();
  if (!written) return Err{"could not write live take WAV '" + (folder_ / filename_).string() + "': " + errno_text(errno)};
  return ok_unit;
}

// The first error sticks and later samples are ignored until finish reports it. A block that would
// reach the size limit is refused whole.
void LiveTake::append(std::span<const float> samples) {
  if (error_ || samples.empty()) return;
  if (samples_ + samples.size() >= kMaxTakeSamples) {
    error_ = "live take WAV is too large";
    return;
  }
  if (fd_ < 0) {
    if (auto opened = open_file(); !opened.ok()) {
      error_ = opened.error();
      return;
    }
  }
  for (float x : samples) {
    const std::int16_t s = take_sample(x);
    buffer_.push_back(static_cast<char>(s & 0xFF));
    buffer_.push_back(static_cast<char>((s >> 8) & 0xFF));
    if (buffer_.size() >= kTakeBufferBytes) {
      if (auto f = flush(); !f.ok()) {
        error_ = f.error();
        return;
      }
    }
  }
  // Reached only when the whole block went in. Without an error, samples_ therefore equals
  // written_ once the buffer has been flushed.
  samples_ += samples.size();
}

// After a write error the samples already flushed are still installed as a shorter file, though
// the caller gets the error. A take without samples leaves no file.
Result<std::optional<FinishedTake>> LiveTake::finish() {
  if (error_) {
    if (written_ > 0) (void)install(written_);
    return Err{*error_};
  }
  if (samples_ == 0) return std::optional<FinishedTake>();
  if (auto f = flush(); !f.ok()) {
    if (written_ > 0) (void)install(written_);
    return Err{f.error()};
  }
  QV_TRY(done, install(samples_));
  return std::optional<FinishedTake>(std::move(*done));
}

Result<FinishedTake> LiveTake::install(std::uint64_t samples) {
  const auto header = take_wav_header(samples);
  const std::string shown = (folder_ / filename_).string();
  if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return Err{"could not write live take WAV header '" + shown + "': " + errno_text(errno)};
  // Cuts off whatever a failed write left behind: 4096 samples keep exactly 8236 bytes. The sync
  // comes before the rename, so the final name does not appear before the data is stored.
  if (::ftruncate(fd_, static_cast<off_t>(44 + 2 * samples)) != 0 || ::fsync(fd_) != 0)
    return Err{"could not flush live take WAV '" + shown + "': " + errno_text(errno)};
  // Never over another take: a name that exists is passed by for the next number.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = numbered_name(filename_, n);
    const auto target = folder_ / name;
    // The kernel checks and renames in one step, so no other file can take the name in between.
    // Only EEXIST moves on to the next number.
    if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      ::close(fd_);
      // Tells the destructor that nothing is left to close or delete.
      fd_ = -1;
      return FinishedTake{target, name, static_cast<double>(samples) / kTakeSampleRate, kTakeSampleRate, start_timeline_sec_};
    }
    if (errno != EEXIST) return Err{"could not create live take WAV '" + target.string() + "': " + errno_text(errno)};
  }
  return Err{"could not create live take WAV '" + shown + "': " + errno_text(EEXIST)};
}

void LiveTakeRecorder::start(std::unique_ptr<LiveTake> take) {
  // Declared before the lock, so the replaced take deletes its file after the mutex is released
  // and does not hold up the capture's appends.
  std::unique_ptr<LiveTake> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(take_, std::move(take));
}

// Waits for an append in progress. The move leaves take_ null, so later samples are dropped and
// the caller alone owns the take.
std::unique_ptr<LiveTake> LiveTakeRecorder::take_out() {
  std::lock_guard lock(mutex_);
  return std::move(take_);
}

bool LiveTakeRecorder::active() {
  std::lock_guard lock(mutex_);
  return take_ != nullptr;
}

void LiveTakeRecorder::append(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (take_) take_->append(samples);
}

}  // namespace qv::audio
