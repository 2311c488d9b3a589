/*
 * Decodes the first audio stream of a source into a cached 44,100 Hz stereo 16-bit WAV with
 * ffmpeg, running one decode at a time per cache file among callers that share a ledger.
 * prepare_normalized_audio derives the cache path from the source's path, size and modification
 * time, and obtain_normalized_audio answers an existing file or registers a ticket. The ticket's
 * owner decodes to a temporary file, renames it into place and publishes the result; other tickets
 * for that path wait on the shared slot. Temporary names carry the writer's process id, by which
 * remove_stale_audio_temp_files finds leftovers.
 */
#include "audio/normalized_audio.hpp"

#include <dirent.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "logging/logging.hpp"
#include "utils/owned_fd.hpp"
#include "utils/process.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxStderr = 64 * 1024;
// A WAV header with ffmpeg's INFO chunk stays well inside this.
constexpr std::uint64_t kHeaderAllowance = 64 * 1024;

// 128 bits, because a large 64-bit count of seconds times 1,000,000,000 would overflow 64. Times
// before 1970 become 0.
unsigned __int128 nanos_of(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<unsigned __int128>(t.tv_sec) * 1000000000u + static_cast<unsigned>(t.tv_nsec);
}

std::string trimmed(std::string s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Invalid UTF-8 becomes U+FFFD, as a lossy decode would.
std::string lossy_utf8(const std::string& in) {
  // The lead byte gives the sequence length, and the following bytes must have the form 10xxxxxx.
  // On a mismatch only one byte is replaced and decoding resumes at the next, so a sequence cut
  // off at the end costs one U+FFFD per byte left.
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= in.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string stem_of(const std::string& path, std::string_view fallback) {
  std::string stem = fs::path(path).stem().string();
  return stem.empty() ? std::string(fallback) : stem;
}

// A missing file counts as empty, which the decode loop relies on until ffmpeg has created its
// output.
std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Reads the open descriptor and not the path, so the version belongs to the file that is held open
// even if the path is replaced meanwhile.
std::optional<AudioSourceVersion> source_version_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return AudioSourceVersion{static_cast<std::uint64_t>(st.st_size), nanos_of(st.st_mtim)};
}

// std::to_string has no 128-bit overload. Digits come out last first, so each goes in at the
// front.
std::string decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// A changed size or modification time gives a different key and so a new cache file. Altering this
// format would orphan the files already cached.
std::string source_key_text(const std::string& path, const AudioSourceVersion& v) {
  return path + "|" + std::to_string(v.size) + "|" + decimal(v.mtime_nanos);
}

// Turns a key of any length, slashes included, into 32 hex digits that fit in a file name.
std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Result<std::string> audio_cache_root() {
  auto root = app_cache_dir(kAppIdentifier);
  if (!root.ok()) return Err{"could not resolve audio playback cache dir: " + root.error()};
  return *root;
}

// Only computes names; the folder is created later by the ticket's owner.
Result<NormalizedAudioLocation> normalized_audio_cache_path(const std::string& source_path,
                                                            const AudioSourceVersion& v) {
  auto root = audio_cache_root();
  if (!root.ok()) return Err{root.error()};
  std::string folder = (fs::path(*root) / "timeline-audio").string();
  std::string file = (fs::path(folder) / ("audio-" + md5_hex(source_key_text(source_path, v)) + ".wav")).string();
  return NormalizedAudioLocation{folder, file};
}

// The name is stem, process id, nanoseconds, then .tmp.wav. Cache stems contain no dot, so the
// process id is the second field, where the cleanup looks for it. Staying in the target's folder
// keeps the later rename within one file system.
std::string normalized_audio_temp_path(const std::string& folder, const std::string& final_path) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string name = stem_of(final_path, "timeline-audio") + "." + std::to_string(::getpid()) + "." +
                     decimal(nanos_of(now)) + ".tmp.wav";
  return (fs::path(folder) / name).string();
}

