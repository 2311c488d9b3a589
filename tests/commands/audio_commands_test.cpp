// The audio file commands through the dispatcher: waveforms and prepared copies against
// ffmpeg's own conversion, one decode shared by concurrent requests, mixes, and the leases of
// the timeline's authored playback sources.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// A file that can't be opened reads as an empty string, so the count of ffmpeg starts is 0 before
// the wrapper has written its log.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<std::int16_t> wav_samples(const std::string& path) {
  // Walks the chunks instead of assuming a fixed 44-byte header, as other chunks may stand before
  // the data. The first 12 bytes are the RIFF tag, the size and the WAVE tag. Copying the bytes
  // directly relies on a little-endian host.
  std::string b = read_all(path);
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t size;
    std::memcpy(&size, b.data() + at + 4, 4);
    if (b.compare(at, 4, "data") == 0) {
      // The claimed size is capped at the bytes that are there, so a header that overstates its
      // data can't cause a read past the end.
      std::vector<std::int16_t> s(std::min<std::size_t>(size, b.size() - at - 8) / 2);
      std::memcpy(s.data(), b.data() + at + 8, s.size() * 2);
      return s;
    }
    // Chunks are padded to an even length that their size field doesn't include: a chunk of 5
    // bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return {};
}

// ffmpeg's own conversion of a file to the prepared format, as bare samples.
std::vector<std::int16_t> ffmpeg_samples(const fs::path& source, const fs::path& out) {
  // Stereo, 44100 Hz, signed 16-bit, without a header. These settings have to stay equal to the
  // prepared format, since tests compare the result sample for sample.
  ffmpeg({"-i", source.string(), "-vn", "-map", "a:0", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le", "-f", "s16le",
          out.string()});
  std::string b = read_all(out);
  std::vector<std::int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

json::Value audio_commands_parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A cache folder of its own and an ffmpeg on PATH that counts its starts.
class AudioCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-audio-commands-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    // The source differs from the prepared format in rate, 48000 against 44100, so the conversion
    // has real work to do. Its two channels carry different tones, which would expose a swap or a
    // mixdown.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-f", "lavfi", "-i",
            "sine=frequency=660:sample_rate=48000", "-filter_complex", "[0][1]amerge=inputs=2", "-t", "1",
            (dir / "tone.flac").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "0.5", (dir / "short.wav").string()});
    std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/sh\necho run >> " << (dir / "starts").string()
                                          << "\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    // ffprobe as it is, unless a test writes the duration it should report instead.
    std::string claim = (dir / "claimed_duration").string();
    // With no claim file the script simply becomes the real ffprobe. With one, it runs the real
    // ffprobe and replaces the duration on each line of output by the file's content. The claim is
    // read at every run, so a test changes the reported length by rewriting that file.
    std::ofstream(dir / "bin" / "ffprobe") << "#!/bin/sh\n[ -f " << claim << R"( ] || exec /usr/bin/ffprobe "$@"
