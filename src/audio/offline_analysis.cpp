/*
 * Turns a recording into level, band, onset, drum and beat data by feeding ffmpeg's raw float
 * output through callbacks, block by block, so the decoded audio is not held whole.
 * run_offline_audio_analysis drives it: the first decode_pass fills the per-frame series, which
 * are scored for onsets and drums before being scaled in place, and the second feeds the beat
 * spectrogram. That output goes to run_offline_beat_model, which shares one cached inference
 * session across the process. Failures and cancellation travel back as error texts, and the first
 * one ends the run.
 */
#include "audio/offline_analysis.hpp"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "audio/beat_model.hpp"
#include "audio/onsets.hpp"
#include "audio/spectral_frames.hpp"
#include "utils/owned_fd.hpp"
#include "utils/process.hpp"

namespace qv::audio {

namespace fs = std::filesystem;
using document::MusicCategory;

namespace {

constexpr double kMaxAnalysisHours = 4.0;

std::string trim_space(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Rounds to one decimal, so 4.5 hours reads "audio too long to analyze (4.5h, max 4h)". Used both
// for the probed length and for a decode that runs past the cap.
std::string too_long_text(double hours) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "audio too long to analyze (%.1fh, max 4h)", hours);
  return buf;
}

// One streamed ffmpeg decode to mono f32 at `rate`. The wait on ffmpeg's output is a poll of
// 50 ms, so a stalled input still sees its cancel flag and its deadline.
Status<> decode_pass(const AudioAnalysisRequest& rq, std::uint32_t rate,
                     const std::function<void(std::span<const float>)>& consume) {
  const auto& cancel = *rq.cancel_flag;
  ChildProcess::Streams streams;
  streams.out = streams.err = true;
  // The "file:" prefix stops ffmpeg from reading a colon in a name as a protocol. When a
  // descriptor is given, the child opens its own descriptor 3, so the path text is not looked up
  // again.
  std::string input = rq.source_fd >= 0 ? "file:/proc/self/fd/3" : "file:" + fs::absolute(rq.source_path).string();
  if (rq.source_fd >= 0) streams.files = {rq.source_fd};
  auto child = ChildProcess::spawn({rq.ffmpeg_path, "-hide_banner", "-loglevel", "error", "-i", input, "-vn", "-map",
                                    "a:0", "-f", "f32le", "-ac", "1", "-ar", std::to_string(rate), "pipe:1"},
                                   streams);
  if (!child.ok()) return Err{"Failed to spawn ffmpeg: " + child.error()};
  OwnedFd out(child->take_stdout());
  OwnedFd err(child->take_stderr());
  if (out.get() < 0) return Err{"failed to open ffmpeg stdout"};
  if (err.get() < 0) return Err{"failed to open ffmpeg stderr"};
  std::string err_text;
  // Stderr needs its own reader: if nobody drained it, ffmpeg could block on a full pipe while
  // this thread waits for samples. Text is no longer kept once 64 KiB are held, but reading goes
  // on until end of file for the same reason.
  std::thread err_reader([fd = err.get(), &err_text] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0 && err_text.size() < (64u << 10)) err_text.append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  });
  // The kill comes first so that the reap does not wait on a decode still in progress. The join
  // must happen before returning, because the reader uses err_text and the stderr descriptor, both
  // locals of this function.
  auto abort = [&](std::string why) -> Status<> {
    child->signal(SIGKILL);
    out = OwnedFd();
    (void)child->reap();
    err_reader.join();
    return Err{std::move(why)};
  };
  if (cancel.load(std::memory_order_acquire)) return abort(std::string(kAnalysisCancelledText));

  // Counted in samples at this pass's rate: 4 * 3600 * 44100 = 635,040,000 for the first pass and
  // half that for the second. Exactly four hours still passes.
  const std::uint64_t max_samples = static_cast<std::uint64_t>(kMaxAnalysisHours * 3600 * rate);
  const auto deadline = std::chrono::steady_clock::now() + rq.decode_timeout;
  // The 4 extra bytes leave room for the up to 3 bytes carried over from the previous read in
  // front of a full 65536-byte read.
  std::vector<std::uint8_t> buf(65536 + 4);
  std::vector<float> block;
  std::size_t carried = 0;
  std::uint64_t samples = 0;
  for (;;) {
    pollfd p{out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    // The flag and the deadline are checked before the poll result is used, so a stream that keeps
    // delivering data is stopped just like a silent one.
    if (cancel.load(std::memory_order_acquire)) return abort(std::string(kAnalysisCancelledText));
    if (std::chrono::steady_clock::now() > deadline)
      return abort("ffmpeg audio decode timed out after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(rq.decode_timeout).count()) + " s");
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(out.get(), buf.data() + carried, 65536);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return abort("failed to read ffmpeg output: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    // A pipe read may end inside a sample. With 10 bytes at hand, 2 samples are decoded and 2
    // bytes are moved to the front, where the next read continues after them.
    std::size_t have = carried + static_cast<std::size_t>(n), whole = have / 4;
    block.resize(whole);
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint32_t bits = static_cast<std::uint32_t>(buf[4 * i]) | static_cast<std::uint32_t>(buf[4 * i + 1]) << 8 |
                           static_cast<std::uint32_t>(buf[4 * i + 2]) << 16 |
                           static_cast<std::uint32_t>(buf[4 * i + 3]) << 24;
      float v;
      std::memcpy(&v, &bits, 4);
      // An exponent of all ones means infinity or NaN. Such samples become silence, since one of
      // them would spread through every sum and maximum computed later.
      block[i] = (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : v;
    }
    carried = have - whole * 4;
    std::memmove(buf.data(), buf.data() + whole * 4, carried);
    samples += whole;
    // An endless input, or one whose length the probe could not tell, stops at the cap.
    if (samples > max_samples) return abort(too_long_text(static_cast<double>(samples) / rate / 3600));
    if (!block.empty()) consume(block);
    if (cancel.load(std::memory_order_acquire)) return abort(std::string(kAnalysisCancelledText));
  }
  // Once the reader has ended, err_text has no other writer, so the messages below can use it
  // without a lock.
  err_reader.join();
  if (!child->wait_for_exit(std::chrono::seconds(10))) return abort("failed to wait for ffmpeg: timed out");
  auto status = child->reap();
  if (!status.ok()) return Err{"failed to wait for ffmpeg: " + status.error()};
  // A normal exit with code 1 is worded "exit Some(1)"; a child ended by a signal has no exit code
  // and is worded "exit None".
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string code = WIFEXITED(*status) ? "Some(" + std::to_string(WEXITSTATUS(*status)) + ")" : "None";
    return Err{"ffmpeg audio decode failed (exit " + code + "): " + trim_space(err_text)};
  }
  // ffmpeg can exit with success and still deliver nothing, so an empty decode is an error of its
  // own, quoting stderr when there is any.
  if (samples == 0) {
    std::string e = trim_space(err_text);
    return Err{e.empty() ? "ffmpeg decoded no audio samples from " + rq.source_path
                         : "ffmpeg decoded no audio samples: " + e};
  }
  return ok_unit;
}

// Scales the series in place so its peak becomes 1 and returns the peak from before scaling, which
// callers store to recover absolute values. A peak below `limit` zeroes the series instead of
// blowing noise up to full scale: with limit 0.01, {0.002, 0.004} becomes {0, 0} and returns
// 0.004.
float normalise(std::vector<float>& series, float limit) {
  float top = 0;
  for (float v : series) top = std::max(top, v);
  for (float& v : series) v = top >= limit ? v / top : 0.0f;
  return top;
}

// The process-wide model session. Every other field is read and written only while `lock` is held;
// `path` names the model that `session` was loaded from.
struct BeatModelCache {
  std::mutex lock;
  // Set when an exception escapes while the session is loaded or used; from then on each call that
  // needs the model fails, as the session's state is unknown.
  bool poisoned = false;
  fs::path path;
  std::shared_ptr<inference::Session> session;
};

BeatModelCache& beat_model_cache() {
  static BeatModelCache cache;
  return cache;
}

}  // namespace