// Runs ffmpeg under a time and a size limit. On failure a partial output may remain, which the
// caller has to delete.
Status<> decode_audio_for_timeline_playback(const std::string& ffmpeg, const DecodeSource& source,
                                            const std::string& output, const DecodeLimits& limits) {
  ChildProcess::Streams streams;
  streams.err = true;
  // A passed descriptor is opened through /proc as number 3 in the child. The file: prefix stops
  // ffmpeg from reading a colon in a path as a protocol, and an absolute path cannot be mistaken
  // for an option.
  std::string input = source.fd >= 0 ? "file:/proc/self/fd/3" : "file:" + fs::absolute(source.path).string();
  if (source.fd >= 0) streams.files = {source.fd};
  std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", input, "-vn", "-map",
                                   "a:0", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le", "-f", "wav",
                                   "file:" + fs::absolute(output).string()};
  auto child = ChildProcess::spawn(argv, streams);
  if (!child.ok()) return Err{"Failed to spawn ffmpeg for timeline audio playback: " + child.error()};
  OwnedFd err(child->take_stderr());

  // The output's size tells how far the decode got: past four hours of frames it stops, so an
  // input whose length ffprobe cannot tell, or that never ends, fails like a long one.
  const std::uint64_t max_bytes = limits.max_frames * 4 + kHeaderAllowance;
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string text;
  bool open = true;
  std::optional<std::string> stopped;
  for (;;) {
    // First stderr is read until it closes, then the exit is awaited. Both steps wait at most 50
    // ms, so the limits below are checked regularly while ffmpeg is silent.
    if (open) {
      pollfd p{err.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(err.get(), buf, sizeof buf);
        // Text beyond the limit is read and dropped: if reading stopped, a full pipe would block
        // ffmpeg.
        if (n > 0 && text.size() < kMaxStderr) text.append(buf, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
      }
    } else if (child->wait_for_exit(std::chrono::milliseconds(50))) {
      break;
    }
    if (file_size_or_zero(output) > max_bytes) {
      stopped = std::string(kOverFourHours);
    } else if (std::chrono::steady_clock::now() > deadline) {
      stopped = "ffmpeg timeline audio playback decode timed out after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count()) + " s";
    }
    if (stopped) {
      // The killed child is reaped as well, so no zombie process stays behind.
      child->signal(SIGKILL);
      (void)child->reap();
      return Err{*stopped};
    }
  }
  auto status = child->reap();
  if (!status.ok()) return Err{"ffmpeg timeline audio playback decode failed: " + status.error()};
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return ok_unit;
  // A child ended by a signal has no exit code and is reported as None.
  std::string code = WIFEXITED(*status) ? "Some(" + std::to_string(WEXITSTATUS(*status)) + ")" : "None";
  return Err{"ffmpeg timeline audio playback decode failed (exit " + code + "): " + trimmed(lossy_utf8(text))};
}

// Moving leaves the source's ledger_ null, which its destructor takes as nothing to release. The
// ticket is therefore counted and completed once.
AudioNormalizationTicket::AudioNormalizationTicket(AudioNormalizationTicket&& o) noexcept
    : path_(std::move(o.path_)),
      ledger_(std::move(o.ledger_)),
      slot_(std::move(o.slot_)),
      owner_(o.owner_),
      completed_(o.completed_) {}

AudioNormalizationTicket::~AudioNormalizationTicket() {
  if (!ledger_) return;
  // An owner that leaves early, by an error return or an exception, still publishes a failure, so
  // waiters wake at once instead of running into their timeout. This comes before the lock below
  // because completing takes the same lock.
  if (owner_ && !completed_) complete_audio_normalization(*this, Err{"Audio normalization worker ended before completion"});
  auto flights = ledger_->flights.lock_ignoring_poison();
  if (flights->live_tickets > 0) --flights->live_tickets;
}

// Joins a running normalization of the same path or starts one as its owner. At most 24 tickets
// may be live and 8 paths in progress; joining a path does not count towards the 8.
Result<AudioNormalizationTicket> register_audio_normalization(std::shared_ptr<AudioNormalizationLedger> ledger,
                                                              const std::string& normalized_path) {
  auto flights = ledger->flights.lock();
  if (!flights.ok()) return Err{flights.error()};
  if ((*flights)->live_tickets >= 24) return Err{"Too many pending audio source normalizations"};
  // Without a ledger the ticket's destructor does nothing. That matters on the early return below,
  // where the ledger's lock is still held.
  AudioNormalizationTicket t;
  auto& in_flight = (*flights)->in_flight;
  if (auto it = in_flight.find(normalized_path); it != in_flight.end()) {
    t.slot_ = it->second;
  } else {
    if (in_flight.size() >= 8) return Err{"Too many active audio source normalizations"};
    t.slot_ = std::make_shared<AudioNormalizationSlot>();
    in_flight.emplace(normalized_path, t.slot_);
    t.owner_ = true;
  }
  ++(*flights)->live_tickets;
  t.path_ = normalized_path;
  t.ledger_ = std::move(ledger);
  return t;
}

// Stores the result, retires the flight, then wakes the waiters. The two locks are taken one after
// the other, not nested. A ticket that joins between them finds the result already set and does
// not wait.
void complete_audio_normalization(AudioNormalizationTicket& ticket, Status<> result) {
  {
    std::lock_guard<std::mutex> l(ticket.slot_->mutex);
    ticket.slot_->result = std::move(result);
    ticket.completed_ = true;
  }
  {
    auto flights = ticket.ledger_->flights.lock_ignoring_poison();
    auto it = flights->in_flight.find(ticket.path_);
    // The slot is compared as well as the path, so a later flight for the same path is not removed
    // by mistake. With the entry gone, a new request can retry after a failure.
    if (it != flights->in_flight.end() && it->second == ticket.slot_) flights->in_flight.erase(it);
  }
  ticket.slot_->done.notify_all();
}