/usr/bin/ffprobe "$@" | sed "s/\"duration\": \"[^\"]*\"/\"duration\": \"$(cat )" << claim << R"()\"/"
)";
    fs::permissions(dir / "bin" / "ffprobe", fs::perms::owner_all);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    // Prepared copies live on disk and would outlast the Harness. Removing them makes each test
    // start with nothing decoded, which the counts of ffmpeg starts rely on.
    fs::remove_all(dir / "cache");
    h = std::make_unique<Harness>();
    h->grant(dir, true);
  }
  static int ffmpeg_starts() {
    std::string s = read_all(dir / "starts");
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  std::optional<Answer> call(const char* command, const std::string& args) { return h->call(command, args); }
  // Runs a command that should succeed and returns its parsed answer; error below is its
  // counterpart and returns the message.
  json::Value ok(const char* command, const std::string& args) {
    auto a = call(command, args);
    EXPECT_EQ(a->kind, Answer::Kind::Json) << command << ": " << a->text;
    return audio_commands_parse(a->text);
  }
  std::string error(const char* command, const std::string& args) {
    auto a = call(command, args);
    EXPECT_EQ(a->kind, Answer::Kind::Error) << a->text;
    return a->text;
  }
  static std::string path_arg(const fs::path& p) { return R"({"path":")" + p.string() + "\"}"; }

  static inline fs::path dir;
  // Set up for each test before SetUp creates the Harness, so the commands find the wrappers first
  // on the PATH and keep their copies under the suite's own folder.
  testing::ScopedEnv env{{"XDG_CACHE_HOME", (dir / "cache").string()},
                         {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")}};
  std::unique_ptr<Harness> h;
};

TEST_F(AudioCommands, WaveformsAndCopiesMatchFfmpegsOwnConversion) {
  auto reference = ffmpeg_samples(dir / "tone.flac", dir / "tone.raw");
  ASSERT_EQ(reference.size(), 2u * 44100);
  // Counted after the reference conversion, so that run can't be mistaken for a decode made by a
  // command.
  int before = ffmpeg_starts();

  auto w = ok("get_audio_waveform", path_arg(dir / "tone.flac"));
  EXPECT_EQ(*w.find("durationSecs")->as_f64(), 1.0);
  EXPECT_EQ(*w.find("rateHz")->as_f64(), 100.0);
  const auto& peaks = *w.find("peaks")->as_array();
  // 100 buckets a second, each with a minimum and a maximum.
  ASSERT_EQ(peaks.size(), 200u);
  for (std::size_t b = 0; b < 100; ++b) {
    // A bucket is 441 frames, 44100 / 100, and so 882 interleaved samples. The extremes are
    // therefore taken over both channels together.
    auto lo = *std::min_element(reference.begin() + 882 * b, reference.begin() + 882 * (b + 1));
    auto hi = *std::max_element(reference.begin() + 882 * b, reference.begin() + 882 * (b + 1));
    // Dividing by 32768 maps the lowest sample to exactly -1 and the highest to just under 1. The
    // comparison is exact once the JSON number is narrowed to float.
    ASSERT_EQ(static_cast<float>(*peaks[2 * b].as_f64()), lo / 32768.0f) << b;
    ASSERT_EQ(static_cast<float>(*peaks[2 * b + 1].as_f64()), hi / 32768.0f) << b;
  }
  EXPECT_EQ(ffmpeg_starts(), before + 1);

  // The raw playback source is that copy, sample for sample, and asking again decodes nothing.
  auto raw = ok("prepare_timeline_audio_playback_source", path_arg(dir / "tone.flac"));
  // A raw source has no lease; leases belong to sources made with an envelope.
  EXPECT_TRUE(raw.find("leaseId")->is_null());
  std::string copy = *raw.find("path")->as_string();
  EXPECT_EQ(wav_samples(copy), reference);
  EXPECT_EQ(ffmpeg_starts(), before + 1);
  EXPECT_EQ(fs::path(copy).parent_path(), dir / "cache" / "software.trovanel.quorvane" / "timeline-audio");
}

TEST_F(AudioCommands, ConcurrentRequestsForOneSourceStartOneFfmpeg) {
  int before = ffmpeg_starts();
  auto ask = [&] { return call("prepare_timeline_audio_playback_source", path_arg(dir / "tone.flac")); };
  // The async policy gives each request its own thread. If one comes late it finds the finished
  // copy instead of joining the decode, and the expected count of one start holds either way.
  auto first = std::async(std::launch::async, ask);
  auto second = std::async(std::launch::async, ask);
  auto a = first.get(), b = second.get();
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  EXPECT_EQ(a->text, b->text);
  EXPECT_EQ(ffmpeg_starts(), before + 1);
  // Nothing temporary stays behind.
  for (const auto& e : fs::directory_iterator(dir / "cache" / "software.trovanel.quorvane" / "timeline-audio"))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(AudioCommands, RefusalsSayWhatWasWrong) {
  std::string tone = (dir / "tone.flac").string();
  std::string env = R"({"clipStartSec":0,"clipEndSec":null,"fadeStartSec":0,"fadeEndSec":null,"fadeInSec":0,"fadeOutSec":0})";
  // Several rows use the lease x:1, which was not reserved. Those with a bad envelope still get
  // the envelope's error, so the envelope is judged before the lease, and the row with a valid
  // envelope gets as far as the retired lease. An offset of 5 s starts beyond the end of a
  // half-second file, leaving nothing to play.
  struct Case {
    const char* command;
    std::string args;
    std::string expect;  // the error's beginning
  } cases[] = {
      {"get_audio_waveform", R"({"path":"/etc/hostname"})", "FILE_ACCESS_DENIED"},
      {"get_audio_waveform", path_arg(dir / "missing.wav"), "audio file not found: " + (dir / "missing.wav").string()},
      {"prepare_timeline_audio_playback_source", R"({"path":")" + tone + R"(","leaseId":""})",
       "Raw audio preparation must not reserve an authored lease"},
      {"prepare_timeline_audio_playback_source", R"({"path":")" + tone + R"(","envelope":)" + env + "}",
       "Authored audio preparation requires its exact lease"},
      {"prepare_timeline_audio_playback_source",
       R"({"path":")" + tone + R"(","leaseId":"x:1","envelope":{"clipStartSec":2,"clipEndSec":1,"fadeStartSec":0,"fadeEndSec":null,"fadeInSec":0,"fadeOutSec":0}})",
       "Invalid authored audio envelope"},
      {"prepare_timeline_audio_playback_source",
       R"({"path":")" + tone + R"(","leaseId":"x:1","envelope":{"clipStartSec":0,"clipEndSec":null,"fadeStartSec":0,"fadeInSec":14400.5,"fadeOutSec":0,"fadeEndSec":null}})",
       "Invalid authored audio envelope"},
      {"prepare_timeline_audio_playback_source",
       R"({"path":")" + tone + R"(","leaseId":"x:1","envelope":{"clipStartSec":0,"clipEndSec":null,"fadeStartSec":0,"fadeInSec":0,"fadeOutSec":0}})",
       "invalid args `envelope` for command `prepare_timeline_audio_playback_source`: missing field `fadeEndSec`"},
      {"prepare_timeline_audio_playback_source",
       R"({"path":")" + tone + R"(","leaseId":"x:1","envelope":{"clipStartSec":0,"clipEndSec":null,"fadeStartSec":0,"fadeEndSec":null,"fadeInSec":0,"fadeOutSec":0,"gain":1}})",
       "invalid args `envelope`"},
      {"prepare_timeline_audio_playback_source", R"({"path":")" + tone + R"(","leaseId":"x:1","envelope":)" + env + "}",
       "Audio source preparation lease retired"},
      {"prepare_audio_mix", R"({"inputs":[]})", "No file inputs to mix"},
      {"prepare_audio_mix", R"({"inputs":[{"path":")" + (dir / "short.wav").string() + R"(","offsetSec":5,"id":"a","gain":1,"muted":false}]})",
       "Audio inputs have no playable samples"},
      {"prepare_audio_mix", R"({"inputs":[{"path":")" + tone + R"(","offsetSec":0,"id":"a","gain":2,"muted":false}]})",
       "Invalid audio mix input"},
  };
  for (const auto& c : cases) {
    std::string got = error(c.command, c.args);
    EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.command << " " << c.args << "\n" << got;
  }
}

TEST_F(AudioCommands, MixesAddTheirInputsAndAreKeptByTheirSettings) {
  auto tone = ffmpeg_samples(dir / "tone.flac", dir / "tone.raw");
  auto beep = ffmpeg_samples(dir / "short.wav", dir / "short.raw");
  // A positive offset skips into a file and a negative one delays it: -0.25 makes the second input
  // begin a quarter of a second into the mix, at frame 11025.
  std::string inputs = R"({"inputs":[{"path":")" + (dir / "tone.flac").string() +
                       R"(","offsetSec":0,"id":"a","gain":0.5,"muted":false},{"path":")" + (dir / "short.wav").string() +
                       R"(","offsetSec":-0.25,"id":"b","gain":0.75,"muted":false}]})";
  auto mix = ok("prepare_audio_mix", inputs);
  EXPECT_TRUE(mix.find("leaseId")->is_null());
  auto got = wav_samples(*mix.find("path")->as_string());
  ASSERT_EQ(got.size(), tone.size());  // the tone is the longer, a second
  int worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::size_t frame = i / 2;
    double want = tone[i] * 0.5;
    // The sample index moves back by two for each delayed frame, since left and right are
    // interleaved. The beep adds to frames 11025 to 33074 and the tone is alone elsewhere.
    if (frame >= 11025 && frame - 11025 < beep.size() / 2) want += beep[i - 2 * 11025] * 0.75;
    // The sum is limited to the 16-bit range before rounding, as a mix must saturate rather than
    // wrap around.
    worst = std::max(worst, std::abs(got[i] - static_cast<int>(std::lround(std::clamp(want, -32768.0, 32767.0)))));
  }
  // One step of difference is allowed for rounding.
  EXPECT_LE(worst, 1);
  int before = ffmpeg_starts();
  // The same request again gives the same file without starting ffmpeg.
  EXPECT_EQ(*ok("prepare_audio_mix", inputs).find("path")->as_string(), *mix.find("path")->as_string());
  EXPECT_EQ(ffmpeg_starts(), before);
  // Every setting of every input is part of the name.
  std::string other = inputs;
  // Only the id of the second input changes, which doesn't alter the sound, and still the mix gets
  // another path. Both spellings are 8 characters long.
  other.replace(other.find(R"("id":"b")"), 8, R"("id":"c")");
  EXPECT_NE(*ok("prepare_audio_mix", other).find("path")->as_string(), *mix.find("path")->as_string());
}

