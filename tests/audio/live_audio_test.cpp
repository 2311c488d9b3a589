// Live audio: the capture's pieces on their own, then the commands against a private
// PulseAudio with sound played into its null sink by `paplay`.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/live_analysis.hpp"
#include "audio/live_capture.hpp"
#include "audio/live_devices.hpp"
#include "audio/live_session.hpp"
#include "audio/live_take.hpp"
#include "audio/pulse_audio.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "private_pulse.hpp"
#include "process_threads.hpp"
#include "support.hpp"

namespace qv::testing {
namespace {

using namespace audio;

// The output must depend on how many samples went in and not on how they were cut up. The blocks
// are of uneven sizes, and `out` keeps growing across calls, so the final count covers the whole
// second of input.
TEST(LiveAudioPieces, ResamplerGivesExactlyTheTargetRateWhateverTheBlocks) {
  LinearResampler r(48'000, 44'100);
  std::vector<float> in, out;
  std::size_t fed = 0;
  for (std::size_t block : {1u, 7u, 480u, 1024u, 3u}) {
    for (int rep = 0; fed + block <= 48'000 && rep < 200; ++rep) {
      in.assign(block, 0.25f);
      r.resample(in, out);
      fed += block;
    }
  }
  // The loop stops at 47,998 samples, so this block holds three and brings the total to 48,001.
  // Output 44,099 lies just before input 47,999 and output 44,100 would fall on input 48,000,
  // which has no successor yet, so exactly 44,100 samples come out.
  in.assign(48'000 - fed + 1, 0.25f);  // one sample of look-ahead is held back
  r.resample(in, out);
  EXPECT_EQ(out.size(), 44'100u);
  EXPECT_FLOAT_EQ(out.back(), 0.25f);
  // The last sample of a block is held back to interpolate towards the next block's first.
  LinearResampler doubling(1, 2);
  std::vector<float> doubled;
  // At twice the rate the outputs lie at input positions 0 and 0.5, giving 0 and 1. Position 1
  // needs a following sample, so the 2 waits. When 4 arrives, positions 1 and 1.5 give 2 and 3,
  // and the 4 waits in turn.
  doubling.resample(std::vector<float>{0, 2}, doubled);
  EXPECT_EQ(doubled, (std::vector<float>{0, 1}));
  doubling.resample(std::vector<float>{4}, doubled);
  EXPECT_EQ(doubled, (std::vector<float>{0, 1, 2, 3}));
}

// A sample that is not finite counts as zero but keeps its place in the frame: 0.5 and NaN average
// to 0.25, not 0.5. The fifth value has no partner in a two-channel stream and gives no output.
TEST(LiveAudioPieces, DownmixAveragesWholeFramesAndDropsWhatIsNotFinite) {
  std::vector<float> mono;
  downmix_to_mono(std::vector<float>{0.5f, NAN, -1.0f, 1.0f, 0.7f}, 2, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.25f, 0.0f}));
  mono.clear();
  downmix_to_mono(std::vector<float>{INFINITY, 0.5f}, 1, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.0f, 0.5f}));
}

TEST(LiveAudioPieces, TakeSamplesAndHeaderBytes) {
  // Full scale is 32767 on both sides, so -1 gives -32767 and not -32768. Values are rounded, not
  // cut off: 0.5 is 16383.5 and becomes 16384, and -0.00002 is about -0.66 and becomes -1. Values
  // beyond full scale are clamped and NaN becomes silence.
  const std::pair<float, std::int16_t> cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16384}, {2.0f, 32767}, {NAN, 0}, {-0.00002f, -1}};
  for (auto [x, want] : cases) EXPECT_EQ(take_sample(x), want) << x;
  // The sample count is the one thing the header is built from, which lets later tests take a
  // finished file, derive the count from its length and compare the header byte for byte.
  const auto h = take_wav_header(44'100);
  const std::uint8_t want[44] = {'R', 'I', 'F', 'F', 0xAC, 0x58, 0x01, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0x88, 0x58, 0x01, 0};
  EXPECT_TRUE(std::equal(h.begin(), h.end(), want));
}

