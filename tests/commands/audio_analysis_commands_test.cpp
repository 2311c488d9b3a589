// The offline analysis commands through the dispatcher on a click track made here: the answer's
// frames and onsets, progress, repeats answered from memory, and runs stopped by a cancel, a
// clear or a newer request.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "../app/support.hpp"
#include "../logging/scoped_env.hpp"
#include "ffmpeg_run.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ffmpeg;
using testing::Harness;

// Children of this process that still run ffmpeg.
int live_ffmpeg_children() {
  // Counts through /proc, where each process has a stat file beginning with its pid, its name in
  // parentheses, its state and its parent's pid. A child that was killed but not yet waited for is
  // still listed there, so a count of zero means the children were reaped too.
  int n = 0;
  DIR* d = ::opendir("/proc");
  // If /proc could not be opened the loop ends at once and the count is 0.
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string pid, comm, state, ppid;
    // Entries that are not processes have no such stat file, so the reads fail and they are
    // skipped. The parent's pid is converted to a number only after the name has matched.
    if (stat >> pid >> comm >> state >> ppid && comm == "(ffmpeg)" && std::stoi(ppid) == ::getpid()) ++n;
  }
  if (d) ::closedir(d);
  return n;
}

// A click track at 120 BPM, its first click at 0.25 s; a wrapper ffmpeg on PATH that counts its
// starts and, while a marker file exists, reads its input at the real-time rate (once).
class AudioAnalysisCommands : public ::testing::Test {
 protected:
  // Builds the sound files and the wrapper once for the whole suite. The process id in the folder
  // name keeps parallel test processes apart.
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-audio-analysis-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    // Each click is a 4 ms burst of 1500 Hz, repeated every half second. Over three seconds that
    // gives clicks at 0.25, 0.75, 1.25, 1.75, 2.25 and 2.75 s, the six onsets looked for later.
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc='if(gte(t,0.25)*lt(mod(t-0.25,0.5),0.004),0.8*sin(2*PI*1500*t),0)':s=44100:d=3",
            (dir / "clicks.wav").string()});
    // A video with no audio stream, for the refusal test.
    ffmpeg({"-f", "lavfi", "-i", "color=black:s=16x16:d=1", (dir / "silent.mp4").string()});
    // At 44100 Hz, 0.02 s is 882 samples, less than one analysis window of 2048.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=44100", "-t", "0.02", (dir / "blip.wav").string()});
    ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "1.5", (dir / "hush.wav").string()});
    // The marker is deleted before ffmpeg is started, so just the first start after it is made
    // runs slowly. Because of exec, ffmpeg takes over the script's process and stays a direct
    // child of the test, where a kill reaches it and live_ffmpeg_children can find it. The
    // absolute path keeps the wrapper from calling itself.
    std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/sh\necho run >> " << (dir / "starts").string() << "\nif [ -e "
                                          << (dir / "slow").string() << " ]; then rm -f " << (dir / "slow").string()
                                          << "; exec /usr/bin/ffmpeg -re \"$@\"; fi\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // A new Harness for each test, so one test's grants and events don't reach the next.
  void SetUp() override {
    h = std::make_unique<Harness>();
    h->grant(dir, true);
  }
  // Counts lines in the wrapper's log. The log is kept across the suite, so tests compare with a
  // count taken beforehand rather than with zero.
  static int starts() {
    std::ifstream f(dir / "starts");
    std::string s{std::istreambuf_iterator<char>(f), {}};
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  Answer call(const char* command, const std::string& args) { return *h->call(command, args); }
  // The extra text goes in right after the path, so it must begin with a comma.
  static std::string clicks_arg(const std::string& extra = "") {
    return R"({"path":")" + (dir / "clicks.wav").string() + "\"" + extra + "}";
  }
  // Takes the events queued since the last take, keeping the progress fractions in order. Since
  // taking empties the queue, an empty result means that nothing was reported in between.
  std::vector<double> progress_fractions() {
    std::vector<double> out;
    for (const auto& e : h->app.take_events())
      if (e.name == "quorvane:audio-analysis-progress")
        out.push_back(*json::parse(e.payload)->find("fraction")->as_f64());
    return out;
  }

  static inline fs::path dir;
  // Built along with each test object, when SetUpTestSuite has already set dir, and before SetUp
  // makes the Harness, which thus sees the changed PATH and cache folder. Being declared ahead of
  // h, it is also destroyed after it.
  testing::ScopedEnv env{{"XDG_CACHE_HOME", (dir / "cache").string()},
                         {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}};
  std::unique_ptr<Harness> h;
};

