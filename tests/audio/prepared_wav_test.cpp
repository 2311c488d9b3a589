// Prepared WAV files: reading their chunks, mixing inputs on a timeline, rendering and the
// container's limits, and the ffmpeg decode that makes them, bounded in length and in time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <thread>

#include "audio/file_mix.hpp"
#include "audio/normalized_audio.hpp"
#include "audio/timeline_playback.hpp"
#include "audio/waveform.hpp"
#include "audio/wav_render.hpp"
#include "utils/process.hpp"

namespace qv::audio {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process id with clock ticks, so test programs running side by side do
// not share files. Each test declares it first, so it is destroyed last, after the readers opened
// on its files.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("qv-wav-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01, as
// RIFF stores its numbers.
void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
}
void put16(std::string& b, std::uint16_t v) {
  b += static_cast<char>(v);
  b += static_cast<char>(v >> 8);
}

// The defaults describe a file the reader accepts, so a test case names only the field it changes.
struct WavSpec {
  std::uint32_t fmt_size = 16;
  std::uint32_t rate = 44100;
  std::uint16_t channels = 2;
  std::string before_data;             // chunks between fmt and data, written as they are
  std::optional<std::uint32_t> data_size;  // the header's claim; the frames' size otherwise
};

// A WAV whose frame i holds (i, -i) unless `frames` is given.
std::string wav(const WavSpec& s, const std::vector<std::int16_t>& samples) {
  std::string b = "RIFF";
  // The RIFF size stays 0 in every file built here, so the files that open show that the reader
  // does not depend on it.
  put32(b, 0);
  b += "WAVE";
  b += "fmt ";
  put32(b, s.fmt_size);
  std::string fmt;
  put16(fmt, 1);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  // Byte rate and frame size stay those of 16-bit stereo whatever `channels` says, so the mono
  // case differs from an accepted file in its channel count alone.
  put32(fmt, s.rate * 4);
  put16(fmt, 4);
  put16(fmt, 16);
  // A size of 14 cuts off the last field, bits per sample. A longer one is padded with non-zero
  // bytes, which would make a nonsense chunk header if the reader stopped after 16.
  fmt.resize(s.fmt_size, '\x07');  // a WAVEFORMATEX or EXTENSIBLE tail
  b += fmt;
  // RIFF chunks start on even offsets: an odd one is followed by a byte that its size does not
  // count.
  if (s.fmt_size & 1) b += '\0';
  b += s.before_data;
  b += "data";
  put32(b, s.data_size.value_or(static_cast<std::uint32_t>(samples.size() * 2)));
  for (auto v : samples) put16(b, static_cast<std::uint16_t>(v));
  return b;
}

// Each left sample is its own frame number and the right one its negative, so a test can tell
// which frame it got and whether the channels were swapped. Frame numbers must stay within 16
// bits, at most 32767.
std::vector<std::int16_t> ramp(int frames) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i) {
    s.push_back(static_cast<std::int16_t>(i));
    s.push_back(static_cast<std::int16_t>(-i));
  }
  return s;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the caller opens the path.
std::string write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// Gain is set to 1 so that mixed samples equal the source's values divided by 32768 and can be
// compared exactly.
FileInput input_of(const std::string& path) {
  FileInput in;
  in.path = path;
  in.mix.gain = 1;
  return in;
}

// The block starts at zero, so frames the input does not cover read as 0. A failed mix is reported
// without ending the test, and the block is still returned.
std::vector<float> mix_block(PreparedWavReader& r, std::uint64_t frames, double start) {
  std::vector<float> out(2 * frames, 0.0f);
  auto s = mix_file_input_into(r, out, start);
  EXPECT_TRUE(s.ok()) << s.error();
  return out;
}

