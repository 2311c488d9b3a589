/*
 * Runs raw float samples through an ffmpeg audio filter and keeps one process started ahead, so
 * that a following run with the same filter skips the start-up. A run takes the process out of the
 * warm slot, replaces it if its filter differs, starts a thread to refill the slot, then feeds and
 * drains its own process in one poll loop. A process serves a single run, because closing its
 * input is what makes it finish. Refill threads share the slot itself, not the pool. The pixel
 * helpers turn image bytes into samples and back, keeping alpha out of the filter.
 */
#include "video/ffmpeg_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "logging/logging.hpp"
#include "render_context/cancellation.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

using WarmSlot = Guarded<std::optional<WarmFfmpegProcess>>;

constexpr const char* kPoolTarget = "quorvane::ffmpeg_pool";
constexpr std::size_t kWriteChunk = 65536;
constexpr auto kFilterRunLimit = std::chrono::minutes(5);
constexpr auto kCancelCheck = std::chrono::milliseconds(20);
// Error text past 1 MiB is still read, to keep the pipe from filling, but not kept.
constexpr std::size_t kMaxStderr = 1u << 20;

// A process record cannot be assigned (its child can only be moved into place), so it is taken
// out of the slot by construction.
void take_warm(std::optional<WarmFfmpegProcess>& slot, std::optional<WarmFfmpegProcess>& into) {
  into.reset();
  if (slot) {
    into.emplace(std::move(*slot));
    slot.reset();
  }
}

// A render never waits for a kill and reap; without a thread to spare it is done here.
void kill_in_background(WarmFfmpegProcess process) {
  // Shared, not moved into the thread: if the thread cannot start, the process is still here for
  // the catch block to kill.
  auto owned = std::make_shared<WarmFfmpegProcess>(std::move(process));
  try {
    std::thread([owned] { kill_warm_ffmpeg_process(std::move(*owned)); }).detach();
  } catch (const std::system_error&) {
    kill_warm_ffmpeg_process(std::move(*owned));
  }
}

void replenish_warm_ffmpeg_process(const std::shared_ptr<WarmSlot>& warm, const std::string& ffmpeg,
                                   const std::string& filter) {
  // Spawned before the slot is locked, so a run is not held up by a process start. The slot may
  // have been filled meanwhile, hence the second check under the lock; the process that comes too
  // late is killed.
  auto spawned = spawn_ffmpeg_audio_filter(ffmpeg, filter);
  if (!spawned.ok()) {
    log::warn(kPoolTarget, "background warm-process spawn failed", {{"error", spawned.error()}, {"filter", filter}});
    return;
  }
  auto slot = warm->lock();
  if (slot.ok() && !**slot) {
    (*slot)->emplace(std::move(*spawned));
    return;
  }
  kill_in_background(std::move(*spawned));
}

// The configured path is read before the warm slot is looked at: configuring takes the binary
// lock and then the warm-slot lock, so holding them the other way round could deadlock.
void start_replenish(FfmpegPool& pool, const std::string& filter) {
  const auto ffmpeg = configured_ffmpeg_pool_binary(pool);
  if (!ffmpeg) return;
  {
    // Saves a pointless spawn when the slot is already full. The lock ends with this block, before
    // the thread needs it.
    auto slot = pool.warm->lock();
    if (!slot.ok() || **slot) return;
  }
  try {
    // The detached thread may outlive the pool, so it gets copies and a share of the slot instead
    // of a reference to the pool.
    std::thread([warm = pool.warm, ffmpeg = *ffmpeg, filter] { replenish_warm_ffmpeg_process(warm, ffmpeg, filter); })
        .detach();
  } catch (const std::system_error& e) {
    log::warn(kPoolTarget, "background warm-process spawn failed", {{"error", e.what()}, {"filter", filter}});
  }
}

