// Live audio: the capture's pieces on their own, then the commands against a private
// PulseAudio with sound played into its null sink by `paplay`.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "audio/live_analysis.hpp"
#include "audio/live_capture.hpp"
#include "audio/live_devices.hpp"
#include "audio/live_take.hpp"
#include "json/text.hpp"
#include "private_pulse.hpp"
#include "support.hpp"

namespace qv::testing {
namespace {

using namespace audio;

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
  in.assign(48'000 - fed + 1, 0.25f);  // one sample of look-ahead is held back
  r.resample(in, out);
  EXPECT_EQ(out.size(), 44'100u);
  EXPECT_FLOAT_EQ(out.back(), 0.25f);
  // The last sample of a block is held back to interpolate towards the next block's first.
  LinearResampler doubling(1, 2);
  std::vector<float> doubled;
  doubling.resample(std::vector<float>{0, 2}, doubled);
  EXPECT_EQ(doubled, (std::vector<float>{0, 1}));
  doubling.resample(std::vector<float>{4}, doubled);
  EXPECT_EQ(doubled, (std::vector<float>{0, 1, 2, 3}));
}

TEST(LiveAudioPieces, DownmixAveragesWholeFramesAndDropsWhatIsNotFinite) {
  std::vector<float> mono;
  downmix_to_mono(std::vector<float>{0.5f, NAN, -1.0f, 1.0f, 0.7f}, 2, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.25f, 0.0f}));
  mono.clear();
  downmix_to_mono(std::vector<float>{INFINITY, 0.5f}, 1, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.0f, 0.5f}));
}

TEST(LiveAudioPieces, TakeSamplesAndHeaderBytes) {
  const std::pair<float, std::int16_t> cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16384}, {2.0f, 32767}, {NAN, 0}, {-0.00002f, -1}};
  for (auto [x, want] : cases) EXPECT_EQ(take_sample(x), want) << x;
  const auto h = take_wav_header(44'100);
  const std::uint8_t want[44] = {'R', 'I', 'F', 'F', 0xAC, 0x58, 0x01, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0x88, 0x58, 0x01, 0};
  EXPECT_TRUE(std::equal(h.begin(), h.end(), want));
}