TEST(PreparedWav, ChunksAreReadAsTheirHeadersSay) {
  TempDir dir;
  std::string list = "LIST";
  put32(list, 10);
  // The length is given because the text ends in zero bytes: without it the append would stop at
  // the first one and leave 8 bytes under a header that claims 10.
  list.append("INFOISFT\0\0", 10);
  std::string junk = "junk";
  // The size of 3 leaves out the padding byte added below. A reader that skipped only 3 bytes
  // would look for the LIST header one byte too early.
  put32(junk, 3);
  junk += "abc";
  junk += '\0';
  struct Case {
    const char* name;
    WavSpec spec;
    std::string expect_error;
    // Whole frames of four bytes: a data size of 10 gives 2, and the last two bytes belong to no
    // frame.
    std::uint64_t frames;
  } cases[] = {
      {"plain", {}, "", 8},
      // The rest of a longer fmt chunk is skipped, not read as the next chunk's header.
      {"fmt of 18 bytes", {.fmt_size = 18}, "", 8},
      {"fmt of 40 bytes", {.fmt_size = 40}, "", 8},
      {"short fmt", {.fmt_size = 14}, "Invalid WAV format", 0},
      {"48 kHz", {.rate = 48000}, "Prepared audio must be stereo PCM16 at 44100 Hz", 0},
      {"mono", {.channels = 1}, "Prepared audio must be stereo PCM16 at 44100 Hz", 0},
      {"odd chunk and INFO before data", {.before_data = junk + list}, "", 8},
      {"data size of 10", {.data_size = 10}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_prepared_wav(input_of(write(dir.path / "a.wav", wav(c.spec, ramp(8)))));
    if (!c.expect_error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.expect_error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_frames(), c.frames);
    auto block = mix_block(*r, c.frames, 0);
    // The last frame is the telling one, since its value is its number: 7 / 32768 for 8 frames, 1
    // / 32768 for the data size of 10.
    EXPECT_EQ(block[2 * (c.frames - 1)], static_cast<float>(c.frames - 1) / 32768);
    EXPECT_EQ(block[2 * (c.frames - 1) + 1], -static_cast<float>(c.frames - 1) / 32768);
  }
  auto not_riff = open_prepared_wav(input_of(write(dir.path / "b.wav", "RIFX0000WAVEfmt ")));
  ASSERT_FALSE(not_riff.ok());
  EXPECT_EQ(not_riff.error(), "Invalid prepared audio file");
  // Only INFO lists are kept, header and payload, for the rendered files' headers.
  auto with_info = open_prepared_wav(input_of(write(dir.path / "c.wav", wav({.before_data = junk + list}, ramp(2)))));
  ASSERT_TRUE(with_info.ok());
  EXPECT_EQ(std::string(with_info->extra_chunk_bytes().begin(), with_info->extra_chunk_bytes().end()), list);
  // A data chunk that claims more than the file holds fails when the missing frames are read.
  auto short_file = open_prepared_wav(input_of(write(dir.path / "d.wav", wav({.data_size = 400}, ramp(8)))));
  ASSERT_TRUE(short_file.ok());
  // 200 floats are 100 frames, just what the claimed 400 bytes would hold, while the file has only
  // 8 frames.
  std::vector<float> block(200, 0.0f);
  EXPECT_FALSE(mix_file_input_into(*short_file, block, 0).ok());
}

TEST(PreparedWav, InputsArePlacedCutAndFadedOnTheTimeline) {
  TempDir dir;
  std::vector<std::int16_t> constant(2 * 3 * 44100, 16384);  // three seconds at one half
  std::string path = write(dir.path / "half.wav", wav({}, constant));
  // Looks at the left channel only and returns -1 when the whole block is silent.
  auto first_sounding = [](const std::vector<float>& b) {
    for (std::size_t i = 0; i < b.size() / 2; ++i)
      if (b[2 * i] != 0) return static_cast<long>(i);
    return -1L;
  };
  {
    FileInput later = input_of(path);
    // A negative offset moves the input later: with -2 its first frame falls at 2 × 44100 = 88200
    // on the timeline.
    later.offset_sec = -2;
    auto r = open_wav_audio_input(later);
    ASSERT_TRUE(r.ok());
    auto b = mix_block(*r, 3 * 44100, 0);
    EXPECT_EQ(first_sounding(b), 88200);
    EXPECT_EQ(b[2 * 88200], 0.5f);
  }
  {
    FileInput clipped = input_of(write(dir.path / "ramp.wav", wav({}, ramp(30000))));
    clipped.clip_start_sec = 10000.0 / 44100;
    clipped.clip_end_sec = 20000.0 / 44100;
    auto r = open_wav_audio_input(clipped);
    ASSERT_TRUE(r.ok());
    auto got = r->read_frames(30000, 0);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->first, 10000u);
    EXPECT_EQ(got->count, 10000u);
    // Source frame 10000 lands on block frame 10000; nothing outside the window sounds.
    auto b = mix_block(*r, 30000, 0);
    EXPECT_EQ(b[2 * 9999], 0.0f);
    EXPECT_EQ(b[2 * 10000], 10000.0f / 32768);
    EXPECT_EQ(b[2 * 19999], 19999.0f / 32768);
    EXPECT_EQ(b[2 * 20000], 0.0f);
  }
  {
    FileInput faded = input_of(path);
    // With no clip end set the input plays from second 1 to its end at 3, so the fades cover 1 to
    // 1.5 and 2.5 to 3. A quarter second into a fade the factor is one half: 0.5 (sample) × 0.5
    // (gain) × 0.5 = 0.125.
    faded.clip_start_sec = 1;
    faded.fade_in_sec = 0.5;
    faded.fade_out_sec = 0.5;
    faded.mix.gain = 0.5;
    auto r = open_wav_audio_input(faded);
    ASSERT_TRUE(r.ok());
    auto b = mix_block(*r, 3 * 44100, 0);
    EXPECT_FLOAT_EQ(b[2 * (44100 + 11025)], 0.25f * 0.5f);  // a quarter second into the fade
    EXPECT_FLOAT_EQ(b[2 * 88200], 0.25f);                   // full level between the fades
    // One frame moves this fade by about 0.00001, so the tolerance allows a difference of a few
    // frames in where the end is counted.
    EXPECT_NEAR(b[2 * (3 * 44100 - 11025)], 0.125f, 1e-4);  // mirrored against the end
  }
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type. A muted input, a zero gain and a window that ends before it starts are no errors: they
  // open and yield no frames.
  for (auto silent : {+[](FileInput& in) { in.mix.muted = true; }, +[](FileInput& in) { in.mix.gain = 0; },
                      +[](FileInput& in) { in.clip_start_sec = 2, in.clip_end_sec = 1; }}) {
    FileInput in = input_of(path);
    silent(in);
    auto r = open_wav_audio_input(in);
    ASSERT_TRUE(r.ok());
    auto got = r->read_frames(4096, 0);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->count, 0u);
  }
  FileInput loud = input_of(path);
  loud.mix.gain = 1.5f;
  EXPECT_EQ(open_wav_audio_input(loud).error(), "Invalid audio mix input");
  std::vector<FileInput> nine(9, input_of(path));
  EXPECT_EQ(validate_audio_mix_inputs(nine).error(), "Too many audio inputs");
}