TEST_F(AudioAnalysisCommands, AClickTrackIsAnalysedOnceAndThenAnsweredFromMemory) {
  int before = starts();
  Answer a = call("analyze_audio", clicks_arg());
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
  // A search for the prefix that may match at position 0 only. The figures follow from the file:
  // 44100 / 512 = 86.1328125 frames a second, and 3 s is 132300 samples.
  EXPECT_EQ(
      a.text.rfind(
          R"({"sampleRate":44100,"windowSize":2048,"hopSize":512,"rateHz":86.1328125,"durationSecs":3.0,"frameCount":255,)",
          0),
      0u)
      << a.text.substr(0, 200);
  auto v = *json::parse(a.text);
  // Only whole windows count: (132300 - 2048) / 512 is 254 after integer division, plus the first
  // window makes 255.
  EXPECT_EQ(*v.find("frameCount")->as_u64(), (3u * 44100 - 2048) / 512 + 1);
  EXPECT_EQ(v.find("bands")->as_array()->size(), 8u);
  // 33 edges enclose 32 bands.
  EXPECT_EQ(v.find("detailedBandEdgesHz")->as_array()->size(), 33u);
  EXPECT_EQ(*v.find("requestedMusicCategory")->as_string(), "auto");
  EXPECT_EQ(*v.find("musicCategory")->as_string(), "other");  // no genre tag
  EXPECT_TRUE(v.find("genre")->is_null());
  // Two values for each frame, in one flat array.
  EXPECT_EQ(v.find("peaks")->as_array()->size(), 2 * *v.find("frameCount")->as_u64());
  EXPECT_EQ(starts(), before + 2);  // one decode for the frames, one for the beat spectrogram

  // Every click has an onset within 25 ms, and nothing else does.
  const auto& onsets = *v.find("onsets")->as_array();
  EXPECT_EQ(onsets.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    double click = 0.25 + 0.5 * i;
    bool found = std::any_of(onsets.begin(), onsets.end(), [&](const json::Value& o) {
      return std::fabs(*o.find("time")->as_f64() - click) <= 0.025;
    });
    EXPECT_TRUE(found) << "click at " << click;
  }

  auto fractions = progress_fractions();
  // At least two reports are needed for the check that the last but one is still below 1.0, that
  // is, that completion is reported once and at the end.
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_LT(fractions[fractions.size() - 2], 1.0);

  // Absent, null and "auto" are one key: no decode and no progress for a repeat.
  for (std::string extra : {"", R"(,"musicCategory":null)", R"(,"musicCategory":"auto")"}) {
    // The whole text must match, so a stored answer can't differ even in its formatting.
    Answer again = call("analyze_audio", clicks_arg(extra));
    EXPECT_EQ(again.text, a.text) << extra;
  }
  EXPECT_EQ(starts(), before + 2);
  EXPECT_TRUE(progress_fractions().empty());

  // A touched file is analysed anew; after a clear, so is an unchanged one.
  fs::last_write_time(dir / "clicks.wav", fs::last_write_time(dir / "clicks.wav") + std::chrono::seconds(1));
  ASSERT_EQ(call("analyze_audio", clicks_arg()).kind, Answer::Kind::Json);
  // Two more decodes, although the path and content are unchanged: the modification time is enough
  // to make the stored analysis stale.
  EXPECT_EQ(starts(), before + 4);
  EXPECT_TRUE(call("clear_audio_analyses", "{}").text == "null");
  ASSERT_EQ(call("analyze_audio", clicks_arg()).kind, Answer::Kind::Json);
  EXPECT_EQ(starts(), before + 6);
}