TEST(LiveAudioPieces, TakesStreamToATemporaryFileAndNeverOverwriteEachOther) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-takes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    LiveTake empty(dir, "recorded-take-5.wav", 0);
    auto none = empty.finish();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(dir)) << "a take without samples creates nothing";
  }
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 2; ++i) {
    LiveTake take(dir, "recorded-take-5.wav", 1.5);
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
  EXPECT_EQ(std::filesystem::file_size(paths[1]), 88'244u);
  {
    LiveTake dropped(dir, "recorded-take-6.wav", 0);
    dropped.append(std::vector<float>(10, 0.1f));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2) << "an unfinished take leaves no file";
  std::filesystem::remove_all(dir);
}

TEST(LiveAudioPieces, ATakeWhoseWriteFailsKeepsWhatReachedTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-full-take-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A file size limit stands in for a full disk.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 44 + 16'384;
  ::setrlimit(RLIMIT_FSIZE, &small);
  LiveTake take(dir, "recorded-take-7.wav", 0);
  take.append(std::vector<float>(44'100, 0.25f));
  auto done = take.finish();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().rfind("could not write live take WAV '" + (dir / "recorded-take-7.wav").string() + "': ", 0), 0u) << done.error();
  const auto kept = dir / "recorded-take-7.wav";
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(std::filesystem::file_size(kept), 44u + 16'384u);
  std::ifstream in(kept, std::ios::binary);
  char header[44];
  in.read(header, 44);
  const auto want = take_wav_header(8'192);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(header)));
  std::filesystem::remove_all(dir);
}

TEST(LiveAudioPieces, InputLabelsSkipMonitorsAndNumberRepeatedNames) {
  const std::vector<PulseSource> sources = {{"a.monitor", "Monitor of A", true},
                                            {"mic1", "USB Mic", false},
                                            {"mic2", "USB Mic", false},
                                            {"odd", "System audio", false}};
  std::string labels;
  for (const auto& l : label_audio_inputs(sources)) labels += l.label + "=" + l.source.name + ";";
  EXPECT_EQ(labels, "USB Mic=mic1;USB Mic (2)=mic2;System audio (2)=odd;");
  PulseSources server{sources, "mic2", "a.monitor"};
  std::string list;
  for (const auto& d : audio_input_device_list(server)) list += d.id + "/" + d.name + (d.is_default ? "*" : "") + ";";
  EXPECT_EQ(list, "System audio/System audio;USB Mic/USB Mic;USB Mic (2)/USB Mic*;System audio (2)/System audio;");
}

TEST(LiveAudioPieces, TheCommandChannelKeepsTheNewestOfEachControl) {
  LiveCaptureCommands c;
  ASSERT_TRUE(c.set_levels({{"a", 0.1f, false}, {"b", 0.2f, false}}));
  ASSERT_TRUE(c.set_levels({{"b", 0.9f, true}}));
  for (int i = 0; i < 1000; ++i) c.set_transport(true, i);
  for (int i = 0; i < 1000; ++i) c.set_levels({{"x" + std::to_string(i), 0.5f, false}});
  auto p = c.take();
  EXPECT_EQ(p.levels.size(), LiveCaptureCommands::kMaxPendingLevels) << "a flood of unknown ids stays bounded";
  EXPECT_EQ(p.transport, std::make_pair(true, 999.0));
  ASSERT_TRUE(c.set_levels({{"a", 0.1f, false}, {"b", 0.2f, false}}));
  ASSERT_TRUE(c.set_levels({{"b", 0.9f, true}}));
  p = c.take();
  ASSERT_EQ(p.levels.size(), 2u);
  EXPECT_EQ(p.levels[0].id, "b");
  EXPECT_TRUE(p.levels[0].muted);
  EXPECT_EQ(p.levels[1].id, "a");
  std::optional<std::string> answer;
  c.set_monitor(true, [&](std::optional<std::string> e) { answer = e; });
  c.close();
  EXPECT_EQ(answer, "audio capture session is not running") << "a dropped Listen request is answered";
  EXPECT_FALSE(c.set_transport(false, 0));
}

// Clicks (short noise bursts) at `bpm` from `from` to `to` seconds, analysed as the worker
// does in 10 ms blocks; `seen` gets each frame with its time.
void feed_clicks(LiveAnalysis& a, double& t, double to, double bpm, const std::function<void(double, const LiveAudioAnalysisFrame&)>& seen) {
  std::uint32_t noise = 12345;
  std::vector<float> block(441);
  const double start = t;
  while (t < to) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double since = std::fmod(t + static_cast<double>(i) / 44'100.0 - start, 60.0 / bpm);
      noise = noise * 1664525u + 1013904223u;
      const float white = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 2 - 1;
      block[i] = since < 0.015 ? 0.8f * white * static_cast<float>(1 - since / 0.015) : 0.0f;
    }
    t += static_cast<double>(block.size()) / 44'100.0;
    if (a.analyse(block) > 0) seen(t, a.frame(0));
  }
}

TEST(LiveAudioTempo, ClicksAt120LockWithinEightSecondsAndTheGridBeatsEveryHalfSecond) {
  LiveAnalysis a(true, document::BeatSettings{});
  double t = 0, locked_at = -1;
  std::map<std::uint64_t, double> beat_times;
  feed_clicks(a, t, 12, 120, [&](double now, const LiveAudioAnalysisFrame& f) {
    if (f.tempo && f.tempo->locked && std::fabs(f.tempo->bpm - 120) <= 1 && locked_at < 0) locked_at = now;
    for (const auto& b : f.recent_beats) beat_times.emplace(b.index, f.analysis_time_secs - b.age_secs);
  });
  ASSERT_GE(locked_at, 0) << "never locked at 120";
  EXPECT_LE(locked_at, 8.0);
  ASSERT_GE(beat_times.size(), 6u);
  for (auto it = std::next(beat_times.begin()); it != beat_times.end(); ++it)
    EXPECT_NEAR(it->second - std::prev(it)->second, 0.5, 0.02) << "beat " << it->first;
}

TEST(LiveAudioTempo, AChangeTo135IsFollowedOnlyAfterItHasBeenConfirmed) {
  LiveAnalysis a(true, document::BeatSettings{});
  double t = 0;
  float bpm = 0;
  feed_clicks(a, t, 10, 120, [&](double, const LiveAudioAnalysisFrame& f) { bpm = f.tempo ? f.tempo->bpm : 0; });
  ASSERT_NEAR(bpm, 120, 1);
  double switched_at = -1;
  feed_clicks(a, t, 24, 135, [&](double now, const LiveAudioAnalysisFrame& f) {
    bpm = f.tempo ? f.tempo->bpm : 0;
    if (switched_at < 0 && f.tempo && std::fabs(bpm - 135) <= 1.5) switched_at = now;
  });
  ASSERT_GE(switched_at, 0) << "still at " << bpm;
  EXPECT_GE(switched_at - 10, 5.2) << "a locked tempo takes 56 confirming estimates to change";
  EXPECT_NEAR(bpm, 135, 1);
}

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
  manual.bpm = NAN;
  a.apply_controls(manual);
  EXPECT_EQ(a.frame(0).tempo->bpm, 120) << "a bpm that is not finite reads as 120";
  a.set_grid_enabled(false);
  EXPECT_FALSE(a.frame(0).tempo);
}

// The commands, against the private server.

json::Value live_json(const std::optional<Answer>& a) {
  EXPECT_TRUE(a && a->kind == Answer::Kind::Json) << (a ? a->text : "no answer");
  auto v = json::parse(a && a->kind == Answer::Kind::Json ? a->text : "null");
  return v.ok() ? std::move(v).value() : json::Value();
}

std::string live_error(const std::optional<Answer>& a) {
  if (!a) return "no answer";
  return a->kind == Answer::Kind::Error ? a->text : "answered " + a->text;
}

std::string start_args(const std::string& inputs, const std::string& token = "tok", const std::string& files = "[]") {
  return R"({"inputs":)" + inputs + R"(,"files":)" + files + R"(,"sessionToken":")" + token +
         R"(","tempoGridEnabled":false,"controls":{}})";
}