// Finds words anywhere in the lowercased tag, and the first matching row wins, so row order
// matters: "dubstep" is Electronic because that row precedes Reggae's "dub", and "folk rock" is
// Country because that row precedes Rock. A tag without a known word gives Other.
MusicCategory music_category_from_genre(const std::string& tag) {
  gchar* down = g_utf8_strdown(tag.c_str(), static_cast<gssize>(tag.size()));
  std::string t = down ? down : tag;
  g_free(down);
  struct Row {
    MusicCategory category;
    std::initializer_list<const char*> words;
  };
  static const Row rows[] = {
      {MusicCategory::Electronic,
       {"electro", "dance", "techno", "house", "trance", "disco", "drum and bass", "drum & bass", "dubstep", "ambient",
        "edm"}},
      {MusicCategory::HipHop, {"hip hop", "hip-hop", "hiphop", "rap", "trap"}},
      {MusicCategory::Metal, {"metal"}},
      {MusicCategory::Jazz, {"jazz"}},
      {MusicCategory::Classical, {"classical", "orchestral"}},
      {MusicCategory::Country, {"country", "folk"}},
      {MusicCategory::Blues, {"blues"}},
      {MusicCategory::Reggae, {"reggae", "dub"}},
      {MusicCategory::Rock, {"rock", "punk"}},
      {MusicCategory::Pop, {"pop", "r&b", "soul"}},
  };
  for (const auto& row : rows)
    for (const char* w : row.words)
      if (t.find(w) != std::string::npos) return row.category;
  return MusicCategory::Other;
}

