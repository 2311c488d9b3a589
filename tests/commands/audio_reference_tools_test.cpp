// The offline analysis and the waveforms against sox and aubio on sounds made here: levels and
// extremes against `sox stat`, a tone's band, and a drum pattern's onsets at known times with
// aubio's onsets on the same file beside them; click tracks' beats and tempo beside aubio's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../app/support.hpp"
#include "../logging/scoped_env.hpp"
#include "ffmpeg_run.hpp"
#include "json/text.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

std::string reference_tool_output(std::vector<std::string> args) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = run_process(args, options);
  EXPECT_TRUE(r.ok() && r->success()) << args[0] << ": " << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out + r->err : "";
}

// `sox FILE -n stat`: its lines "Maximum amplitude:     0.499969" and so on.
std::map<std::string, double> sox_stat(const fs::path& file) {
  std::istringstream lines(reference_tool_output({"sox", file.string(), "-n", "stat"}));
  std::map<std::string, double> out;
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(std::unique(key.begin(), key.end(), [](char a, char b) { return a == ' ' && b == ' '; }), key.end());
    while (!key.empty() && key.back() == ' ') key.pop_back();
    try {
      out[key] = std::stod(line.substr(colon + 1));
    } catch (const std::exception&) {
    }
  }
  return out;
}

// The share of `expected` times that have a distinct found time within `tolerance`, as the F
// measure of precision and recall.
double onset_f_measure(const std::vector<double>& expected, std::vector<double> found, double tolerance) {
  std::size_t hits = 0;
  for (double e : expected) {
    auto best = std::min_element(found.begin(), found.end(), [&](double a, double b) { return std::fabs(a - e) < std::fabs(b - e); });
    if (best != found.end() && std::fabs(*best - e) <= tolerance) {
      ++hits;
      found.erase(best);
    }
  }
  const double recall = expected.empty() ? 1 : double(hits) / double(expected.size());
  const double precision = hits + found.size() == 0 ? 1 : double(hits) / double(hits + found.size());
  return precision + recall == 0 ? 0 : 2 * precision * recall / (precision + recall);
}

std::vector<double> onset_times(const json::Value& list) {
  std::vector<double> out;
  for (const json::Value& o : *list.as_array()) out.push_back(*o.find("time")->as_f64());
  return out;
}

// The largest difference between our 16-bit file and what sox makes of `inputs` through
// `effects` without dither; a different length counts as the whole range.
int worst_sample_difference(const std::string& ours, std::vector<std::string> inputs, const std::vector<std::string>& effects) {
  std::vector<std::string> args = {"sox", "-D"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  for (const char* a : {"-t", "raw", "-e", "signed-integer", "-b", "16", "-"}) args.push_back(a);
  args.insert(args.end(), effects.begin(), effects.end());
  const std::string theirs = reference_tool_output(args);
  const std::string mine = reference_tool_output({"sox", ours, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"});
  if (mine.size() != theirs.size()) {
    ADD_FAILURE() << mine.size() << " bytes against sox's " << theirs.size();
    return 65535;
  }
  int worst = 0;
  for (std::size_t i = 0; i + 1 < theirs.size(); i += 2) {
    std::int16_t x, y;
    std::memcpy(&x, mine.data() + i, 2);
    std::memcpy(&y, theirs.data() + i, 2);
    worst = std::max(worst, std::abs(int(x) - int(y)));
  }
  return worst;
}

class AudioAgainstReferenceTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-audio-reference-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* channels : {"1", "2"})
      reference_tool_output({"sox", "-n", "-r", "44100", "-c", channels, "-b", "16", (dir / ("tone" + std::string(channels) + ".wav")).string(),
                             "synth", "2", "sine", "1000", "vol", "0.5"});
    reference_tool_output({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "low.wav").string(), "synth", "1.5", "sine",
                           "440", "vol", "0.3"});
    // Kicks (a falling 55 Hz thump, faded out before it is cut) on the whole seconds from 0.25 s,
    // closed hi-hats (short noise) half a second later. A tone in mono and in stereo: ffmpeg's own
    // channel conversions, which the analysis (to mono) and the prepared copies (to stereo) are,
    // keep the power, so each is compared on the file whose channels it keeps.
    testing::ffmpeg({"-f", "lavfi", "-i",
                     "aevalsrc='if(lt(mod(t-0.25,1),0.45)*gte(t,0.25),0.9*sin(2*PI*55*mod(t-0.25,1))*exp(-mod(t-0.25,1)/0.08),0)"
                     "+if(lt(mod(t-0.75,1),0.05)*gte(t,0.75),0.35*(random(0)*2-1)*exp(-mod(t-0.75,1)/0.012),0)':s=44100:d=4",
                     "-c:a", "pcm_s16le", (dir / "drums.wav").string()});
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  void SetUp() override {
    h = std::make_unique<Harness>();
    h->grant(dir, true);
  }
  json::Value ok(const char* command, const fs::path& file) {
    auto a = h->call(command, R"({"path":")" + file.string() + "\"}");
    EXPECT_EQ(a->kind, Answer::Kind::Json) << command << ": " << a->text;
    auto v = json::parse(a->kind == Answer::Kind::Json ? a->text : "null");
    return v.ok() ? *v : json::Value();
  }

  static inline fs::path dir;
  testing::ScopedEnv env{{"XDG_CACHE_HOME", (dir / "cache").string()}};
  std::unique_ptr<Harness> h;
};