TEST(PreparedWav, RendersCarryTheSourceHeaderAndRefuseWhatRiffCannotHold) {
  EXPECT_EQ(pcm16_stereo_riff_sizes(4097, 0)->first, 16388u);
  // 2^30 frames of four bytes are 2^32 bytes, one more than a 32-bit size can state.
  EXPECT_EQ(pcm16_stereo_riff_sizes(1ull << 30, 0).error(), "Prepared audio exceeds RIFF capacity");
  EXPECT_EQ(pcm16_stereo_riff_sizes((1ull << 30) - 1, 4).error(), "Prepared audio exceeds RIFF capacity");
  // The RIFF size also counts 36 header bytes and the extra chunks: (2^30 - 11) × 4 + 4 + 36 =
  // 2^32 - 4 still fits, and one more frame would not.
  EXPECT_TRUE(pcm16_stereo_riff_sizes((1ull << 30) - 11, 4).ok());
  // Values are scaled by 32768, rounded with halves away from zero and clamped; NaN becomes
  // silence. Scaling by 32767 would leave the half-step cases just under one half, and they would
  // give 0.
  for (auto [x, want] : std::vector<std::pair<float, int>>{{1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {1.5f, 32767},
                                                           {std::nanf(""), 0}, {0.5f / 32768, 1}, {-0.5f / 32768, -1}})
    EXPECT_EQ(pcm16_from_float(x), want) << x;

  TempDir dir;
  std::string list = "LIST";
  put32(list, 8);
  list += "INFOabcd";
  auto r = open_prepared_wav(input_of(write(dir.path / "in.wav", wav({.before_data = list}, ramp(5000)))));
  ASSERT_TRUE(r.ok());
  std::vector<PreparedWavReader> readers;
  readers.push_back(std::move(*r));
  std::string out = (dir.path / "out.wav").string();
  // The caller sets the length, here shorter than the 5000 source frames. 4097 is one past a power
  // of two, so a render that works in blocks of such a size must also write a short last one.
  ASSERT_TRUE(write_mixed_wav(readers, 4097, out).ok());
  EXPECT_EQ(fs::file_size(out), 44u + list.size() + 16388u);
  auto back = open_prepared_wav(input_of(out));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->total_frames(), 4097u);
  EXPECT_EQ(std::string(back->extra_chunk_bytes().begin(), back->extra_chunk_bytes().end()), list);
  auto b = mix_block(*back, 4097, 0);
  EXPECT_EQ(b[2 * 4096], 4096.0f / 32768);
  EXPECT_EQ(b[2 * 4096 + 1], -4096.0f / 32768);
  // A render too long for the container is refused before any file is made.
  std::string huge = (dir.path / "huge.wav").string();
  EXPECT_EQ(write_mixed_wav(readers, 1ull << 30, huge).error(), "Prepared audio exceeds RIFF capacity");
  EXPECT_FALSE(fs::exists(huge));
}