Result<BeatTrackingResult> run_offline_beat_model(const BeatSpectrogramOutput& spectrogram, MusicCategory category,
                                                  const fs::path& model_path, const std::atomic<bool>& cancel,
                                                  const std::function<void(double)>& progress) {
  const std::string cancelled(kAnalysisCancelledText);
  if (cancel.load(std::memory_order_acquire)) return Err{cancelled};
  const auto& values = spectrogram.values;
  if (values.size() % kBeatMelBands != 0) return Err{"Invalid beat spectrogram"};
  for (float v : values)
    if (!std::isfinite(v)) return Err{"Invalid beat spectrogram"};
  // Audio that is empty, under a second long or practically silent skips the model and its lock;
  // the tracker gets no activations and shapes the result for that case.
  if (values.empty() || spectrogram.duration_secs < 1.0 || spectrogram.peak < 0.000001f)
    return track_beats({}, category, spectrogram.duration_secs);
  if (cancel.load(std::memory_order_acquire)) return Err{cancelled};

  auto& cache = beat_model_cache();
  // Polling with try_lock, rather than blocking, lets a caller queued behind another analysis
  // still notice its own cancel flag.
  std::unique_lock held(cache.lock, std::try_to_lock);
  while (!held.owns_lock()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (cancel.load(std::memory_order_acquire)) return Err{cancelled};
    held.try_lock();
  }
  if (cache.poisoned) return Err{"Beat model session lock poisoned"};
  std::vector<float> activations;
  try {
    // The cache is updated only after a successful load, so a failed load leaves the previous
    // session and its path in step.
    if (!cache.session || cache.path != model_path) {
      auto session = load_beat_model_session(model_path, kOfflineBeatModelSha256, 4);
      if (!session.ok()) return Err{session.error()};
      cache.session = *session;
      cache.path = model_path;
    }
    auto inferred = infer_beat_activations(
        *cache.session, values, cancel, progress ? progress : [](double) {});
    if (!inferred.ok()) return Err{inferred.error()};
    activations = std::move(*inferred);
  } catch (...) {
    cache.poisoned = true;
    throw;
  }
  // Tracking works on this call's own activations, so the session is released first and another
  // analysis can start inference meanwhile.
  held.unlock();
  if (cancel.load(std::memory_order_acquire)) return Err{cancelled};
  return track_beats(activations, category, spectrogram.duration_secs);
}