// The user chose only the inputs; the mix made of them is read next (analysis, waveform).
TEST_F(AudioCommands, AMixOfChosenFilesCanBeReadBack) {
  // Replaces the Harness from SetUp, whose grant of the whole folder would hide what this test is
  // about.
  h = std::make_unique<Harness>();
  h->grant(dir / "short.wav");
  auto mix = ok("prepare_audio_mix", R"({"inputs":[{"path":")" + (dir / "short.wav").string() +
                                         R"(","offsetSec":0,"id":"a","gain":1,"muted":false}]})");
  // The test grants nothing for the mix's path, so this read works only if preparing the mix made
  // its result readable.
  auto waveform = ok("get_audio_waveform", path_arg(*mix.find("path")->as_string()));
  EXPECT_NEAR(*waveform.find("durationSecs")->as_f64(), 0.5, 0.01);
  // The neighbouring file was not chosen and stays denied: reading the mix back must not open up
  // the folder of its inputs.
  EXPECT_EQ(error("get_audio_waveform", path_arg(dir / "tone.flac")).substr(0, 18), "FILE_ACCESS_DENIED");
}

TEST_F(AudioCommands, LeasesHoldAuthoredSourcesUntilReleased) {
  auto reserve = [&] { return *ok("reserve_timeline_audio_playback_source_lease", "{}").as_string(); };
  auto release = [&](const std::string& id) {
    return *ok("release_timeline_audio_playback_source", R"({"leaseId":")" + id + "\"}").as_bool();
  };
  std::string first = reserve();
  // An id is an instance part and a counter starting at 1, joined by a colon.
  ASSERT_EQ(first.substr(first.size() - 2), ":1");
  std::string instance = first.substr(0, first.size() - 2);
  // Together with the first this makes 24 active leases, the limit, so the next reservation is
  // refused.
  for (int i = 2; i <= 24; ++i) reserve();
  EXPECT_EQ(error("reserve_timeline_audio_playback_source_lease", "{}"), "Too many active audio playback preparations");
  EXPECT_TRUE(release(first));
  // The release freed a slot but not its number: the counter goes on to 25, so an old id can't
  // come to mean a new lease.
  EXPECT_EQ(reserve(), instance + ":25");
  // A release takes just the spelling that was handed out. A sign, a leading zero, zero itself, a
  // number not issued yet (26) and another instance's id are all turned down.
  for (const std::string& bad : {instance + ":+2", instance + ":0", instance + ":26", instance + ":02", std::string("other:2")})
    EXPECT_FALSE(release(bad)) << bad;
  EXPECT_TRUE(release(first));  // well-formed, already gone

  // An authored source: the clip window of the normalized copy, silent outside it.
  for (int i = 2; i <= 6; ++i) release(instance + ":" + std::to_string(i));
  // The clip runs from 0.25 to 0.75 s with both fades at zero length, so samples inside the window
  // must come through unchanged.
  std::string env = R"({"clipStartSec":0.25,"clipEndSec":0.75,"fadeStartSec":0,"fadeEndSec":null,"fadeInSec":0,"fadeOutSec":0})";
  auto prepare = [&](const std::string& lease) {
    return call("prepare_timeline_audio_playback_source",
                R"({"path":")" + (dir / "tone.flac").string() + R"(","leaseId":")" + lease + R"(","envelope":)" + env + "}");
  };
  std::string a = reserve(), b = reserve();
  auto made = prepare(a);
  ASSERT_EQ(made->kind, Answer::Kind::Json) << made->text;
  auto v = audio_commands_parse(made->text);
  EXPECT_EQ(*v.find("leaseId")->as_string(), a);
  std::string authored = *v.find("path")->as_string();
  auto samples = wav_samples(authored);
  auto tone = ffmpeg_samples(dir / "tone.flac", dir / "tone.raw");
  // The authored copy keeps the full length of the source; the window silences the rest and cuts
  // nothing off.
  ASSERT_EQ(samples.size(), tone.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::size_t frame = i / 2;
    // At 44100 Hz, 0.25 s is frame 11025 and 0.75 s is frame 33075, with the end not included.
    ASSERT_EQ(samples[i], frame >= 11025 && frame < 33075 ? tone[i] : 0) << frame;
  }
  // A lease is bound by its first preparation; repeating the same request with it is an error, not
  // a second answer.
  EXPECT_EQ(prepare(a)->text, "Audio preparation lease is already bound");
  // The same envelope on the same source shares the file; it stays while a lease holds it.
  EXPECT_EQ(*audio_commands_parse(prepare(b)->text).find("path")->as_string(), authored);
  EXPECT_TRUE(release(a));
  // Lease b still holds the shared file, so releasing a must not delete it.
  EXPECT_TRUE(fs::exists(authored));
}