TEST_F(AudioAgainstReferenceTools, AToneReadsSoxsLevelsAndExtremesAndPeaksInItsBands) {
  const auto stat = sox_stat(dir / "tone1.wav");
  ASSERT_TRUE(stat.count("RMS amplitude"));
  const json::Value a = ok("analyze_audio", dir / "tone1.wav");
  // A steady tone: every frame's RMS is the file's.
  EXPECT_NEAR(*a.find("rmsMax")->as_f64(), stat.at("RMS amplitude"), 0.01 * stat.at("RMS amplitude"));
  for (const char* series : {"bandMaxes", "detailedBandMaxes"}) {
    const auto& maxes = *a.find(series)->as_array();
    const auto& edges = *a.find(std::string(series) == "bandMaxes" ? "bandEdgesHz" : "detailedBandEdgesHz")->as_array();
    ASSERT_EQ(edges.size(), maxes.size() + 1) << series;
    const auto loudest = std::max_element(maxes.begin(), maxes.end(), [](const json::Value& x, const json::Value& y) {
                           return *x.as_f64() < *y.as_f64();
                         }) - maxes.begin();
    EXPECT_LE(*edges[loudest].as_f64(), 1000.0) << series;
    EXPECT_GT(*edges[loudest + 1].as_f64(), 1000.0) << series;
  }
  const auto stereo = sox_stat(dir / "tone2.wav");
  ASSERT_TRUE(stereo.count("Maximum amplitude") && stereo.count("Minimum amplitude"));
  const json::Value w = ok("get_audio_waveform", dir / "tone2.wav");
  double lo = 1, hi = -1;
  for (const json::Value& p : *w.find("peaks")->as_array()) lo = std::min(lo, *p.as_f64()), hi = std::max(hi, *p.as_f64());
  EXPECT_NEAR(hi, stereo.at("Maximum amplitude"), 1.0 / 32768);
  EXPECT_NEAR(lo, stereo.at("Minimum amplitude"), 1.0 / 32768);
}

TEST_F(AudioAgainstReferenceTools, DrumOnsetsLandOnTheirHitsAsAubioFindsThem) {
  const std::vector<double> kicks = {0.25, 1.25, 2.25, 3.25}, hats = {0.75, 1.75, 2.75, 3.75};
  std::vector<double> hits = kicks;
  hits.insert(hits.end(), hats.begin(), hats.end());
  std::sort(hits.begin(), hits.end());
  const json::Value a = ok("analyze_audio", dir / "drums.wav");
  const double ours = onset_f_measure(hits, onset_times(*a.find("onsets")), 0.025);
  EXPECT_GE(ours, 0.95);
  // Every kick is in the kick list and no hi-hat is.
  const auto kick_list = onset_times(*a.find("drumHits")->find("kick"));
  for (double k : kicks)
    EXPECT_TRUE(std::any_of(kick_list.begin(), kick_list.end(), [&](double t) { return std::fabs(t - k) <= 0.025; })) << k;
  for (double hh : hats)
    EXPECT_FALSE(std::any_of(kick_list.begin(), kick_list.end(), [&](double t) { return std::fabs(t - hh) <= 0.025; })) << hh;
  // aubio on the same file, to the same tolerance: ours does no worse.
  std::vector<double> aubio;
  std::istringstream lines(reference_tool_output({"aubio", "onset", "-i", (dir / "drums.wav").string()}));
  for (double t; lines >> t;) aubio.push_back(t);
  const double theirs = onset_f_measure(hits, aubio, 0.025);
  EXPECT_GE(ours, theirs) << "aubio onset F " << theirs;
}