// Slows one analysis down, waits until it is under way, then stops it in a different manner on
// each pass. The stopped call must fail quickly, the stopping call must succeed, and neither a
// child process nor a stored result may be left over.
TEST_F(AudioAnalysisCommands, CancelClearAndANewerRequestStopARunAtOnce) {
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    bool newer_answers;         // the stopping call is itself an analysis that answers
    bool stored_first = false;  // that analysis is answered from memory
  } cases[] = {
      {"cancel", "cancel_audio_analysis", clicks_arg(), false},
      {"clear", "clear_audio_analyses", "{}", false},
      {"newer category", "analyze_audio", clicks_arg(R"(,"musicCategory":"pop")"), true},
      {"stored newer category", "analyze_audio", clicks_arg(R"(,"musicCategory":"pop")"), true, true},
  };
  for (const auto& c : cases) {
    // Each pass ends with a finished analysis of the same file. Without this clear, the next pass
    // would be answered from memory and there would be no run to stop.
    call("clear_audio_analyses", "{}");
    // Done before the marker is written, so this analysis runs at full speed and doesn't use up
    // the slow start meant for the run under test.
    if (c.stored_first) ASSERT_EQ(call(c.command, c.args).kind, Answer::Kind::Json);
    // Leftover progress events would let the wait below return before the new run had started.
    h->app.take_events();
    std::ofstream(dir / "slow").put('1');
    auto running = std::async(std::launch::async, [&] { return call("analyze_audio", clicks_arg()); });
    ASSERT_TRUE(h->app.wait_for_event("quorvane:audio-analysis-progress", std::chrono::seconds(10))) << c.name;

    // Another text for the same file stops nothing.
    EXPECT_EQ(call("cancel_audio_analysis", R"({"path":"clicks.wav"})").text, "null");
    // Read in real time, the three-second track can't be finished yet, so a run that is still
    // pending here shows that the cancel for a different path text had no effect.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << c.name;

    // The clock starts before the stopping thread is launched, so its start-up counts towards the
    // 200 ms. That is still well short of what is left of the slow read.
    auto asked = std::chrono::steady_clock::now();
    auto stopper = std::async(std::launch::async, [&] { return call(c.command, c.args); });
    Answer first = running.get();
    auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(first.kind, Answer::Kind::Error) << c.name;
    EXPECT_EQ(first.text, "audio analysis cancelled") << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(200)) << c.name;
    Answer second = stopper.get();
    // A cancel or a clear also answers JSON, so this check holds for all four rows.
    EXPECT_EQ(second.kind, Answer::Kind::Json) << c.name << ": " << second.text;
    if (c.newer_answers) {
      EXPECT_EQ(*json::parse(second.text)->find("requestedMusicCategory")->as_string(), "pop");
    }
    // Checked once both calls have returned, by which time no decoder may be left running or
    // unreaped.
    EXPECT_EQ(live_ffmpeg_children(), 0) << c.name;

    // The stopped run stored nothing: asking again decodes.
    int before = starts();
    // The wrapper removed the marker when the stopped run began, so this decode goes at full
    // speed.
    ASSERT_EQ(call("analyze_audio", clicks_arg()).kind, Answer::Kind::Json) << c.name;
    EXPECT_EQ(starts(), before + 2) << c.name;
  }
  fs::remove(dir / "slow");
}

TEST_F(AudioAnalysisCommands, TinyAndSilentFilesGiveEmptySeriesAndNoTempo) {
  struct Case {
    const char* file;
    std::uint64_t frames;
  } cases[] = {{"blip.wav", 0}, {"hush.wav", (66150 - 2048) / 512 + 1}};
  // The expected frames come from the lengths: 882 samples hold no whole window, so 0, and 1.5 s
  // is 66150 samples, giving 64102 / 512 = 125 plus 1, or 126. The maxima must be plain zeros,
  // even for a series with no entries.
  for (const auto& c : cases) {
    Answer a = call("analyze_audio", R"({"path":")" + (dir / c.file).string() + "\"}");
    ASSERT_EQ(a.kind, Answer::Kind::Json) << c.file << ": " << a.text;
    auto v = *json::parse(a.text);
    EXPECT_EQ(*v.find("frameCount")->as_u64(), c.frames) << c.file;
    EXPECT_EQ(v.find("rms")->as_array()->size(), c.frames);
    for (const auto& x : *v.find("rms")->as_array()) EXPECT_EQ(*x.as_f64(), 0.0) << c.file;
    EXPECT_EQ(*v.find("rmsMax")->as_f64(), 0.0) << c.file;
    EXPECT_EQ(*v.find("spectralFluxMax")->as_f64(), 0.0) << c.file;
    EXPECT_TRUE(v.find("onsets")->as_array()->empty()) << c.file;
    EXPECT_TRUE(v.find("beats")->as_array()->empty()) << c.file;
    EXPECT_TRUE(v.find("tempo")->is_null()) << c.file;
    EXPECT_EQ(*v.find("beatGridDiagnostics")->find("windowCount")->as_u64(), 0u) << c.file;
  }
}

TEST_F(AudioAnalysisCommands, RefusalsSayWhatWasWrong) {
  // The missing file lies in the granted folder, so it passes the access check and gets its own
  // message; /etc/hostname lies outside and is denied.
  struct Case {
    std::string args;
    std::string expect;  // the error's beginning
  } cases[] = {
      {R"({"path":"/etc/hostname"})", "FILE_ACCESS_DENIED"},
      {R"({"path":")" + (dir / "missing.wav").string() + "\"}",
       "audio file not found: " + (dir / "missing.wav").string()},
      {clicks_arg(R"(,"musicCategory":"polka")"), "invalid args `musicCategory` for command `analyze_audio`"},
      {R"({"path":")" + (dir / "silent.mp4").string() + "\"}", "no audio stream in "},
      {"{}", "invalid args `path` for command `analyze_audio`"},
  };
  for (const auto& c : cases) {
    Answer a = call("analyze_audio", c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << c.args;
    EXPECT_EQ(a.text.substr(0, c.expect.size()), c.expect) << c.args << "\n" << a.text;
  }
  // A cancel must name its file; without a path it is refused rather than taken to mean every run.
  EXPECT_EQ(call("cancel_audio_analysis", "{}").kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace qv