// A 8 kHz 8-bit mono WAV holding `real_frames` of silence whose header claims `claimed_frames`.
void write_claiming_wav(const fs::path& p, std::uint32_t claimed_frames, std::uint32_t real_frames) {
  // Header numbers are written as the host stores them, which matches WAV on a little-endian
  // machine.
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // The format fields are PCM, one channel, 8000 Hz, 8000 bytes a second, 1 byte a frame and 8
  // bits, so frames and bytes are the same number. Unsigned 8-bit audio is silent at 0x80, not at
  // zero.
  std::ofstream(p, std::ios::binary) << "RIFF" << u32(36 + claimed_frames) << "WAVEfmt " << u32(16) << u16(1) << u16(1)
                                     << u32(8000) << u32(8000) << u16(1) << u16(8) << "data" << u32(claimed_frames)
                                     << std::string(real_frames, '\x80');
}

TEST_F(AudioCommands, TheFourHourLimitJudgesTheProbedLength) {
  // A header that claims five hours over a tenth of a second: the probe reads what is there.
  write_claiming_wav(dir / "claims.wav", 5 * 3600 * 8000, 800);
  auto w = ok("get_audio_waveform", path_arg(dir / "claims.wav"));
  // 800 frames at 8000 Hz last 0.1 s, which at 100 buckets a second gives 10 pairs, or 20 peaks.
  EXPECT_NEAR(*w.find("durationSecs")->as_f64(), 0.1, 0.001);
  EXPECT_EQ(w.find("peaks")->as_array()->size(), 20u);

  // The limit itself, where the probe reports a length the file does not hold.
  std::string mix = R"({"inputs":[{"path":")" + (dir / "claims.wav").string() +
                    R"(","offsetSec":0,"id":"a","gain":1,"muted":false}]})";
  // Exactly four hours, 14400 s, is still accepted and one millisecond more is refused.
  struct Case {
    const char* claimed;
    bool refused;
  } cases[] = {{"14400.000000", false}, {"14400.001000", true}, {"86400.000000", true}};
  for (const auto& c : cases) {
    std::ofstream(dir / "claimed_duration") << c.claimed;
    // The waveform of this file was already answered above, yet a refusal is expected now, so the
    // probed length must be judged on repeated requests as well.
    for (const char* command : {"get_audio_waveform", "prepare_audio_mix"}) {
      auto a = call(command, std::string(command) == "prepare_audio_mix" ? mix : path_arg(dir / "claims.wav"));
      if (c.refused)
        EXPECT_EQ(a->text, "Audio input exceeds four hours") << command << " " << c.claimed;
      else
        EXPECT_EQ(a->kind, Answer::Kind::Json) << command << " " << c.claimed << ": " << a->text;
    }
    // Removes the mix just made, so the next claimed length is not met with a finished file.
    fs::remove_all(dir / "cache" / "software.trovanel.quorvane" / "audio-mixes");
  }
  // Lets ffprobe report true lengths again for tests that run later in the suite.
  fs::remove(dir / "claimed_duration");
}

}  // namespace
}  // namespace qv