// Click tracks made by sox, their first click at 0.25 s: every click has a beat within 20 ms and
// no beat is anything else; the tempo reads within 0.1 BPM where the period is a whole number of
// the beat model's 20 ms frames, within 0.5 BPM otherwise; each of aubio's beats on the same
// file is one of ours within 50 ms.
TEST_F(AudioAgainstReferenceTools, ClickTracksReadTheirTempoAndBeatsAsAubioHearsThem) {
  constexpr double kFirst = 0.25, kSpan = 12.0;
  for (double bpm : {120.0, 150.0, 100.0, 75.0, 128.0, 90.0}) {
    SCOPED_TRACE(bpm);
    const double period = 60.0 / bpm;
    const int clicks = static_cast<int>(kSpan / period);
    const fs::path file = dir / ("clicks" + std::to_string(static_cast<int>(bpm)) + ".wav");
    reference_tool_output({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file.string(), "synth", "0.004", "sine", "1500",
                           "vol", "0.8", "pad", "0", std::to_string(period - 0.004), "repeat", std::to_string(clicks - 1), "pad",
                           std::to_string(kFirst), "1"});
    std::vector<double> expected;
    for (int i = 0; i < clicks; ++i) expected.push_back(kFirst + i * period);
    const json::Value a = ok("analyze_audio", file);
    const auto beats = onset_times(*a.find("beats"));
    const auto within = [](const std::vector<double>& times, double t, double tolerance) {
      return std::any_of(times.begin(), times.end(), [&](double u) { return std::fabs(t - u) <= tolerance; });
    };
    const auto found = std::count_if(expected.begin(), expected.end(), [&](double c) { return within(beats, c, 0.020); });
    EXPECT_GE(double(found), 0.95 * clicks) << found << " of " << clicks;
    for (double t : beats) EXPECT_TRUE(within(expected, t, 0.020)) << "a beat at " << t << " is no click";
    const json::Value* tempo = a.find("tempo");
    ASSERT_TRUE(tempo && tempo->find("bpm"));
    const bool whole_frames = std::fabs(period * 50 - std::round(period * 50)) < 1e-9;
    EXPECT_NEAR(*tempo->find("bpm")->as_f64(), bpm, whole_frames ? 0.1 : 0.5);

    std::vector<double> aubio;
    std::istringstream lines(reference_tool_output({"aubio", "beat", "-i", file.string()}));
    for (double t; lines >> t;) aubio.push_back(t);
    // aubio's tracker loses bare clicks for seconds at a time, so a beat of its is checked
    // against ours, not the other way round.
    ASSERT_FALSE(aubio.empty());
    const auto agreed = std::count_if(aubio.begin(), aubio.end(), [&](double t) { return within(beats, t, 0.050); });
    EXPECT_GE(double(agreed), 0.95 * double(aubio.size())) << agreed << " of aubio's " << aubio.size();
  }
}

// Two inputs at full gain: the mix is `sox -m` of them without its 1/n scaling or dither.
TEST_F(AudioAgainstReferenceTools, AMixOfTwoInputsIsSoxsMix) {
  auto mix = h->call("prepare_audio_mix", R"({"inputs":[{"path":")" + (dir / "tone2.wav").string() +
                                              R"(","offsetSec":0,"id":"a","gain":1,"muted":false},{"path":")" +
                                              (dir / "low.wav").string() + R"(","offsetSec":0,"id":"b","gain":1,"muted":false}]})");
  ASSERT_EQ(mix->kind, Answer::Kind::Json) << mix->text;
  EXPECT_LE(worst_sample_difference(*json::parse(mix->text)->find("path")->as_string(),
                                    {"-m", "-v", "1", (dir / "tone2.wav").string(), "-v", "1", (dir / "low.wav").string()}, {}),
            1);
}

// One input cut to 0.5–1.5 s with quarter-second fades: sox's trim, linear fades and the same
// half second of silence before it.
TEST_F(AudioAgainstReferenceTools, AClipAndItsFadesAreSoxsTrimAndFades) {
  auto mix = h->call("prepare_audio_mix", R"({"inputs":[{"path":")" + (dir / "tone2.wav").string() +
                                              R"(","offsetSec":0,"id":"a","gain":1,"muted":false,"clipStartSec":0.5,)"
                                              R"("clipEndSec":1.5,"fadeInSec":0.25,"fadeOutSec":0.25}]})");
  ASSERT_EQ(mix->kind, Answer::Kind::Json) << mix->text;
  EXPECT_LE(worst_sample_difference(*json::parse(mix->text)->find("path")->as_string(), {(dir / "tone2.wav").string()},
                                    {"trim", "0.5", "1", "fade", "t", "0.25", "1", "0.25", "pad", "0.5", "0"}),
            1);
}

}  // namespace
}  // namespace qv