TEST(PreparedWav, WaveformBucketsFollowTheFileLength) {
  TempDir dir;
  // Buckets are 441 frames, a hundredth of a second, and give two values each. One frame past a
  // full second opens a 101st bucket, hence 202 values.
  struct Case {
    int frames;
    std::size_t values;
  } cases[] = {{0, 0}, {44100, 200}, {44101, 202}};
  for (auto c : cases) {
    SCOPED_TRACE(c.frames);
    std::vector<std::int16_t> s(2 * c.frames, 0);
    // The extremes sit in the first left and the last right sample, so both channels and both ends
    // of the file must count. In the longer file the last bucket holds that single frame.
    if (c.frames) s[0] = 32767, s[2 * c.frames - 1] = -32768;
    auto w = compute_audio_waveform(write(dir.path / "w.wav", wav({}, s)));
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->peaks.size(), c.values);
    EXPECT_EQ(w->rateHz, 100.0);
    EXPECT_EQ(w->durationSecs, c.frames / 44100.0);
    if (!c.frames) continue;
    // Each pair is lowest then highest: index 1 is the first bucket's maximum, and the second
    // value from the end is the last bucket's minimum.
    EXPECT_EQ(w->peaks[1], 32767.0f / 32768);
    EXPECT_EQ(w->peaks[w->peaks.size() - 2], -1.0f);
  }
}

// `waitpid` fails with ECHILD only when no child exists at all; a running one gives 0 and an
// unreaped one its pid. Children the test started itself must be reaped before this is called.
bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// ffmpeg writes an endless tone into a FIFO that the decode reads: an input whose length no
// probe can tell.
TEST(NormalizedAudio, DecodesStopAtTheSampleCapAndTheirDeadline) {
  TempDir dir;
  std::string fifo = (dir.path / "endless.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto writer = ChildProcess::spawn({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100", "-c:a", "pcm_s16le", "-f", "nut", fifo},
                                    {});
  ASSERT_TRUE(writer.ok());
  std::string out = (dir.path / "out.wav").string();
  auto began = std::chrono::steady_clock::now();
  // The cap is lowered to one second of frames to keep the test short; the error text stays the
  // same whatever the cap.
  auto r = decode_audio_for_timeline_playback("ffmpeg", DecodeSource{-1, fifo}, out, {.max_frames = 44100});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Audio input exceeds four hours");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  // The tone has no end, so the writer is killed before the wait for it. Reaping it also matters
  // to the child check further down.
  writer->signal(SIGKILL);
  (void)writer->reap();

  // Nobody writes the FIFO now: ffmpeg waits for ever, the decode does not.
  began = std::chrono::steady_clock::now();
  r = decode_audio_for_timeline_playback("ffmpeg", DecodeSource{-1, fifo}, out, {.timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_TRUE(no_child_left());

  // A source without audio: ffmpeg's own words and its exit code.
  std::string text = write(dir.path / "notes.txt", "not audio\n");
  r = decode_audio_for_timeline_playback("ffmpeg", DecodeSource{-1, text}, out);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, which leaves the exit code and ffmpeg's own wording free to
  // differ.
  EXPECT_EQ(r.error().rfind("ffmpeg timeline audio playback decode failed (exit Some(", 0), 0u) << r.error();
}

TEST(NormalizedAudio, StartUpRemovesOnlyTheTemporaryFilesOfDeadProcesses) {
  TempDir dir;
  auto child = ChildProcess::spawn({"true"}, {});
  ASSERT_TRUE(child.ok());
  // A process that has run and been reaped supplies a pid with nothing behind it; before reaping,
  // the pid would still be taken.
  int dead = child->pid();
  (void)child->reap();
  fs::create_directories(dir.path / "timeline-audio" / "authored-v1");
  fs::create_directories(dir.path / "audio-mixes");
  auto made = [&](const fs::path& p) {
    std::ofstream(p) << "x";
    return p;
  };
  // The pid between the first two dots names the file's maker. What follows it may be a number or,
  // as in the authored file, a letter.
  auto stale = made(dir.path / "timeline-audio" / ("audio-ab." + std::to_string(dead) + ".1.tmp.wav"));
  auto stale_mix = made(dir.path / "audio-mixes" / ("ab." + std::to_string(dead) + ".1.tmp.wav"));
  auto stale_authored = made(dir.path / "timeline-audio" / "authored-v1" / ("authored-ab." + std::to_string(dead) + ".u.tmp.wav"));
  // This test's own pid stands for a process still at work, whose half-written file must survive.
  auto running = made(dir.path / "timeline-audio" / ("audio-cd." + std::to_string(::getpid()) + ".1.tmp.wav"));
  auto installed = made(dir.path / "timeline-audio" / "audio-ef.wav");
  remove_stale_audio_temp_files(dir.path.string());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_mix));
  EXPECT_FALSE(fs::exists(stale_authored));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(installed));
}