std::string input(const std::string& device, const std::string& id, const std::string& gain = "1") {
  return R"({"deviceId":")" + device + R"(","id":")" + id + R"(","gain":)" + gain + R"(,"muted":false})";
}

// A file made by ffmpeg for `paplay`.
std::filesystem::path make_sound(const std::filesystem::path& dir, const std::string& name, const std::string& lavfi) {
  const auto path = dir / name;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + lavfi + "\" -ac 2 -ar 44100 '" + path.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

struct FrameStats {
  std::size_t frames = 0;
  double max_rms = 0, last_rms = 0;
  std::size_t onsets = 0;
};

FrameStats frame_stats(const std::vector<SentEvent>& events) {
  FrameStats s;
  for (const SentEvent& e : events) {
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

TEST(LiveAudioCommands, StartRefusesBadInputsAndStaleControlsChangeNothing) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  const std::pair<std::string, std::string> refused[] = {
      {start_args("[" + input("System audio", "s") + "]", ""), "live audio session token must not be empty"},
      {start_args("[]"), "Select between 1 and 8 audio inputs"},
      {start_args("[" + input("System audio", "a") + "," + input("System audio", "b") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("System audio", "a") + "," + input("Pipe48", "a") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("System audio", "a", "1.0000001") + "]"), "Invalid or duplicate audio input"},
      {start_args("[" + input("No such mic", "a") + "]"), "audio input device not found: No such mic"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(live_error(h.call("start_live_audio", args)), error) << args;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys", "-0.0") + "]", "one"))->text, "null");
  auto levels = [&](const std::string& token, int revision, const std::string& list) {
    auto a = h.call("set_live_audio_input_levels", R"({"sessionToken":")" + token + R"(","revision":)" +
                                                      std::to_string(revision) + R"(,"levels":)" + list + "}");
    return a->kind == Answer::Kind::Error ? a->text : a->text;
  };
  const std::string one = R"([{"id":"sys","gain":0.5,"muted":false}])";
  EXPECT_EQ(levels("one", 0, one), "false");
  EXPECT_EQ(levels("one", 5, one), "true");
  EXPECT_EQ(levels("one", 4, one), "false");
  EXPECT_EQ(levels("one", 5, one), "false");
  EXPECT_EQ(levels("two", 6, one), "false");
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
  EXPECT_EQ(levels("one", 7, one), "true");
  EXPECT_EQ(h.call("stop_live_audio", "{}")->text, "null");
  EXPECT_EQ(levels("one", 8, one), "false");
  EXPECT_EQ(h.call("get_live_audio_frame")->text, R"({"frame":null,"error":null})");
}

TEST(LiveAudioCommands, TheDeviceListStartsWithSystemAudioAndHidesMonitors) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  EXPECT_EQ(h.call("list_audio_input_devices")->text,
            R"([{"id":"System audio","name":"System audio","isDefault":false},{"id":"Pipe48","name":"Pipe48","isDefault":true}])");
}

TEST(LiveAudioCommands, ClicksPlayedIntoTheSinkReachThePageAsFrames) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  const auto clicks = make_sound(pulse.dir(), "clicks.wav", "aevalsrc='if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1500*t),0)':s=44100:d=2");
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys") + "]"))->text, "null");
  // Frames go out whether or not there is sound.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  h.app.take_events();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t idle_frames = frame_stats(h.app.take_events()).frames;
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(static_cast<double>(idle_frames) / window, 55.0) << idle_frames << " frames in " << window << " s";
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
  const auto recording = pulse.dir() / "monitor.wav";
  std::string args = start_args("[" + input("System audio", "sys") + "]");
  args.replace(args.find("\"tempoGridEnabled\":false"), 24, "\"tempoGridEnabled\":true");
  std::mutex seen_lock;
  double locked_after = -1;
  std::map<std::uint64_t, double> beats;
  const auto begin = std::chrono::steady_clock::now();
  h.app.on_event = [&](const SentEvent& e) {
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) return;
    std::lock_guard lock(seen_lock);
    const json::Value* tempo = f->find("tempo");
    if (locked_after < 0 && tempo && tempo->is_object() && *tempo->find("locked") == json::Value(true) &&
        std::fabs(*tempo->find("bpm")->as_f64() - 120) <= 1)
      locked_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double at = *f->find("analysisTimeSecs")->as_f64();
    for (const json::Value& b : *f->find("recentBeats")->as_array())
      beats.emplace(*b.find("index")->as_u64(), at - *b.find("ageSecs")->as_f64());
  };
  ASSERT_EQ(h.call("start_live_audio", args)->text, "null");  // the worker calls `on_event` from here on
  std::thread recorder([&] {
    std::system(("timeout -s INT 10.5 parec --device=qvsink.monitor --file-format=wav '" + recording.string() + "'").c_str());
  });
  ASSERT_EQ(std::system(("paplay --latency-msec=50 --device=qvsink '" + clicks.string() + "'").c_str()), 0);
  recorder.join();
  h.call("stop_live_audio", "{}");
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
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  ASSERT_GE(gaps.size(), 4u);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(60 / gaps[gaps.size() / 2], 120, 1);
}