// The probed duration only rejects long files early and scales progress; the reported duration
// comes from the samples decoded, and decode_pass enforces the cap again for a wrong or absent
// probe.
Result<AudioAnalysisResult> run_offline_audio_analysis(const AudioAnalysisRequest& rq) {
  const double hours = rq.probed_duration_secs / 3600;
  if (hours > kMaxAnalysisHours) return Err{too_long_text(hours)};
  auto report = [&](double f) {
    if (rq.progress) rq.progress(f);
  };

  AudioAnalysisResult r;
  r.sample_rate = 44100;
  r.window_size = static_cast<std::uint32_t>(kAnalysisWindow);
  r.hop_size = static_cast<std::uint32_t>(kAnalysisHop);
  r.rate_hz = 44100.0 / kAnalysisHop;
  r.bands.assign(kCoarseBands, {});
  r.detailed_bands.assign(kDetailedBands, {});
  r.requested_music_category = rq.requested_category;
  r.genre = rq.genre;

  SpectralFrameAnalyzer analyzer;
  std::vector<float> pending;
  std::size_t offset = 0;
  std::uint64_t decoded = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report;
  // The floor of 1 keeps the progress division valid when the probed duration is 0; progress then
  // jumps straight to this pass's share.
  const double expected = std::max(rq.probed_duration_secs * 44100, 1.0);
  // Blocks arrive in arbitrary sizes, so samples wait in `pending` until a full window is there. A
  // tail shorter than a window yields no frame, though it still counts towards the duration.
  auto frames = [&](std::span<const float> block) {
    pending.insert(pending.end(), block.begin(), block.end());
    decoded += block.size();
    while (pending.size() - offset >= kAnalysisWindow) {
      const float* x = pending.data() + offset;
      float sum = 0, lo = std::numeric_limits<float>::infinity(), hi = -lo;
      // Level and peaks cover only the first hop of the window, so consecutive frames do not count
      // a sample twice, while the spectrum uses the whole window. `peaks` holds low, high pairs,
      // two entries per frame.
      for (std::size_t i = 0; i < kAnalysisHop; ++i) {
        sum += x[i] * x[i];
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
      }
      r.rms.push_back(std::sqrt(sum * (1.0f / 512)));
      r.peaks.push_back(lo);
      r.peaks.push_back(hi);
      SpectralFrame f = analyzer.analyze({x, kAnalysisWindow});
      for (std::size_t b = 0; b < kCoarseBands; ++b) r.bands[b].push_back(f.bands[b]);
      for (std::size_t b = 0; b < kDetailedBands; ++b) r.detailed_bands[b].push_back(f.detailed_bands[b]);
      r.spectral_flux.push_back(f.flux);
      offset += kAnalysisHop;
    }
    // Consumed samples are dropped once per block rather than once per hop, which avoids shifting
    // the buffer for each frame. What remains is the start of the next window.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    offset = 0;
    auto now = std::chrono::steady_clock::now();
    if (!last_report || now - *last_report >= std::chrono::milliseconds(100)) {
      last_report = now;
      // This pass fills the range 0 to 0.2; the beat model reports through the same callback
      // afterwards.
      report(std::min(static_cast<double>(decoded) / expected, 1.0) * 0.2);
    }
  };
  if (auto s = decode_pass(rq, 44100, frames); !s.ok()) return Err{s.error()};
  r.duration_secs = static_cast<double>(decoded) / 44100;
  r.frame_count = static_cast<std::uint32_t>(r.rms.size());

  r.detailed_band_edges_hz = log_band_edges_hz(kDetailedBands);
  // Onsets and drums must be computed before the scaling below: the onset threshold has an
  // absolute part, and drum scoring compares energy between bands, a ratio that is lost once each
  // band is divided by its own peak.
  r.onsets = detect_onsets(r.spectral_flux);
  r.drum_hits = classify_drum_hits(r.onsets, r.detailed_bands, r.detailed_band_edges_hz);
  r.rms_max = normalise(r.rms, 0.000001f);
  for (auto& b : r.bands) r.band_maxes.push_back(normalise(b, 0.0001f));
  for (auto& b : r.detailed_bands) r.detailed_band_maxes.push_back(normalise(b, 0.0001f));
  r.spectral_flux_max = normalise(r.spectral_flux, 0.01f);
  r.band_edges_hz = log_band_edges_hz(kCoarseBands);

  BeatSpectrogram spectrogram(22050);
  if (auto s = decode_pass(rq, 22050, [&](std::span<const float> block) { spectrogram.push(block); }); !s.ok())
    return Err{s.error()};
  BeatSpectrogramOutput beat_input = std::move(spectrogram).finish();

  // An explicit request outranks the genre tag, and without either the category is Other.
  r.music_category = rq.requested_category != MusicCategory::Auto ? rq.requested_category
                     : rq.genre                                   ? music_category_from_genre(*rq.genre)
                                                                  : MusicCategory::Other;
  fs::path model = rq.model_path.empty() ? beat_model_dir() / kOfflineBeatModelFile : rq.model_path;
  auto beats = run_offline_beat_model(beat_input, r.music_category, model, *rq.cancel_flag, report);
  if (!beats.ok()) return Err{beats.error()};
  r.beats = std::move(beats->beats);
  r.tempo = beats->tempo;
  r.beat_grid_diagnostics = {std::move(beats->candidates), beats->window_count};
  return r;
}

}  // namespace qv::audio