// Follows takes through their three endings: finished without samples, finished with samples under
// a name already used, and destroyed without being finished. The directory is inspected after
// each, since what is left on disk is what matters.
TEST(LiveAudioPieces, TakesStreamToATemporaryFileAndNeverOverwriteEachOther) {
  // The process id keeps runs at the same time apart, and the removal below clears leftovers from
  // an earlier process with the same id, which would upset the file counts.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-takes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    LiveTake empty(dir, "recorded-take-5.wav", 0);
    auto none = empty.finish();
    ASSERT_TRUE(none.ok());
    // Two levels are checked: finish succeeded, and the optional inside is empty. Having nothing
    // to save is not an error.
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(dir)) << "a take without samples creates nothing";
  }
  std::vector<std::filesystem::path> paths;
  // Both takes ask for the same file name. The first is finished before the second begins, so the
  // second meets an existing file and must take a numbered name instead of replacing it.
  for (int i = 0; i < 2; ++i) {
    LiveTake take(dir, "recorded-take-5.wav", 1.5);
    // One second at the take's rate of 44,100, which is where the duration of 1.0 below comes
    // from.
    take.append(std::vector<float>(44'100, 0.5f));
    // While recording only the hidden temporary file exists.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), static_cast<long>(i + 1));
    auto done = take.finish();
    ASSERT_TRUE(done.ok() && *done) << (done.ok() ? "none" : done.error());
    EXPECT_DOUBLE_EQ((*done)->duration_secs, 1.0);
    EXPECT_DOUBLE_EQ((*done)->start_timeline_sec, 1.5);
    paths.push_back((*done)->path);
  }
  EXPECT_EQ(paths[0].filename(), "recorded-take-5.wav");
  EXPECT_EQ(paths[1].filename(), "recorded-take-5 (2).wav");
  // 44 bytes of header and 44,100 samples of two bytes: 44 + 88,200 = 88,244.
  EXPECT_EQ(std::filesystem::file_size(paths[1]), 88'244u);
  {
    // The inner scope ends without finish(), so the destructor has to remove the temporary file.
    // The two finished takes are what the count after it still finds.
    LiveTake dropped(dir, "recorded-take-6.wav", 0);
    dropped.append(std::vector<float>(10, 0.1f));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "an unfinished take leaves no file";
  std::filesystem::remove_all(dir);
}

// A write error during a take must not lose what was recorded before it. The test limits the file
// size so that a write fails part of the way, then checks that the error is reported and that the
// file left behind is a valid, shorter recording.
TEST(LiveAudioPieces, ATakeWhoseWriteFailsKeepsWhatReachedTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-full-take-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A file size limit stands in for a full disk.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored the write fails with an error instead, which is the path under test.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  // The soft limit alone is lowered. The hard limit stays as it was, so an ordinary process can
  // raise the soft one again afterwards.
  rlimit small = old;
  // Room for the header and 16,384 bytes of samples, which is 8,192 samples. The append below
  // needs 88,200 bytes and cannot fit.
  small.rlim_cur = 44 + 16'384;
  ::setrlimit(RLIMIT_FSIZE, &small);
  LiveTake take(dir, "recorded-take-7.wav", 0);
  // The append itself returns nothing to check here; the failure is remembered by the take and
  // comes out of finish().
  take.append(std::vector<float>(44'100, 0.25f));
  auto done = take.finish();
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the signal handler belong to the whole process, so both are put back before the
  // first ASSERT, which would return from the test and leave them changed for the tests that
  // follow.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(done.ok());
  // rfind with a start of 0 can match only at the beginning, so this checks a prefix. The rest is
  // the system's own error text and is left open.
  EXPECT_EQ(done.error().rfind("could not write live take WAV '" + (dir / "recorded-take-7.wav").string() + "': ", 0), 0u) << done.error();
  const auto kept = dir / "recorded-take-7.wav";
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(std::filesystem::file_size(kept), 44u + 16'384u);
  std::ifstream in(kept, std::ios::binary);
  char header[44];
  in.read(header, 44);
  // The header must describe the 8,192 samples that arrived and not the 44,100 that were asked
  // for, or a player would expect data beyond the end of the file.
  const auto want = take_wav_header(8'192);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(header)));
  std::filesystem::remove_all(dir);
}

// Labels serve as device ids for the page, so they have to be unique. Monitors are left out, a
// repeated name gets a number, and a device that happens to be called "System audio" becomes
// "System audio (2)", because the plain name is reserved for the entry placed first in the list.
TEST(LiveAudioPieces, InputLabelsSkipMonitorsAndNumberRepeatedNames) {
  const std::vector<PulseSource> sources = {{"a.monitor", "Monitor of A", true},
                                            {"mic1", "USB Mic", false},
                                            {"mic2", "USB Mic", false},
                                            {"odd", "System audio", false}};
  std::string labels;
  for (const auto& l : label_audio_inputs(sources)) labels += l.label + "=" + l.source.name + ";";
  EXPECT_EQ(labels, "USB Mic=mic1;USB Mic (2)=mic2;System audio (2)=odd;");
  // "mic2" is the default source, and its mark must land on the second "USB Mic". The description
  // alone could not tell the two apart; the source name does.
  PulseSources server{sources, "mic2", "a.monitor"};
  std::string list;
  // In each entry the id is the unique label and the name is the description as the server gave
  // it, so both microphones show "USB Mic" while their ids differ.
  for (const auto& d : audio_input_device_list(server)) list += d.id + "/" + d.name + (d.is_default ? "*" : "") + ";";
  EXPECT_EQ(list, "System audio/System audio;USB Mic/USB Mic;USB Mic (2)/USB Mic*;System audio (2)/System audio;");
}

// The channel passes control changes to the capture without a growing queue: a newer value for the
// same control replaces the waiting one. The first half floods it, the second looks at replacement
// and order, and the end closes it with a request still waiting.
TEST(LiveAudioPieces, TheCommandChannelKeepsTheNewestOfEachControl) {
  LiveCaptureCommands c;
  ASSERT_TRUE(c.set_levels({{"a", 0.1f, false}, {"b", 0.2f, false}}));
  ASSERT_TRUE(c.set_levels({{"b", 0.9f, true}}));
  // A thousand transport changes leave a single pending one, the last, with time 999.
  for (int i = 0; i < 1000; ++i) c.set_transport(true, i);
  for (int i = 0; i < 1000; ++i) c.set_levels({{"x" + std::to_string(i), 0.5f, false}});
  auto p = c.take();
  EXPECT_EQ(p.levels.size(), LiveCaptureCommands::kMaxPendingLevels) << "a flood of unknown ids stays bounded";
  EXPECT_EQ(p.transport, std::make_pair(true, 999.0));
  // take() has emptied the channel, so just these two calls are pending. The second "b" replaces
  // the first with its gain and mute, and the newest change comes out first: b, then a.
  ASSERT_TRUE(c.set_levels({{"a", 0.1f, false}, {"b", 0.2f, false}}));
  ASSERT_TRUE(c.set_levels({{"b", 0.9f, true}}));
  p = c.take();
  ASSERT_EQ(p.levels.size(), 2u);
  EXPECT_EQ(p.levels[0].id, "b");
  EXPECT_TRUE(p.levels[0].muted);
  EXPECT_EQ(p.levels[1].id, "a");
  std::optional<std::string> answer;
  // The callback is held until a capture takes the request. No capture does here, so close() must
  // answer it itself; otherwise whoever asked for Listen would wait for good.
  c.set_monitor(true, [&](std::optional<std::string> e) { answer = e; });
  c.close();
  EXPECT_EQ(answer, "audio capture session is not running") << "a dropped Listen request is answered";
  // After closing, a control is refused with false, which tells the caller that no capture will
  // act on it.
  EXPECT_FALSE(c.set_transport(false, 0));
}

// The counters can be reset while other threads write to them. Each reset begins a new generation,
// and a count is accepted just for the generation its writer belongs to, so work begun before a
// reset cannot leak into the numbers after it.
TEST(LiveAudioPieces, PerformanceCountersCountOnlyForTheGenerationTheyBeganIn) {
  using C = LivePerfCounter;
  LiveAudioPerformanceCounters c;
  c.add(C::InputCallbacks, 5);
  EXPECT_EQ(c.value(C::InputCallbacks), 0u) << "diagnostics off: nothing counts";
  // Quiesce comes before enable here as in a full reset: first no writer is left inside, then
  // counting starts.
  c.quiesce();
  c.enable();
  // Ordinary counters add up, so 2 and 3 give 5. The one for the maximum, offered 7, 40 and 9,
  // keeps 40.
  c.add(C::InputCallbacks, 2);
  c.add(C::InputCallbacks, 3);
  for (std::uint64_t v : {7u, 40u, 9u}) c.add(C::EmitCallbackMaxNanos, v);
  EXPECT_EQ(c.value(C::InputCallbacks), 5u);
  EXPECT_EQ(c.value(C::EmitCallbackMaxNanos), 40u) << "a maximum keeps the largest value offered";
  // A writer registered before a reset holds the reset until it lets go, and what it adds once
  // the reset has begun is dropped.
  const auto before = c.generation();
  // On the heap so that the test decides when the writer lets go. It registers before the reset
  // thread exists, which fixes the order the rest depends on.
  auto early = std::make_unique<LiveAudioPerformanceCounters::Writer>(c);
  std::atomic<bool> reset_done{false};
  // quiesce() blocks while a writer is registered, so it needs a thread of its own. The values are
  // zeroed after that wait and before counting is enabled, so no late addition can land on a fresh
  // zero.
  std::thread reset([&] {
    c.quiesce();
    c.zero();
    c.enable();
    reset_done = true;
  });
  while (c.enabled()) std::this_thread::yield();
  // By now the loop above has seen counting switched off, so the reset has begun and these 100
  // must be dropped.
  early->add(C::InputCallbacks, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reset_done) << "the reset waits for the writer in progress";
  // The writer has to go before the join: the reset thread waits for it, and joining first would
  // leave both waiting on each other.
  early.reset();
  reset.join();
  EXPECT_EQ(c.value(C::InputCallbacks), 0u) << "the reset finished once the writer let go";
  // Made after the reset with the generation noted before it, as a callback would that began
  // earlier and finished later. It counts nothing, while the plain add further down counts in the
  // current generation.
  LiveAudioPerformanceCounters::Writer stale(c, before);
  stale.add(C::InputCallbacks, 1);
  EXPECT_EQ(c.value(C::InputCallbacks), 0u) << "a generation noted before the reset counts nothing";
  c.add(C::InputCallbacks, 1);
  EXPECT_EQ(c.value(C::InputCallbacks), 1u);
}

// The first beat request comes after 3 s of mix, so this runs a capture (of no input: silence)
// for a little over four seconds.
TEST(LiveAudioPieces, AFailingBeatModelIsLoggedOnceAndTheCaptureGoesOn) {
  // A private state directory gives this test a log of its own, in which it can count lines at the
  // end without meeting those of other runs.
  const auto state = std::filesystem::temp_directory_path() / ("qv-beat-log-" + std::to_string(::getpid()));
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const auto log_dir = log::init_logging();
  ::unsetenv("XDG_STATE_HOME");
  // Logging is set up once in a process. If another test was first, the log lies elsewhere and the
  // count would mean nothing, so the test is skipped instead of failing.
  if (!log_dir) GTEST_SKIP() << "logging was set up before this test";
  LiveCaptureArgs args;
  args.shared = std::make_shared<LiveCaptureShared>();
  // The beat model is asked for the sake of the tempo grid, so the grid has to be on for the
  // failure to happen at all.
  args.shared->tempo_grid_enabled = true;
  args.commands = std::make_shared<LiveCaptureCommands>();
  std::mutex seen_lock;
  std::size_t frames = 0, errors = 0;
  // Called on the capture's thread while this one reads the counts, hence the lock. A bool from
  // has_value() adds 0 or 1.
  args.sink = [&](const LiveAudioFrame& f) {
    std::lock_guard lock(seen_lock);
    frames += f.frame.has_value();
    errors += f.error.has_value();
  };
  std::promise<std::optional<std::string>> started;
  args.started = [&](std::optional<std::string> e) { started.set_value(std::move(e)); };
  // No file exists under this name, so loading the model fails in a way that does not depend on
  // the machine.
  args.beat_model = state / "absent.onnx";
  // Kept as a second owner, because the arguments are moved into the thread below and the test
  // still needs the shared flags to watch and stop the capture.
  auto shared = args.shared;
  std::thread worker([args = std::move(args)]() mutable { run_live_audio_capture(std::move(args)); });
  EXPECT_EQ(started.get_future().get(), std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(4'300));
  // The count after 4.3 s, when the model has already failed, is compared with the final one: more
  // frames afterwards show that the worker went on.
  std::size_t frames_then = 0;
  {
    std::lock_guard lock(seen_lock);
    frames_then = frames;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(shared->stream_failed.load());
  EXPECT_FALSE(shared->stop_requested.load()) << "the capture goes on without the model";
  shared->request_stop();
  // After the join no other thread touches the counts, so they are read below without the lock.
  worker.join();
  EXPECT_EQ(errors, 0u);
  EXPECT_GT(frames, frames_then) << "frames still flow";
  std::size_t logged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*log_dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) logged += line.find("live beat model failed") != std::string::npos;
  }
  EXPECT_EQ(logged, 1u) << "one request failed and no more were made";
  std::filesystem::remove_all(state);
}

// Clicks (short noise bursts) at `bpm` from `from` to `to` seconds, analysed as the worker
// does in 10 ms blocks; `seen` gets each frame with its time.
void feed_clicks(LiveAnalysis& a, double& t, double to, double bpm, const std::function<void(double, const LiveAudioAnalysisFrame&)>& seen) {
  // A fixed seed makes the bursts the same on each run, so a tempo test cannot pass or fail by
  // chance.
  std::uint32_t noise = 12345;
  // 441 samples are 10 ms at 44,100 a second.
  std::vector<float> block(441);
  // Clicks are timed from the start of this call, not from zero. A second call on the same
  // analysis therefore begins with a click at once and keeps its own spacing, while `t` runs on.
  const double start = t;
  while (t < to) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double since = std::fmod(t + static_cast<double>(i) / 44'100.0 - start, 60.0 / bpm);
      noise = noise * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up to but
      // not including 1, and the rest stretches that to -1 up to 1.
      const float white = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 2 - 1;
      // Each burst lasts 15 ms and fades in a straight line to zero, so there is a sharp start to
      // detect and no second edge at its end.
      block[i] = since < 0.015 ? 0.8f * white * static_cast<float>(1 - since / 0.015) : 0.0f;
    }
    // Time moves on before the callback, so the time it gets is the end of the block just
    // analysed.
    t += static_cast<double>(block.size()) / 44'100.0;
    // A block may complete no analysis step, and then there is no new frame to show; `seen` is
    // called just when at least one was produced.
    if (a.analyse(block) > 0) seen(t, a.frame(0));
  }
}

// Checks both the lock and the grid built from it. The lock may take up to 8 of the 12 seconds;
// the beats are then compared with each other and not with the clicks, so this shows an even grid,
// not its phase.
TEST(LiveAudioTempo, ClicksAt120LockWithinEightSecondsAndTheGridBeatsEveryHalfSecond) {
  LiveAnalysis a(true, document::BeatSettings{});
  double t = 0, locked_at = -1;
  std::map<std::uint64_t, double> beat_times;
  feed_clicks(a, t, 12, 120, [&](double now, const LiveAudioAnalysisFrame& f) {
    if (f.tempo && f.tempo->locked && std::fabs(f.tempo->bpm - 120) <= 1 && locked_at < 0) locked_at = now;
    // A beat stays in recentBeats for several frames. Its time is the frame's time less its age,
    // and emplace keeps the first value for an index, so each beat enters the map once.
    for (const auto& b : f.recent_beats) beat_times.emplace(b.index, f.analysis_time_secs - b.age_secs);
  });
  ASSERT_GE(locked_at, 0) << "never locked at 120";
  EXPECT_LE(locked_at, 8.0);
  // Needed before the loop, as std::next on the first element of an empty map would be undefined.
  // It also keeps the loop from passing with nothing to compare.
  ASSERT_GE(beat_times.size(), 6u);
  for (auto it = std::next(beat_times.begin()); it != beat_times.end(); ++it)
    EXPECT_NEAR(it->second - std::prev(it)->second, 0.5, 0.02) << "beat " << it->first;
}

// A lock must resist a passing change but follow a lasting one. The lower bound is the point of
// the test: switching too early fails it just as not switching at all does.
TEST(LiveAudioTempo, AChangeTo135IsFollowedOnlyAfterItHasBeenConfirmed) {
  LiveAnalysis a(true, document::BeatSettings{});
  double t = 0;
  float bpm = 0;
  // Keeps the tempo of the latest frame, or 0 without one, so the check after the feed sees where
  // the analysis ended.
  feed_clicks(a, t, 10, 120, [&](double, const LiveAudioAnalysisFrame& f) { bpm = f.tempo ? f.tempo->bpm : 0; });
  ASSERT_NEAR(bpm, 120, 1);
  double switched_at = -1;
  // The clicks change to 135 at 10 s and go on to 24 s. The first moment within 1.5 BPM of the new
  // tempo is noted, and the 10 is taken off again below to get the time since the change.
  feed_clicks(a, t, 24, 135, [&](double now, const LiveAudioAnalysisFrame& f) {
    bpm = f.tempo ? f.tempo->bpm : 0;
    if (switched_at < 0 && f.tempo && std::fabs(bpm - 135) <= 1.5) switched_at = now;
  });
  ASSERT_GE(switched_at, 0) << "still at " << bpm;
  EXPECT_GE(switched_at - 10, 5.2) << "a locked tempo takes 56 confirming estimates to change";
  EXPECT_NEAR(bpm, 135, 1);
}

// The clicks stay at 120 throughout, so a move to 135 can come from the model's beats alone. The
// model speaks three times, and the second time lies within the confirming period and the third
// just past it.
TEST(LiveAudioTempo, TheModelsTempoReplacesALockedOneOnlyOnceConfirmed) {
  document::BeatSettings settings;
  // Shortened or set to two seconds so that the two feeds of 1.0 s and 1.1 s fall on either side
  // of it.
  settings.change_confirm_secs = 2;
  LiveAnalysis a(true, settings);
  double t = 0;
  feed_clicks(a, t, 10, 120, [](double, const LiveAudioAnalysisFrame&) {});
  auto bpm = [&] { return a.frame(0).tempo ? a.frame(0).tempo->bpm : 0.0f; };
  ASSERT_NEAR(bpm(), 120, 1);
  // Six confident beats at 135 BPM, the newest 0.3 s before the request's end.
  auto model_beats = [](double end) {
    std::vector<AudioBeat> b;
    // Beats run from oldest to newest, 60/135 = 0.444 s apart. With the end at 10 s the newest
    // lies at 9.7 s and the oldest, five gaps earlier, at about 7.48 s.
    for (int k = 5; k >= 0; --k) b.push_back({end - 0.3 - k * 60.0 / 135.0, 0.9f, 0});
    return b;
  };
  // True means the beats were taken into account, not that the tempo changed: the next line still
  // finds 120.
  EXPECT_TRUE(a.apply_model_beats(model_beats(t), t));
  EXPECT_NEAR(bpm(), 120, 1) << "a change is confirmed first";
  feed_clicks(a, t, t + 1.0, 120, [](double, const LiveAudioAnalysisFrame&) {});
  a.apply_model_beats(model_beats(t), t);
  EXPECT_NEAR(bpm(), 120, 1) << "seen for one second of two";
  feed_clicks(a, t, t + 1.1, 120, [](double, const LiveAudioAnalysisFrame&) {});
  // The third report comes 2.1 s after the first, past the two seconds asked for. The tempo is now
  // the model's own, hence the much tighter tolerance than for one estimated from clicks.
  a.apply_model_beats(model_beats(t), t);
  EXPECT_NEAR(bpm(), 135, 0.01) << "seen for 2.1 s";
  EXPECT_TRUE(a.frame(0).tempo->locked);
  EXPECT_NEAR(a.frame(0).tempo->interval_secs, 60.0 / 135.0, 1e-4);
  // The same beats are offered to an analysis in manual mode, and the answer is false: there the
  // user's tempo stands and the model has no say.
  document::BeatSettings manual;
  manual.tempo_mode = document::TempoMode::Manual;
  LiveAnalysis by_hand(true, manual);
  EXPECT_FALSE(by_hand.apply_model_beats(model_beats(1), 1)) << "manual mode ignores the model";
}

// Manual mode needs no sound. A block of silence is enough to give a frame whose tempo comes from
// the settings, locked and with full confidence; 60 / 128 gives the interval of 0.46875 s.
TEST(LiveAudioTempo, ManualModeShowsTheUsersTempoAndPhase) {
  document::BeatSettings manual;
  manual.tempo_mode = document::TempoMode::Manual;
  manual.bpm = 128;
  manual.phase_secs = 0.1f;
  LiveAnalysis a(true, manual);
  a.analyse(std::vector<float>(4'096, 0.0f));
  auto f = a.frame(0);
  ASSERT_TRUE(f.tempo);
  EXPECT_EQ(f.tempo->bpm, 128);
  EXPECT_FLOAT_EQ(f.tempo->interval_secs, 0.46875f);
  EXPECT_FLOAT_EQ(f.tempo->phase_secs, 0.1f);
  EXPECT_EQ(f.tempo->confidence, 1);
  EXPECT_TRUE(f.tempo->locked);
  // Replaces the settings of a running analysis. NaN has to be caught, as an interval worked out
  // from it would be NaN as well.
  manual.bpm = NAN;
  a.apply_controls(manual);
  EXPECT_EQ(a.frame(0).tempo->bpm, 120) << "a bpm that is not finite reads as 120";
  // With the grid off there is no tempo in the frame at all, even in manual mode where it is
  // known.
  a.set_grid_enabled(false);
  EXPECT_FALSE(a.frame(0).tempo);
}

// The commands, against the private server.

json::Value live_json(const std::optional<Answer>& a) {
  // Reports the wrong kind of answer with its text and then goes on with null, so the caller gets
  // a value in either case and the test's log names the command's own error.
  EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << (a ? a->text : "no answer");
  auto v = json::parse(a && a->kind == Answer::Kind::Json ? a->text : "null");
  return v.ok() ? std::move(v).value() : json::Value();
}

// An unexpected success is turned into text as well. It then differs from the expected error, and
// the failed comparison prints what was answered.
std::string live_error(const std::optional<Answer>& a) {
  if (!a) return "no answer";
  return a->kind == Answer::Kind::Error ? a->text : "answered " + a->text;
}

// Inputs and files are pasted in as raw JSON, which lets a test send lists that are empty or
// wrong. The token is put in quotes without escaping, so it must be plain text. One test below
// replaces the tempoGridEnabled pair by its exact spelling, so that part must keep its form.
std::string start_args(const std::string& inputs, const std::string& token = "tok", const std::string& files = "[]") {
  return R"({"inputs":)" + inputs + R"(,"files":)" + files + R"(,"sessionToken":")" + token +
         R"(","tempoGridEnabled":false,"controls":{}})";
}

// The gain is passed as text so that spellings such as -0.0 and 1.0000001 reach the command
// unchanged by a number conversion here.
std::string input(const std::string& device, const std::string& id, const std::string& gain = "1") {
  return R"({"deviceId":")" + device + R"(","id":")" + id + R"(","gain":)" + gain + R"(,"muted":false})";
}

// A file made by ffmpeg for `paplay`.
std::filesystem::path make_sound(const std::filesystem::path& dir, const std::string& name, const std::string& lavfi) {
  const auto path = dir / name;
  // Stereo at 44,100 a second. The path stands in single quotes for the shell and the filter in
  // double quotes, so a filter text may hold single quotes of its own, as the aevalsrc ones do.
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + lavfi + "\" -ac 2 -ar 44100 '" + path.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

// `last_rms` shows how the sound ended and `max_rms` how loud it became. `onsets` is the largest
// number listed in one frame, not a sum, because an onset stays in the list over several frames
// and would be counted again.
struct FrameStats {
  std::size_t frames = 0;
  double max_rms = 0, last_rms = 0;
  std::size_t onsets = 0;
};

FrameStats frame_stats(const std::vector<SentEvent>& events) {
  FrameStats s;
  for (const SentEvent& e : events) {
    // Other events, and messages of this name whose frame is null, such as an error report, are
    // passed over, so `frames` counts analysed frames alone.
    if (e.name != "quorvane:live-audio-frame") continue;
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) continue;
    ++s.frames;
    s.last_rms = f->find("rms")->as_f64().value_or(-1);
    s.max_rms = std::max(s.max_rms, s.last_rms);
    s.onsets = std::max(s.onsets, f->find("recentOnsets")->as_array()->size());
  }
  return s;
}

// Runs through the refusals before a session exists, then the rules for controls once it does. A
// control needs the current token and a revision above the last one used; anything else answers
// false and changes nothing.
TEST(LiveAudioCommands, StartRefusesBadInputsAndStaleControlsChangeNothing) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  // Each row breaks one rule: empty token, no input, the same device twice, the same id twice, a
  // gain just above 1, and an unknown device. The gain of 1.0000001 shows that the upper limit has
  // no tolerance.
  const std::pair<std::string, std::string> refused[] = {
      {start_args("[" + input("System audio", "s") + "]", ""), "live audio session token must not be empty"},
      {start_args("[]"), "Select between 1 and 8 audio inputs"},
      {start_args("[" + input("System audio", "a") + "," + input("System audio", "b") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("System audio", "a") + "," + input("Pipe48", "a") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("System audio", "a", "1.0000001") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("No such mic", "a") + "]"), "audio input device not found: No such mic"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(live_error(h.call("start_live_audio", args)), error) << args;
  // A gain of -0.0 compares equal to zero and is accepted. This start follows six refused ones, so
  // it also shows that a refusal leaves nothing behind that blocks a session.
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys", "-0.0") + "]", "one"))->text, "null");
  auto levels = [&](const std::string& token, int revision, const std::string& list) {
    auto a = h.call("set_live_audio_input_levels", R"({"sessionToken":")" + token + R"(","revision":)" +
                                                      std::to_string(revision) + R"(,"levels":)" + list + "}");
    return a->kind == Answer::Kind::Error ? a->text : a->text;
  };
  const std::string one = R"([{"id":"sys","gain":0.5,"muted":false}])";
  // Revisions begin from 0, so 0 itself is not newer. 5 is accepted, then 4 is older and a second
  // 5 is equal, and both are refused. Gaps are fine: going from 0 to 5 needs nothing between.
  EXPECT_EQ(levels("one", 0, one), "false");
  EXPECT_EQ(levels("one", 5, one), "true");
  EXPECT_EQ(levels("one", 4, one), "false");
  EXPECT_EQ(levels("one", 5, one), "false");
  EXPECT_EQ(levels("two", 6, one), "false");
  // The token is wrong here too, yet the answer is the error about levels: the values are checked
  // before the session is looked at. The level is given in array form, with a gain of 1.5.
  EXPECT_EQ(levels("two", 6, R"([["sys",1.5,false]])"), "Invalid input levels");
  auto transport = [&](int revision, const std::string& time) {
    auto a = h.call("set_live_audio_file_transport",
                    R"({"sessionToken":"one","revision":)" + std::to_string(revision) + R"(,"timeSecs":)" + time + R"(,"playing":true})");
    return a->text;
  };
  EXPECT_EQ(transport(1, "-1"), "Invalid audio transport time");
  EXPECT_EQ(transport(1, "2"), "false") << "the refused request consumed its revision";
  EXPECT_EQ(live_error(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")),
            "System audio is already audible; Listen is disabled to prevent feedback");
  // A stale token stops nothing; no token stops any session.
  EXPECT_EQ(h.call("stop_live_audio", R"({"sessionToken":"older"})")->text, "null");
  // Shows that the stop with another token left the session running. After the stop without a
  // token, the same kind of call with a still newer revision is refused because no session is
  // left.
  EXPECT_EQ(levels("one", 7, one), "true");
  EXPECT_EQ(h.call("stop_live_audio", "{}")->text, "null");
  EXPECT_EQ(levels("one", 8, one), "false");
  EXPECT_EQ(h.call("get_live_audio_frame")->text, R"({"frame":null,"error":null})");
}

// Compares full thread names as the system reports them, so the caller must give the name exactly
// as the thread carries it.
std::size_t threads_named(const std::string& name) {
  const auto all = process_threads();
  return std::count_if(all.begin(), all.end(), [&](const auto& t) { return t.second == name; });
}
// Linux keeps at most 15 bytes of a thread name, and this one is exactly that long.
std::size_t capture_threads() { return threads_named("live-audio-capt"); }

// Holds the next capture threads before they open a device, until `open` (or its end).
struct HeldCaptureStarts {
  std::promise<void> gate;
  std::once_flag opened;
  std::thread opener;
  HeldCaptureStarts() {
    // The hook shares ownership of the future's state, so a capture thread that took its copy can
    // go on waiting after the hook itself has been cleared.
    live_audio_start_faults().before_capture = [held = gate.get_future().share()] { held.wait(); };
    // A short limit makes the start command give up quickly while the capture thread is still
    // held.
    live_audio_start_faults().start_limit = std::chrono::milliseconds(50);
  }
  // Setting a promise twice throws. The opener thread and the destructor may both come here, so
  // the second call must do nothing.
  void open() { std::call_once(opened, [this] { gate.set_value(); }); }
  // Well after the call that must wait for the held thread has begun.
  void open_later() {
    opener = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      open();
    });
  }
  // Later starts run as usual; the held thread keeps its own hold.
  void release_faults() { live_audio_start_faults() = {}; }
  // The faults go first, so that no later start is held. The opener is joined next, because
  // destroying a thread that is still joinable ends the program. The last open() serves a test
  // that never called open_later().
  ~HeldCaptureStarts() {
    release_faults();
    if (opener.joinable()) opener.join();
    open();
  }
};

// A start that times out keeps its capture thread: the next start and the state's end join it,
// so it never runs on past them.
TEST(LiveAudioCommands, AStartThatTimesOutIsJoinedByTheNextStartAndAtTheEnd) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  // On the heap so that the test can end the state at a chosen moment and look at the threads
  // afterwards.
  auto h = std::make_unique<Harness>();
  const std::string sys = "[" + input("System audio", "sys") + "]";
  {
    HeldCaptureStarts held;
    // The command has returned with an error, but its thread still waits at the gate; the count of
    // one below is that thread.
    EXPECT_EQ(live_error(h->call("start_live_audio", start_args(sys, "late"))), "audio capture did not start in time");
    EXPECT_EQ(capture_threads(), 1u);
    // The order matters: without this the next start would be held as well and time out. The gate
    // then opens 300 ms later, so the start must really wait for the old thread and not find it
    // gone already.
    held.release_faults();
    held.open_later();
    ASSERT_EQ(h->call("start_live_audio", start_args(sys, "next"))->text, "null");
    EXPECT_EQ(capture_threads(), 1u) << "only the new session's capture runs";
    EXPECT_EQ(threads_named("live-beat-conte"), 1u) << "a name over 15 bytes is refused";
  }
  h->call("stop_live_audio", R"({"sessionToken":"next"})");
  EXPECT_EQ(capture_threads(), 0u);
  // A second hold for the other way out. Here no start follows, and destroying the harness must
  // wait the 300 ms until the gate opens and then join the thread.
  HeldCaptureStarts held;
  EXPECT_EQ(live_error(h->call("start_live_audio", start_args(sys, "late"))), "audio capture did not start in time");
  held.open_later();
  h.reset();
  EXPECT_EQ(capture_threads(), 0u) << "the state's end joined the late capture";
}

// The null sink's monitor is not listed under its own name; it is reached as System audio. The
// default mark stays on the real source, Pipe48.
TEST(LiveAudioCommands, TheDeviceListStartsWithSystemAudioAndHidesMonitors) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  EXPECT_EQ(h.call("list_audio_input_devices")->text,
            R"([{"id":"System audio","name":"System audio","isDefault":false},{"id":"Pipe48","name":"Pipe48","isDefault":true}])");
}

// Follows sound from the sink to the page in three phases: silence before, clicks during, and
// silence after. Events are taken out of the harness between phases, so each set of statistics
// belongs to one phase.
TEST(LiveAudioCommands, ClicksPlayedIntoTheSinkReachThePageAsFrames) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  // A 1,500 Hz tone for the first 10 ms of each half second, four clicks in two seconds.
  const auto clicks = make_sound(pulse.dir(), "clicks.wav", "aevalsrc='if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1500*t),0)':s=44100:d=2");
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys") + "]"))->text, "null");
  // Frames go out whether or not there is sound.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Throws away what was sent during start-up, so the count below covers the measured second
  // alone.
  h.app.take_events();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t idle_frames = frame_stats(h.app.take_events()).frames;
  // A sleep may last longer than asked, so the rate is worked out from the time that really
  // passed.
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Most of the 60 a second: on a loaded machine the worker's ticks come late (49 a second were
  // seen beside two test runs), and what this shows is that silence still gives frames.
  EXPECT_GE(static_cast<double>(idle_frames) / window, 40.0) << idle_frames << " frames in " << window << " s";
  // Returns when the sound has been played, so the events taken next cover all of the playback.
  ASSERT_EQ(std::system(("paplay --latency-msec=50 --device=qvsink '" + clicks.string() + "'").c_str()), 0);
  const FrameStats during = frame_stats(h.app.take_events());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const FrameStats after = frame_stats(h.app.take_events());
  EXPECT_GT(during.max_rms, 0.5) << "no sound while the clicks play";
  EXPECT_GE(during.onsets, 2u) << "the clicks are onsets";
  EXPECT_LT(after.last_rms, 0.01) << "silence after the clicks";
  auto frame = live_json(h.call("get_live_audio_frame"));
  EXPECT_EQ(frame.find("frame")->find("detailedBandEdgesHz")->as_array()->size(), 33u);
  EXPECT_TRUE(frame.find("error")->is_null());
  EXPECT_EQ(h.call("stop_live_audio", "{}")->text, "null");
}

// The one long case: the tempo needs seconds of clicks to lock.
TEST(LiveAudioCommands, ClicksThroughTheSinkLockAt120AsAubioHearsThem) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  const auto clicks = make_sound(pulse.dir(), "beat.wav",
                                 "aevalsrc='if(lt(mod(t,0.5),0.015),0.8*(random(0)*2-1)*(1-mod(t,0.5)/0.015),0)':s=44100:d=10");
  // The same sound is recorded beside the capture so that a separate program can judge its tempo.
  // If both are right about the clicks, both give 120.
  const auto recording = pulse.dir() / "monitor.wav";
  std::string args = start_args("[" + input("System audio", "sys") + "]");
  // The replaced text is 24 characters long: 18 for the quoted key, one for the colon and five for
  // false. A different spelling in start_args would make find fail and replace throw.
  args.replace(args.find("\"tempoGridEnabled\":false"), 24, "\"tempoGridEnabled\":true");
  std::mutex seen_lock;
  double locked_after = -1, locked_at = -1;  // wall seconds from the start; analysis seconds
  std::map<std::uint64_t, double> beats;
  const auto begin = std::chrono::steady_clock::now();
  // Set before the session starts, because from then on the worker's thread calls it; setting it
  // later would race with those calls.
  h.app.on_event = [&](const SentEvent& e) {
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) return;
    std::lock_guard lock(seen_lock);
    const json::Value* tempo = f->find("tempo");
    if (locked_after < 0 && tempo && tempo->is_object() && *tempo->find("locked") == json::Value(true) &&
        std::fabs(*tempo->find("bpm")->as_f64() - 120) <= 1) {
      locked_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      locked_at = *f->find("analysisTimeSecs")->as_f64();
    }
    // The grid's beats once locked: before the lock the tracker places beats at the tempo it is
    // still trying.
    const double at = *f->find("analysisTimeSecs")->as_f64();
    if (locked_at < 0) return;
    // A beat's time is compared on the analysis clock with the moment of the lock. Older beats
    // still listed in the frame are left out, and emplace keeps one entry for each index.
    for (const json::Value& b : *f->find("recentBeats")->as_array())
      if (const double t = at - *b.find("ageSecs")->as_f64(); t >= locked_at) beats.emplace(*b.find("index")->as_u64(), t);
  };
  ASSERT_EQ(h.call("start_live_audio", args)->text, "null");  // the worker calls `on_event` from here on
  // Recording has to run while the sound plays, so it gets a thread. It is stopped after 10.5 s,
  // half a second more than the clicks last.
  std::thread recorder([&] {
    std::system(("timeout -s INT 10.5 parec --device=qvsink.monitor --file-format=wav '" + recording.string() + "'").c_str());
  });
  ASSERT_EQ(std::system(("paplay --latency-msec=50 --device=qvsink '" + clicks.string() + "'").c_str()), 0);
  // The recording must be complete before aubio reads it below.
  recorder.join();
  h.call("stop_live_audio", "{}");
  // The callback refers to locals of this test, so it is taken away once the session has stopped
  // and before those locals go.
  h.app.on_event = nullptr;
  std::lock_guard lock(seen_lock);
  ASSERT_GE(locked_after, 0) << "never locked at 120 BPM";
  EXPECT_LE(locked_after, 8.0);
  ASSERT_GE(beats.size(), 4u);
  for (auto it = std::next(beats.begin()); it != beats.end(); ++it)
    EXPECT_NEAR(it->second - std::prev(it)->second, 0.5, 0.02) << "beat " << it->first;
  // aubio's beats in the same sound: their median gap is the same tempo.
  std::vector<double> times, gaps;
  if (FILE* p = ::popen(("aubio beat '" + recording.string() + "' 2>/dev/null").c_str(), "r")) {
    double t = 0;
    while (std::fscanf(p, "%lf", &t) == 1) times.push_back(t);
    ::pclose(p);
  }
  // The median gap is used because one missed or extra beat would shift a mean but hardly moves
  // the middle value. A gap of 0.5 s gives 60 / 0.5 = 120.
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  ASSERT_GE(gaps.size(), 4u);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(60 / gaps[gaps.size() / 2], 120, 1);
}