TEST(LiveAudioCommands, APipeSourceIsAnalysedInRealTimeAndItsRemovalGivesOneStreamError) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("Pipe48", "pipe") + "]"))->text, "null");
  // The 48 kHz source is analysed at 44,100 samples a second: the slope of the frames' audio
  // time over their wall-clock stamps.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const SentEvent& e : h.app.take_events()) {
    auto v = json::parse(e.payload);
    const json::Value* f = v.ok() ? v->find("frame") : nullptr;
    if (!f || f->is_null()) continue;
    const double x = *f->find("tMs")->as_f64() / 1000, y = *f->find("analysisTimeSecs")->as_f64();
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  ASSERT_GT(n, 50);
  EXPECT_NEAR((n * sxy - sx * sy) / (n * sxx - sx * sx), 1.0, 0.01);
  ASSERT_EQ(std::system("pactl unload-module module-pipe-source"), 0);
  std::size_t errors = 0;
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    for (const SentEvent& e : h.app.take_events()) {
      auto v = json::parse(e.payload);
      const json::Value* err = v.ok() ? v->find("error") : nullptr;
      if (err && err->is_string()) ++errors, text = *err->as_string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto frame = live_json(h.call("get_live_audio_frame"));
  if (frame.find("error")->is_string()) ++errors, text = *frame.find("error")->as_string();
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(text.rfind("audio input stream error: ", 0), 0u) << text;
  EXPECT_EQ(h.call("stop_live_audio", "{}")->text, "null");
}