// The cache scan yields only finished, unheld "wav" files, with their sizes; pruning keeps the
// held file and the newest others, and never takes a file the scan leaves out.
TEST(TimelineAudioCache, TheScanYieldsOnlyFinishedUnheldWavFilesAndPruningKeepsTheNewest) {
  TempDir dir;
  EXPECT_TRUE(scan_timeline_audio_cache_entries(dir.path.string(), {}).empty());
  auto made = [&](const char* name, int bytes, int age_secs) {
    const fs::path p = dir.path / name;
    std::ofstream(p) << std::string(std::size_t(bytes), 'x');
    // Ages are set by hand, so the order of the files does not hang on how fast they were written.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_secs));
    return p.string();
  };
  const std::string held = made("held.wav", 1, 0);
  // These are the oldest files of all, so pruning would take them first if the scan counted them.
  // The name ".wav" is a stem without an extension to std::filesystem.
  for (const char* other : {"b.WAV", "c.tmp.wav", "d.mp3", ".wav"}) made(other, 1, 500);
  const std::string newest = made("n1.wav", 3, 10), older = made("n2.wav", 1, 20), old = made("n3.wav", 1, 30);
  const std::string oldest = made("n4.wav", 1, 40);
  auto entries = scan_timeline_audio_cache_entries(dir.path.string(), {held});
  // A set, because a folder is listed in no particular order.
  std::set<std::string> paths;
  for (const auto& e : entries) paths.insert(e.path.string());
  EXPECT_EQ(paths, (std::set<std::string>{newest, older, old, oldest}));
  for (const auto& e : entries)
    if (e.path == newest) EXPECT_EQ(e.size, 3u);
  // The three newest unheld files stay and the fourth goes. The held file is newer than all of
  // them, so `old` surviving shows that it does not use up one of the three places.
  prune_prepared_audio_dir(dir.path.string(), {held});
  for (const auto& kept : {held, newest, older, old}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_FALSE(fs::exists(oldest));
  for (const char* other : {"b.WAV", "c.tmp.wav", "d.mp3", ".wav"}) EXPECT_TRUE(fs::exists(dir.path / other)) << other;
}

TEST(NormalizedAudio, SharedDecodesAreBoundedAndFailTheirWaiters) {
  auto ledger = std::make_shared<AudioNormalizationLedger>();
  std::list<AudioNormalizationTicket> tickets;
  // Eight different paths start eight decodes, and a ninth path is refused. Joining a path already
  // under way, as `waiter` does next, is still allowed at that limit.
  for (int i = 0; i < 8; ++i) tickets.push_back(register_audio_normalization(ledger, "/n/" + std::to_string(i)).value());
  EXPECT_EQ(register_audio_normalization(ledger, "/n/8").error(), "Too many active audio source normalizations");
  auto waiter = register_audio_normalization(ledger, "/n/0");
  ASSERT_TRUE(waiter.ok());
  EXPECT_FALSE(waiter->owner());
  for (int i = 0; i < 15; ++i) tickets.push_back(register_audio_normalization(ledger, "/n/1").value());
  EXPECT_EQ(register_audio_normalization(ledger, "/n/1").error(), "Too many pending audio source normalizations");
  // An owner that goes away unfinished answers its waiters rather than leaving them waiting.
  std::thread drop([&] { tickets.pop_front(); });
  // The owner may vanish before or after this wait begins, and both orders must give the same
  // error. The ten seconds only keep a broken hand-over from hanging the test.
  auto got = await_audio_normalization(*waiter, std::chrono::seconds(10));
  // Joined before the fatal assertion, since returning with a joinable thread would end the
  // program.
  drop.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Audio normalization worker ended before completion");
  // The path left the ledger: the next caller owns a new decode.
  auto next = register_audio_normalization(ledger, "/n/0");
  // Seven other decodes are still registered, so this succeeds only if the dropped owner also gave
  // back its place under the limit.
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->owner());
}

}  // namespace
}  // namespace qv::audio