// Two things about a source at another rate: that its audio time keeps pace with the clock, and
// that its disappearance is reported once and not with each failed read.
TEST(LiveAudioCommands, APipeSourceIsAnalysedInRealTimeAndItsRemovalGivesOneStreamError) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("Pipe48", "pipe") + "]"))->text, "null");
  // The 48 kHz source is analysed at 44,100 samples a second: the slope of the frames' audio
  // time over their wall-clock stamps.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Sums for a straight line fitted through all frames. Unlike a comparison of the first and last
  // frame, it is not thrown off by one late message.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const SentEvent& e : h.app.take_events()) {
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) continue;
    const double x = *f->find("tMs")->as_f64() / 1000, y = *f->find("analysisTimeSecs")->as_f64();
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  ASSERT_GT(n, 50);
  // The least-squares slope, audio seconds per wall second. If the 48 kHz samples were taken as
  // 44,100 a second without conversion, it would come out near 48,000 / 44,100 = 1.088, well
  // outside the tolerance.
  EXPECT_NEAR((n * sxy - sx * sy) / (n * sxx - sx * sx), 1.0, 0.01);
  // Removes the source under the running stream, as unplugging a device would.
  ASSERT_EQ(std::system("pactl unload-module module-pipe-source"), 0);
  std::size_t errors = 0;
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Watches for the full three seconds and does not stop at the first error, since a second one is
  // what it is looking for.
  while (std::chrono::steady_clock::now() < end) {
    for (const SentEvent& e : h.app.take_events()) {
      auto v = json::parse(e.payload);
      const json::Value* err = v.ok() ? v->find("error") : nullptr;
      if (err && err->is_string()) ++errors, text = *err->as_string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto frame = live_json(h.call("get_live_audio_frame"));
  // An error can reach the page by an event or by this command. Both are added up, so one
  // delivered by each way would give two and fail.
  if (frame.find("error")->is_string()) ++errors, text = *frame.find("error")->as_string();
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(text.rfind("audio input stream error: ", 0), 0u) << text;
  EXPECT_EQ(h.call("stop_live_audio", "{}")->text, "null");
}

// A missing key is reported by its name and read as 0, so the calling test carries on with its
// other checks.
std::uint64_t perf_count(const json::Value& snapshot, const char* key) {
  const json::Value* v = snapshot.find(key);
  EXPECT_TRUE(v) << key;
  return v ? v->as_u64().value_or(0) : 0;
}

// The snapshot from its first counter on.
std::string counters_part(const std::string& text) {
  // The fields before this key, such as the elapsed time, differ between two snapshots even when
  // no counter moved. If the key is missing the whole text is returned, so a comparison then fails
  // and shows it.
  const std::size_t at = text.find("\"tempoGridEnablements\"");
  return at == std::string::npos ? text : text.substr(at);
}

// Takes the counters through their life: nothing without a session, nothing while off, counting
// from zero when switched on, standing still when switched off, zero again on the next switch, and
// gone with the session.
TEST(LiveAudioCommands, PerformanceCountersRunOnlyWhileSwitchedOnAndStartFromZero) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  // Holds the end of the snapshot with its closing brace, so it can be compared with counters_part
  // directly and also completes the idle text below.
  const std::string zero_counters =
      R"("tempoGridEnablements":0,"monitorPlaybackEnablements":0,"takeRecordingStarts":0,"inputCallbacks":0,"inputSamples":0,)"
      R"("inputMonoSamples":0,"inputCallbackTotalMicros":0.0,"inputCallbackMaxMicros":0.0,"ringPushedSamples":0,"ringPushDrops":0,)"
      R"("drainIterations":0,"drainIterationsWithSamples":0,"drainedSamples":0,"analysisInputSamples":0,"analyzerProducedHops":0,)"
      R"("frameEmits":0,"throttleSuppressions":0,"drainAnalysisTotalMicros":0.0,"drainAnalysisMaxMicros":0.0,)"
      R"("emitCallbackTotalMicros":0.0,"emitCallbackMaxMicros":0.0})";
  const std::string idle = R"({"active":false,"performanceEnabled":false,"sessionToken":null,"elapsedMillis":0.0,"deviceId":null,)"
                           R"("deviceSampleRate":null,"deviceChannels":null,"deviceSampleFormat":null,"tempoGridEnabled":false,)"
                           R"("monitorPlaybackEnabled":false,"takeRecordingActive":false,)" + zero_counters;
  EXPECT_EQ(h.call("get_live_audio_performance_snapshot")->text, idle);
  EXPECT_EQ(h.call("configure_live_audio_performance", R"({"enabled":true})")->text, idle) << "no session: nothing to switch";
  ::setenv("XDG_DATA_HOME", (pulse.dir() / "data").c_str(), 1);
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys") + "]", "perf"))->text, "null");
  // The sink's monitor delivers only while something plays: a tone, heard before counting.
  const auto tone = make_sound(pulse.dir(), "perf-tone.wav", "sine=frequency=440:duration=2.5");
  // In the background, as the playback must go on while the commands below run. It is joined near
  // the end, before the thread object is destroyed.
  std::thread player([&] { std::system(("paplay --latency-msec=50 --device=qvsink '" + tone.string() + "'").c_str()); });
  // Waits up to about three seconds for the tone to be heard, and goes on at once when it is.
  // Without sound arriving, the input counters checked later would have nothing to count.
  for (int i = 0; i < 300; ++i) {
    const json::Value f = live_json(h.call("get_live_audio_frame"));
    const json::Value* frame = f.find("frame");
    if (frame && frame->is_object() && frame->find("rms")->as_f64().value_or(0) > 0.1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto grid = [&](int revision, bool on) {
    h.call("set_live_audio_tempo_grid_enabled", R"({"sessionToken":"perf","revision":)" + std::to_string(revision) +
                                                    R"(,"enabled":)" + (on ? "true" : "false") + "}");
  };
  // On and then off while diagnostics are off, so the grid is off again when counting starts and
  // the next step begins from a known state.
  grid(1, true);
  grid(2, false);
  EXPECT_EQ(live_json(h.call("get_live_audio_performance_snapshot")).find("tempoGridEnablements")->as_u64(), 0u) << "off: nothing counts";
  auto on = live_json(h.call("configure_live_audio_performance", R"({"enabled":true})"));
  EXPECT_EQ(on.find("performanceEnabled")->as_bool(), true);
  EXPECT_EQ(*on.find("sessionToken")->as_string(), "perf");
  EXPECT_EQ(*on.find("deviceId")->as_string(), "System audio");
  EXPECT_EQ(on.find("deviceSampleFormat")->as_string() ? *on.find("deviceSampleFormat")->as_string() : "", "F32");
  EXPECT_GT(*on.find("elapsedMillis")->as_f64(), 0.0) << "elapsed time counts from the session's start";
  // The answer to switching on already shows the new counters, and they read zero even though the
  // session has been running for a while.
  for (const char* key : {"inputCallbacks", "drainIterations", "frameEmits"}) EXPECT_EQ(perf_count(on, key), 0u) << key;
  // Three requests but two changes from off to on. Revisions go on from the two used above, since
  // a lower one would be refused.
  grid(3, true);
  grid(4, false);
  grid(5, true);
  h.call("start_live_audio_take_recording", R"({"startTimelineSec":0})");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Switched off, the counters stand still and keep their values.
  const auto frozen_answer = h.call("configure_live_audio_performance", R"({"enabled":false})");
  const auto frozen = live_json(frozen_answer);
  // Leaves the running capture time to change a counter if it still could.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(counters_part(h.call("get_live_audio_performance_snapshot")->text), counters_part(frozen_answer->text));
  EXPECT_EQ(frozen.find("performanceEnabled")->as_bool(), false);
  EXPECT_EQ(frozen.find("takeRecordingActive")->as_bool(), true);
  EXPECT_EQ(perf_count(frozen, "tempoGridEnablements"), 2u) << "off to on twice";
  EXPECT_EQ(perf_count(frozen, "takeRecordingStarts"), 1u);
  const std::uint64_t mono = perf_count(frozen, "inputMonoSamples");
  EXPECT_GT(perf_count(frozen, "inputCallbacks"), 10u);
  EXPECT_EQ(perf_count(frozen, "inputSamples"), 2 * mono) << "the monitor is stereo";
  // Samples are mono once they reach the ring, and each one is either pushed or dropped, so the
  // two together must give the number taken in. This holds on a busy machine too, where some are
  // dropped.
  EXPECT_EQ(perf_count(frozen, "ringPushedSamples") + perf_count(frozen, "ringPushDrops"), mono);
  EXPECT_NEAR(static_cast<double>(perf_count(frozen, "analysisInputSamples")), 44'100.0, 6'000.0) << "about a second of mix";
  // One analysis step for each 512 samples: about 44,100 / 512 = 86 in a second. The margin of
  // five leaves room for samples still waiting when the counters stopped.
  EXPECT_NEAR(static_cast<double>(perf_count(frozen, "analyzerProducedHops")),
              static_cast<double>(perf_count(frozen, "analysisInputSamples")) / 512, 5.0);
  // About 60 a second; a loaded machine (or a sanitizer build beside other tests) wakes the
  // worker late and skips ticks, so the count asks for half of a second's worth.
  EXPECT_GE(perf_count(frozen, "frameEmits"), 30u);
  EXPECT_GT(perf_count(frozen, "drainIterationsWithSamples"), 0u);
  EXPECT_LE(perf_count(frozen, "drainIterationsWithSamples"), perf_count(frozen, "drainIterations"));
  for (const char* total : {"inputCallbackTotalMicros", "drainAnalysisTotalMicros", "emitCallbackTotalMicros"}) {
    // The key for the maximum is made from the one for the total by swapping five letters. A
    // maximum above the total would be impossible, as the total includes that longest call.
    std::string max = total;
    max.replace(max.find("Total"), 5, "Max");
    EXPECT_GT(*frozen.find(total)->as_f64(), 0.0) << total;
    EXPECT_LE(*frozen.find(max.c_str())->as_f64(), *frozen.find(total)->as_f64()) << max;
  }
  // On again: from zero.
  EXPECT_EQ(counters_part(h.call("configure_live_audio_performance", R"({"enabled":true})")->text), zero_counters);
  // Drops the take before the session ends, so no recording is left in the data directory.
  h.call("cancel_live_audio_take_recording");
  h.call("stop_live_audio", "{}");
  player.join();
  EXPECT_EQ(h.call("get_live_audio_performance_snapshot")->text, idle) << "the counters go with the session";
  ::unsetenv("XDG_DATA_HOME");
}

// Listen is allowed here because the input is the pipe and not what the speakers play; with System
// audio the same request is refused. Asking for a state that already holds succeeds and does
// nothing.
TEST(LiveAudioCommands, ListenOpensAndClosesTheMonitorOutput) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("Pipe48", "pipe") + "]"))->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null") << "already on";
  // Counted while diagnostics are on: switched on once, the second request found it on.
  h.call("configure_live_audio_performance", R"({"enabled":true})");
  // Off, on, on: the counter sees one change from off to on. The one made before diagnostics were
  // enabled is not in it.
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":false})")->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null");
  auto counted = live_json(h.call("get_live_audio_performance_snapshot"));
  EXPECT_EQ(counted.find("monitorPlaybackEnablements")->as_u64(), 1u);
  EXPECT_EQ(counted.find("monitorPlaybackEnabled")->as_bool(), true);
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":false})")->text, "null");
  h.call("stop_live_audio", "{}");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null") << "no session: nothing happens";
}