TEST(LiveAudioCommands, ListenOpensAndClosesTheMonitorOutput) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  Harness h;
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("Pipe48", "pipe") + "]"))->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null") << "already on";
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":false})")->text, "null");
  h.call("stop_live_audio", "{}");
  EXPECT_EQ(h.call("set_live_audio_monitor_playback", R"({"enabled":true})")->text, "null") << "no session: nothing happens";
}

TEST(LiveAudioCommands, ATakeOfAToneIsAWavOfItsLengthAndPitch) {
  PrivatePulse pulse;
  QV_REQUIRE_PULSE(pulse);
  ::setenv("XDG_DATA_HOME", (pulse.dir() / "data").c_str(), 1);
  Harness h;
  const auto tone = make_sound(pulse.dir(), "tone.wav", "sine=frequency=440:duration=4.5");
  ASSERT_EQ(h.call("start_live_audio", start_args("[" + input("System audio", "sys") + "]"))->text, "null");
  EXPECT_EQ(live_error(h.call("start_live_audio_take_recording", R"({"startTimelineSec":-0.5})")), "invalid take recording timeline start");
  EXPECT_EQ(h.call("start_live_audio_take_recording", R"({"startTimelineSec":0})")->text, "null");
  EXPECT_EQ(h.call("finish_live_audio_take_recording")->text, "null") << "no samples yet: no file";
  std::thread player([&] { std::system(("paplay --latency-msec=50 --device=qvsink '" + tone.string() + "'").c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(h.call("start_live_audio_take_recording", R"({"startTimelineSec":2.25})")->text, "null");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto take = live_json(h.call("finish_live_audio_take_recording"));
  player.join();
  h.call("stop_live_audio", "{}");
  ASSERT_TRUE(take.is_object());
  const std::string path = *take.find("path")->as_string();
  EXPECT_EQ(take.find("sampleRate")->as_u64(), 44'100u);
  EXPECT_EQ(take.find("startTimelineSec")->as_f64(), 2.25);
  EXPECT_NEAR(*take.find("durationSecs")->as_f64(), 3.0, 0.05);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 44u);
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
  EXPECT_NEAR(std::stod(probe.substr(probe.rfind('\n', probe.size() - 2) + 1)), 3.0, 0.05) << probe;
  // The median of aubio's pitch track over the voiced part.
  std::vector<double> pitches;
  std::string track = run("aubio pitch -i '" + path + "' 2>/dev/null");
  for (std::size_t at = 0; at < track.size();) {
    const std::size_t nl = track.find('\n', at);
    const std::string line = track.substr(at, nl - at);
    if (auto sp = line.find_first_of(" \t"); sp != std::string::npos && std::stod(line.substr(sp + 1)) > 0) pitches.push_back(std::stod(line.substr(sp + 1)));
    at = nl == std::string::npos ? track.size() : nl + 1;
  }
  ASSERT_FALSE(pitches.empty());
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], 440.0, 5.0);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qv::testing