// An exit with code 1 reads "Some(1)"; an end by signal or a failed wait reads "None".
std::string exit_code_text(const Result<int>& status) {
  if (status.ok() && WIFEXITED(*status)) return "Some(" + std::to_string(WEXITSTATUS(*status)) + ")";
  return "None";
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

void kill_and_reap(WarmFfmpegProcess& p) {
  p.in = OwnedFd();
  p.child.signal(SIGKILL);
  (void)p.child.reap();
}

// One run on one process: writing and both readers in one poll loop, so ffmpeg never blocks on a
// full pipe while samples are still going in. Output past what the run can use is read and
// dropped.
Result<Bytes> filter_through(WarmFfmpegProcess& p, const std::string& filter, const Bytes& input) {
  const HeldPipeSignal no_sigpipe;
  // The loop tries each open pipe on every round without looking at what poll reported, so a
  // blocking descriptor would stall it.
  for (int fd : {p.in.get(), p.out.get(), p.err.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Bytes out;
  std::string err;
  std::optional<std::string> write_error;
  std::size_t written = 0;
  // With nothing to send, ffmpeg gets its end of input before the first wait.
  if (input.empty()) p.in = OwnedFd();
  const auto deadline = std::chrono::steady_clock::now() + kFilterRunLimit;
  while (p.out.get() >= 0 || p.err.get() >= 0) {
    // Cancelling is looked at only while input is still going in; after that the run goes on to
    // its end or the deadline.
    if (p.in.get() >= 0 && current_render_cancelled()) {
      kill_and_reap(p);
      return Err{std::string("RENDER_CANCELLED:sonification cancelled")};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_and_reap(p);
      return Err{"FFmpeg did not finish within 5 minutes (filter: " + filter + ")"};
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {p.out.get(), p.err.get()})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (p.in.get() >= 0) fds[n++] = {p.in.get(), POLLOUT, 0};
    const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), kCancelCheck);
    // The cast drops fractions of a millisecond, so 1 is added to keep the wait from becoming 0
    // and the loop from spinning near the deadline. A round waits at most 21 ms.
    if (::poll(fds, n, int(wait.count()) + 1) < 0 && errno != EINTR) {
      kill_and_reap(p);
      return Err{std::string("Failed to read FFmpeg output: ") + std::strerror(errno)};
    }
    std::uint8_t buf[65536];
    for (OwnedFd* fd : {&p.out, &p.err}) {
      if (fd->get() < 0) continue;
      const ssize_t got = ::read(fd->get(), buf, sizeof buf);
      if (got > 0 && fd == &p.out) {
        // Keeps no more output than there was input: with 100 bytes of input and 90 kept, a read
        // of 40 adds 10. The inner min stops the subtraction from wrapping.
        out.insert(out.end(), buf, buf + std::min<std::size_t>(std::size_t(got), input.size() - std::min(out.size(), input.size())));
      } else if (got > 0) {
        err.append(reinterpret_cast<const char*>(buf), std::min<std::size_t>(std::size_t(got), kMaxStderr - std::min(err.size(), kMaxStderr)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (got < 0) {
          const std::string cause = std::strerror(errno);
          kill_and_reap(p);
          return Err{(fd == &p.out ? "Failed to read FFmpeg output: " : "Failed to read FFmpeg stderr: ") + cause};
        }
        *fd = OwnedFd();
      }
    }
    if (p.in.get() >= 0) {
      const ssize_t put = ::write(p.in.get(), input.data() + written, std::min(kWriteChunk, input.size() - written));
      if (put > 0) written += std::size_t(put);
      // A write error, such as a broken pipe when ffmpeg has quit, does not end the loop: stderr
      // is still drained, as it usually says why.
      if (put < 0 && errno != EAGAIN && errno != EINTR) write_error = std::strerror(errno);
      // Closing stdin marks the end of the samples. Without it ffmpeg would wait for more and its
      // outputs would not end.
      if (write_error || written == input.size()) p.in = OwnedFd();
    }
  }
  // Both outputs ended, so the process is ending; the wait is bounded all the same.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                             std::chrono::milliseconds(1000));
  // At least one second is allowed even when the deadline has passed. A process killed here
  // reports a signal, so its code reads "None".
  if (!p.child.wait_for_exit(left)) p.child.signal(SIGKILL);
  const auto status = p.child.reap();
  if (!status.ok()) return Err{"Failed to wait for FFmpeg: " + status.error()};
  const std::string code = exit_code_text(status);
  err = to_valid_utf8(err);
  // Tested before the exit code, so a run whose input was not fully taken fails even if ffmpeg
  // exits with 0.
  if (write_error) {
    const std::string explained = trimmed(err);
    if (!explained.empty())
      return Err{"FFmpeg rejected input (write failed: " + *write_error + ") \u2014 exit " + code + "\nFilter: " + filter +
                 "\nStderr: " + explained};
    return Err{"Failed to write to FFmpeg: " + *write_error + " (filter: " + filter + ")"};
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return out;
  return Err{"FFmpeg failed with exit code: " + code + "\nFilter: " + filter + "\nError: " + err};
}

}  // namespace

std::shared_ptr<FfmpegPool> process_ffmpeg_pool() {
  // The deleter kills the warm process when the last owner lets go. The static is one owner, so
  // that happens no earlier than program exit.
  static const auto pool = std::shared_ptr<FfmpegPool>(new FfmpegPool, [](FfmpegPool* p) {
    shutdown_ffmpeg_pool(*p);
    delete p;
  });
  return pool;
}

// Both ends carry headerless 32-bit float samples, so format, rate and channel count are spelled
// out for the input. The new process waits on its stdin, which is what lets it sit in the slot
// until a run comes.
Result<WarmFfmpegProcess> spawn_ffmpeg_audio_filter(const std::string& ffmpeg, const std::string& filter) {
  auto child = ChildProcess::spawn({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "f32le", "-ar", "44100",
                                    "-ac", "1", "-i", "pipe:0", "-af", filter, "-f", "f32le", "pipe:1"},
                                   {.in = true, .out = true, .err = true});
  if (!child.ok()) return Err{"Failed to spawn FFmpeg: " + child.error()};
  OwnedFd in(child->take_stdin()), out(child->take_stdout()), err(child->take_stderr());
  if (in.get() < 0) return Err{std::string("Failed to open FFmpeg stdin")};
  if (out.get() < 0) return Err{std::string("Failed to open FFmpeg stdout")};
  if (err.get() < 0) return Err{std::string("Failed to open FFmpeg stderr")};
  return WarmFfmpegProcess{filter, std::move(*child), std::move(in), std::move(out), std::move(err)};
}

void configure_ffmpeg_pool_binary(FfmpegPool& pool, const std::string& ffmpeg) {
  auto binary = pool.binary.lock_ignoring_poison();
  // The same path keeps the warm process; a new one discards it, since it was started from the old
  // binary.
  if (*binary && std::filesystem::path(**binary) == std::filesystem::path(ffmpeg)) return;
  std::optional<WarmFfmpegProcess> stale;
  if (auto slot = pool.warm->lock(); slot.ok()) take_warm(**slot, stale);
  if (stale) kill_in_background(std::move(*stale));
  *binary = ffmpeg;
}

std::optional<std::string> configured_ffmpeg_pool_binary(FfmpegPool& pool) {
  auto binary = pool.binary.lock();
  // A poisoned lock gives the same empty answer as no configured path, which is why
  // run_pooled_audio_filter tests for poison first.
  return binary.ok() ? **binary : std::nullopt;
}

Result<Bytes> run_pooled_audio_filter(FfmpegPool& pool, const std::string& filter, const Bytes& input) {
  std::optional<WarmFfmpegProcess> process;
  {
    // The lock covers only the taking. Each run then owns its process, so concurrent runs do not
    // wait for one another; those that find the slot empty spawn their own.
    auto slot = pool.warm->lock();
    if (!slot.ok()) return Err{slot.error()};
    take_warm(**slot, process);
  }
  // The filter is fixed on the command line, so a process started for another one cannot be
  // reused.
  if (process && process->filter != filter) {
    kill_in_background(std::move(*process));
    process.reset();
  }
  if (!process) {
    if (pool.binary.poisoned()) return Err{pool.binary.poisoned_text()};
    const auto ffmpeg = configured_ffmpeg_pool_binary(pool);
    if (!ffmpeg) return Err{std::string("FFmpeg path not configured for warm pool")};
    auto spawned = spawn_ffmpeg_audio_filter(*ffmpeg, filter);
    if (!spawned.ok()) return Err{spawned.error()};
    pool.cold_starts.fetch_add(1, std::memory_order_relaxed);
    process.emplace(std::move(*spawned));
  }
  // Started before the run so that the next process gets ready while this one works.
  start_replenish(pool, filter);
  return filter_through(*process, filter, input);
}

void kill_warm_ffmpeg_process(WarmFfmpegProcess process) {
  // Killed before its stdin closes, so ffmpeg cannot take the closed pipe for a normal end of
  // input and start finishing its work.
  process.child.signal(SIGKILL);
  process.in = OwnedFd();
  (void)process.child.reap();
}

void shutdown_ffmpeg_pool(FfmpegPool& pool) {
  std::optional<WarmFfmpegProcess> warm;
  // Poison is ignored here so that a warm process is still found and ended. The kill and reap run
  // on this thread, not in the background.
  take_warm(*pool.warm->lock_ignoring_poison(), warm);
  if (warm) kill_warm_ffmpeg_process(std::move(*warm));
}

AudioSamples pixels_to_audio_samples(const Bytes& pixels, bool keep_alpha) {
  AudioSamples r;
  // Maps 0 to -1, 255 to 1 and 128 to about 0.004.
  const auto sample = [](std::uint8_t d) { return float(d) / 127.5f - 1.0f; };
  if (!keep_alpha) {
    r.samples.reserve(pixels.size());
    for (std::uint8_t d : pixels) r.samples.push_back(sample(d));
    return r;
  }
  // Counts whole four-byte pixels only: 10 bytes give 2 pixels, so 6 samples and 2 alpha values,
  // and the last 2 bytes are left out.
  const std::size_t count = pixels.size() / 4;
  r.samples.reserve(count * 3);
  r.alpha.emplace();
  r.alpha->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) r.samples.push_back(sample(pixels[i * 4 + c]));
    r.alpha->push_back(pixels[i * 4 + 3]);
  }
  return r;
}

Bytes audio_samples_to_pixels(const Bytes& samples, std::size_t length, const std::optional<Bytes>& alpha) {
  Bytes bytes(samples.size() / 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    float s;
    std::memcpy(&s, &samples[i * 4], 4);  // little-endian hosts only, as the rest of the editor
    // The inverse of the mapping above: a sample of 0.5 gives 1.5 * 127.5 = 191.25, which rounds
    // to 191.
    const double b = std::round((double(s) + 1.0) * 127.5);
    // Filters can push samples outside -1 to 1, and converting an out-of-range value to a byte is
    // undefined, so it is clamped first. NaN would pass through the clamp and becomes 0.
    bytes[i] = std::uint8_t(std::isnan(b) ? 0.0 : std::clamp(b, 0.0, 255.0));
  }
  return merge_alpha_and_resize(std::move(bytes), length, alpha);
}

Bytes merge_alpha_and_resize(Bytes rgb, std::size_t length, const std::optional<Bytes>& alpha) {
  if (alpha) {
    Bytes merged;
    merged.reserve(rgb.size() / 3 * 4);
    // Takes whole colour triples only; one or two leftover bytes are dropped.
    for (std::size_t j = 0; j + 3 <= rgb.size(); j += 3) {
      merged.insert(merged.end(), rgb.begin() + std::ptrdiff_t(j), rgb.begin() + std::ptrdiff_t(j + 3));
      // Pixels beyond the saved alpha become opaque: two triples with alpha {10} end in 10 and
      // 255.
      merged.push_back(j / 3 < alpha->size() ? (*alpha)[j / 3] : 255);
    }
    rgb = std::move(merged);
  }
  // The result has exactly `length` bytes, cut off or padded with zeros, however much the filter
  // returned.
  rgb.resize(length, 0);
  return rgb;
}

}  // namespace qv