// Listen end to end: a chirp written into the 48 kHz pipe source in real time, the sink's
// monitor recorded here block by block with each block's arrival time. Three things of the test
// server shape this. The pipe source is not clocked: written all at once, its audio would
// arrive in one burst and all but the newest 0.1 s would be dropped by the input's queue, so
// the writer keeps to the wall clock. An idle null sink sleeps up to two seconds before it
// serves a new stream, so the chirp starts once the monitor delivers sound. And on a loaded
// machine the null sink's monitor loses whole stretches, so each recorded block is matched
// against the chirp on its own: where it sits in the chirp says when it was written.
TEST(LiveAudioCommands, ListenPlaysTheInputOnTheDefaultSinkWithinTwoHundredMilliseconds) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("Pipe48", "pipe") + "]"))->text, "null");
  ASSERT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null");
  // The sink's monitor is found through the same lookup that the System audio input uses, so the
  // test records what a listener would hear.
  auto monitor = resolve_audio_input(kSystemAudioId);
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  // Samples with the time they arrived, already mixed to mono. The time is taken first in the
  // callback, so mixing and waiting for the lock do not count as delay.
  struct HeardBlock {
    std::chrono::steady_clock::time_point arrived;
    std::vector<float> samples;
  };
  std::mutex heard_lock;
  std::vector<HeardBlock> heard;
  // The callback refers to this variable, and the real number is known only after the stream is
  // open. It is filled in before start(), so a block is not mixed with the placeholder of 1.
  std::uint16_t channels = 1;
  auto recorder = PulseRecordStream::open(
      *monitor,
      [&](const float* samples, std::size_t n) {
        HeardBlock b{std::chrono::steady_clock::now(), {}};
        downmix_to_mono({samples, n}, channels, b.samples);
        std::lock_guard lock(heard_lock);
        heard.push_back(std::move(b));
      },
      [](const std::string&) {});
  ASSERT_TRUE(recorder.ok()) << recorder.error();
  channels = (*recorder)->format().channels;
  const double rate = (*recorder)->format().rate;
  ASSERT_TRUE((*recorder)->start().ok());
  // A chirp from 200 Hz to 2 kHz over 1.5 s: at 48 kHz into the pipe, at the sink's rate as the
  // reference.
  auto chirp = [](double t) { return t < 0 || t >= 1.5 ? 0.0 : 0.5 * std::sin(2 * M_PI * (200 * t + 600 * t * t)); };
  // Up to four seconds for the first recorded block. The lock is taken inside the condition and
  // released before the sleep, so the recorder can store blocks meanwhile.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4); std::chrono::steady_clock::now() < until;) {
    if (std::lock_guard lock(heard_lock); !heard.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Opening a FIFO for writing waits until someone has it open for reading, which the server's
  // pipe source does.
  const int fifo = ::open((pulse.dir() / "pipe").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  const auto written_from = std::chrono::steady_clock::now();
  // 180 blocks of 480 frames; the chirp ends after 150 and the last 30 are silence.
  for (int block = 0; block < 180; ++block) {  // 1.8 s in 10 ms blocks
    std::int16_t frames[480 * 2];
    for (int i = 0; i < 480; ++i)
      frames[2 * i] = frames[2 * i + 1] = static_cast<std::int16_t>(std::lround(32767 * chirp((block * 480 + i) / 48'000.0)));
    ASSERT_EQ(::write(fifo, frames, sizeof frames), static_cast<ssize_t>(sizeof frames));
    // Each wait aims at a time counted from the start, so a block that was late does not delay
    // those after it and the whole stays at the pace of the clock.
    std::this_thread::sleep_until(written_from + std::chrono::milliseconds(10 * (block + 1)));
  }
  // Gives the end of the chirp time to pass through the capture and the sink before recording
  // stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (*recorder).reset();
  ::close(fifo);
  h.call("stop_live_audio", "{}");
  std::vector<float> reference(static_cast<std::size_t>(1.5 * rate));
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<float>(chirp(i / rate));
  // Each loud block: its best place in the chirp within 0.8 s before it arrived, every 4th
  // sample first (the chirp's correlation peak is wider), then around the best.
  constexpr std::size_t kMatched = 256;
  std::vector<double> correlations, delays_ms;
  std::lock_guard lock(heard_lock);
  for (const HeardBlock& b : heard) {
    if (b.samples.size() < kMatched) continue;
    double energy = 0;
    for (std::size_t i = 0; i < kMatched; ++i) energy += double(b.samples[i]) * b.samples[i];
    // Passes over blocks that are nearly silent, as these would fit anywhere. The limit is a mean
    // square of 0.01; the chirp at amplitude 0.5 has about 0.125.
    if (energy / kMatched < 0.01) continue;
    // The block arrived when its last sample had been recorded, so its own length is taken off to
    // get the time of its first sample, in seconds since writing began.
    const double starts_at = std::chrono::duration<double>(b.arrived - written_from).count() - b.samples.size() / rate;
    // The product of both signals divided by their strengths: 1 for the same shape whatever the
    // volume, near 0 for unrelated sound. This lets a block match even if the monitor plays more
    // quietly.
    auto correlation = [&](std::size_t at) {
      double dot = 0, ref = 0;
      for (std::size_t i = 0; i < kMatched; ++i) dot += double(reference[at + i]) * b.samples[i], ref += double(reference[at + i]) * reference[at + i];
      return ref > 0 ? dot / std::sqrt(ref * energy) : 0.0;
    };
    // Sound cannot be heard before it is written, so the search ends at the block's own start, or
    // where a full 256 samples no longer fit in the reference. A block from before the writing has
    // an upper bound below zero, neither loop runs, and it is skipped.
    const double lo = std::max(0.0, (starts_at - 0.8) * rate), hi = std::min(starts_at * rate, double(reference.size() - kMatched));
    double best = -1;
    std::size_t best_at = 0;
    for (std::size_t at = static_cast<std::size_t>(lo); double(at) <= hi; at += 4)
      if (const double c = correlation(at); c > best) best = c, best_at = at;
    // Positions are unsigned, so subtracting 4 from a smaller one would wrap round to a huge
    // number; the search then begins at 0 instead.
    for (std::size_t at = best_at > 4 ? best_at - 4 : 0; at <= best_at + 4 && double(at) <= hi; ++at)
      if (const double c = correlation(at); c > best) best = c, best_at = at;
    if (best < 0) continue;
    correlations.push_back(best);
    // When it was heard less when it was written, in milliseconds. A block that starts at 0.60 s
    // and fits the chirp at 0.48 s was delayed by 120 ms.
    delays_ms.push_back((starts_at - best_at / rate) * 1000);
  }
  ASSERT_GE(correlations.size(), 20u) << "the monitor played almost none of the input";
  // Takes its own copy because nth_element reorders the values.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  // Medians, so that some blocks spoiled by gaps in the monitor do not decide the result. The
  // correlation is checked before the delay, as a delay from poor matches would mean nothing.
  EXPECT_GE(median(correlations), 0.9) << "the monitor does not play the input as it came";
  const double delay = median(delays_ms);
  RecordProperty("median_delay_ms", static_cast<int>(std::lround(delay)));
  EXPECT_GE(delay, 0.0);
  EXPECT_LE(delay, 200.0);
}

// Records three seconds of a tone and then examines the file by three means: the answer's own
// numbers and header, ffprobe for format and length, and aubio for the pitch. A wrong sample rate
// would show in the length or the pitch even if the header looked right.
TEST(LiveAudioCommands, ATakeOfAToneIsAWavOfItsLengthAndPitch) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  ::setenv("XDG_DATA_HOME", (pulse.dir() / "data").c_str(), 1);
  Harness h;
  // Longer than needed: the take begins about 0.7 s in and lasts three seconds, which leaves some
  // tone for delays at either end.
  const auto tone = make_sound(pulse.dir(), "tone.wav", "sine=frequency=440:duration=4.5");
  // The take counts samples, so its three seconds are timed on the analysis clock: a worker that
  // is behind when the take starts or ends would otherwise put its backlog into the length.
  std::mutex analysed_lock;
  std::condition_variable analysed_moved;
  double analysed = -1;
  h.app.on_event = [&](const SentEvent& e) {
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) return;
    std::lock_guard lock(analysed_lock);
    analysed = *f->find("analysisTimeSecs")->as_f64();
    analysed_moved.notify_all();
  };
  // Waits until the analysis clock has passed a given point and returns where it is. The predicate
  // is tested under the lock, so a message sent before the wait began is not missed; the ten
  // seconds keep a dead worker from hanging the test.
  auto analysed_after = [&](double from, double secs) {
    std::unique_lock lock(analysed_lock);
    EXPECT_TRUE(analysed_moved.wait_for(lock, std::chrono::seconds(10), [&] { return analysed > from + secs; }));
    return analysed;
  };
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys") + "]"))->text, "null");
  EXPECT_EQ(live_error(h.call("start_live_audio_take_recording", R"({"startTimelineSec":-0.5})")), "invalid take recording timeline start");
  EXPECT_EQ(h.call("start_live_audio_take_recording", R"({"startTimelineSec":0})")->text, "null");
  // Finished at once: no samples, or on a loaded machine the block the worker appended between the
  // two calls. That a take without samples writes no file is shown on LiveTake itself above.
  if (auto quick = h.call("finish_live_audio_take_recording"); quick->text != "null")
    EXPECT_LT(*live_json(quick).find("durationSecs")->as_f64(), 0.1) << quick->text;
  // Played from a thread, since the take has to be started and finished while the tone sounds.
  std::thread player([&] { std::system(("paplay --latency-msec=50 --device=qvsink '" + tone.string() + "'").c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(h.call("start_live_audio_take_recording", R"({"startTimelineSec":2.25})")->text, "null");
  {
    // Forgets the time from before the take began. The next wait, for anything above -1, then
    // returns with the first frame reported after this point, and the three seconds are counted
    // from there.
    std::lock_guard lock(analysed_lock);
    analysed = -1;
  }
  const double take_from = analysed_after(-1, 0);
  analysed_after(take_from, 3.0);
  // Finished before the player is joined, so the take does not run on into the silence after the
  // tone.
  auto take = live_json(h.call("finish_live_audio_take_recording"));
  player.join();
  h.call("stop_live_audio", "{}");
  h.app.on_event = nullptr;
  ASSERT_TRUE(take.is_object());
  const std::string path = *take.find("path")->as_string();
  EXPECT_TRUE(h.app.state().get<FileGrants>().open_to_read(path, FileKind::Audio).ok()) << "the page could not read the take it is handed";
  EXPECT_EQ(take.find("sampleRate")->as_u64(), 44'100u);
  EXPECT_EQ(take.find("startTimelineSec")->as_f64(), 2.25);
  EXPECT_NEAR(*take.find("durationSecs")->as_f64(), 3.0, 0.05);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 44u);
  // What follows the 44 bytes of header is samples of two bytes each. The header rebuilt from that
  // count must equal the one in the file.
  const std::size_t samples = (bytes.size() - 44) / 2;
  const auto header = take_wav_header(samples);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), reinterpret_cast<const std::uint8_t*>(bytes.data())));
  auto run = [](const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  };
  const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration -of csv=p=0 '" + path + "'");
  EXPECT_NE(probe.find("pcm_s16le,44100,1"), std::string::npos) << probe;
  // The duration stands in the last line of the output. The search starts at the second-last
  // character so that it skips the final line break and finds the one before it; if there is none,
  // npos + 1 is 0 and the whole text is read.
  EXPECT_NEAR(std::stod(probe.substr(probe.rfind('\n', probe.size() - 2) + 1)), 3.0, 0.05) << probe;
  // The median of aubio's pitch track over the voiced part.
  std::vector<double> pitches;
  std::string track = run("aubio pitch -i '" + path + "' 2>/dev/null");
  // Goes through the output line by line. A last line without a line break gives npos, and the
  // position is then set to the end so that the loop stops.
  for (std::size_t at = 0; at < track.size();) {
    const std::size_t nl = track.find('\n', at);
    const std::string line = track.substr(at, nl - at);
    // Each line holds a time and a pitch. Lines with a pitch of 0, where none was found, are left
    // out, or a quiet start could pull the median down.
    if (auto sp = line.find_first_of(" \t"); sp != std::string::npos && std::stod(line.substr(sp + 1)) > 0) pitches.push_back(std::stod(line.substr(sp + 1)));
    at = nl == std::string::npos ? track.size() : nl + 1;
  }
  ASSERT_FALSE(pitches.empty());
  // Puts the middle value in its place without sorting the rest. The check above has made sure
  // that there is one.
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], 440.0, 5.0);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qv::testing