Status<> await_audio_normalization(AudioNormalizationTicket& ticket, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(ticket.slot_->mutex);
  if (!ticket.slot_->done.wait_for(l, timeout, [&] { return ticket.slot_->result.has_value(); }))
    return Err{"timed out waiting for the audio normalization of " + ticket.path_};
  // Copied under the lock, since several waiters may read the same result.
  return *ticket.slot_->result;
}

Status<> run_audio_normalization(AudioNormalizationTicket& ticket, const std::string& ffmpeg,
                                 const DecodeSource& source, const std::string& normalized,
                                 const std::string& temp, const DecodeLimits& limits) {
  // Waiters allow a minute more than the decode itself, so an owner's timeout normally reaches
  // them as its own error.
  if (!ticket.owner()) return await_audio_normalization(ticket, limits.timeout + std::chrono::minutes(1));
  Status<> result = ok_unit;
  // Checked again because an earlier flight may have installed the file between the caller's look
  // and its registration.
  if (!exists(normalized)) {
    result = decode_audio_for_timeline_playback(ffmpeg, source, temp, limits);
    // The rename puts the finished file in place in one step, so readers of the cache path do not
    // meet a half-written WAV.
    if (!result.ok()) {
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), normalized.c_str()) != 0) {
      // Saved before unlink, which may overwrite errno.
      std::string why = std::strerror(errno);
      ::unlink(temp.c_str());
      // If the target exists after all, another writer has supplied it, and that counts as
      // success.
      if (!exists(normalized))
        result = Err{"could not install timeline audio playback cache " + normalized + ": " + why};
    }
  }
  complete_audio_normalization(ticket, result);
  return result;
}

Result<std::string> obtain_normalized_audio(TimelineAudioPreparationState& state, const std::string& ffmpeg,
                                            const NormalizedAudioLocation& where, const DecodeSource& source,
                                            FolderFailure folder_failure) {
  // A cached file needs no ticket, so it is answered even when the ledger is full.
  if (exists(where.file)) return where.file;
  auto ticket = register_audio_normalization(state.normalization, where.file);
  if (!ticket.ok()) return Err{ticket.error()};
  // Only the owner writes, so only the owner makes the folder. If that fails, the ticket's
  // destructor passes a failure to the waiters.
  if (ticket->owner()) {
    std::error_code ec;
    fs::create_directories(where.folder, ec);
    if (ec) {
      if (folder_failure == FolderFailure::SystemText) return Err{ec.message()};
      return Err{"could not create audio playback cache dir " + where.folder + ": " + ec.message()};
    }
  }
  std::string temp = normalized_audio_temp_path(where.folder, where.file);
  Status<> ran = ok_unit;
  // The ticket lives outside the try block, so after an exception it is destroyed on return and
  // completes the flight with an error.
  try {
    ran = run_audio_normalization(*ticket, ffmpeg, source, where.file, temp);
  } catch (const std::exception& e) {
    return Err{std::string("timeline audio playback worker failed: ") + e.what()};
  }
  if (!ran.ok()) return Err{ran.error()};
  return where.file;
}

// The version and the decoded audio come from the same descriptor, which ties the cache key to the
// content read. The path serves only for the key and the error text.
Result<std::string> prepare_normalized_audio(TimelineAudioPreparationState& state, const std::string& ffmpeg,
                                             const std::string& source_path, int fd) {
  auto version = source_version_of(fd);
  if (!version) return Err{"audio file not found: " + source_path};
  auto where = normalized_audio_cache_path(source_path, *version);
  if (!where.ok()) return Err{where.error()};
  return obtain_normalized_audio(state, ffmpeg, *where, DecodeSource{fd, {}});
}

// Deletes temporary files whose writing process has ended. A missing folder sets ec and is passed
// over, and subfolders are not searched.
void remove_stale_audio_temp_files(const std::string& cache_root) {
  const fs::path root(cache_root);
  for (const fs::path& folder : {root / "timeline-audio", root / "timeline-audio" / "authored-v1", root / "audio-mixes"}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.find(".tmp.") == std::string::npos) continue;
      // "<stem>.<pid>.<…>.tmp.wav": the second field names the process that writes it.
      auto a = name.find('.');
      auto b = a == std::string::npos ? a : name.find('.', a + 1);
      if (b == std::string::npos || b == a + 1) continue;
      // For audio-ab.4242.17.tmp.wav the dots are at 8 and 13, which leaves 4242.
      std::string pid_text = name.substr(a + 1, b - a - 1);
      // Nine digits at most keep the number within pid_t and stop std::stol from throwing.
      if (pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) continue;
      pid_t pid = static_cast<pid_t>(std::stol(pid_text));
      // Signal 0 only tests for existence. ESRCH alone means the process is gone; EPERM means it
      // runs under another user, so its file is kept.
      if (::kill(pid, 0) != 0 && errno == ESRCH) {
        // A separate error code, because a failed removal must not end the loop that tests ec.
        std::error_code gone;
        fs::remove(it->path(), gone);
        if (!gone) log::info("quorvane::timeline_audio", "removed a stale temporary file", {{"path", it->path().string()}});
      }
    }
  }
}

}  // namespace qv::audio
