// Two timeline-audio costs against their usual tools, interleaved round by round:
// - the first waveform of a file (ffmpeg's decode into the prepared WAV, then the peaks)
//   against ffmpeg converting the same file to the same WAV, and a later waveform (the
//   prepared copy is there) on its own;
// - an eight-input mix of prepared WAVs into one against `sox -m` of the same files.
// Prints the medians and the ratios.
//   bench_audio_waveform_mix SOURCE MIX_INPUT_1 … MIX_INPUT_8 [rounds, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/normalized_audio.hpp"
#include "audio/wav_render.hpp"
#include "audio/waveform.hpp"
#include "timing.hpp"
#include "utils/process.hpp"

namespace {

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds_since;

// Each round times five jobs in turn and adds one figure in seconds to each job's list. The order
// inside a round matters: the first job writes the prepared WAV that the later-waveform job reads
// again. run and report reduce a failed process or Result to a message on stderr and a false, on
// which main returns 1, so medians are printed only when every round was completed.
bool run(const std::vector<std::string>& argv) {
  auto r = qv::run_process(argv, {});
  if (!r.ok() || !r->success()) std::fprintf(stderr, "%s failed\n", argv[0].c_str());
  return r.ok() && r->success();
}

// Takes the result by reference and only looks at it, so the caller can still use its value
// afterwards, as the mix does with each reader.
template <typename T>
bool report(const char* what, const qv::Result<T>& r) {
  if (!r.ok()) std::fprintf(stderr, "%s failed: %s\n", what, r.error().c_str());
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  // Ten is the program name, the source and eight mix inputs. The round count, when given, is
  // argv[10].
  if (argc < 10) {
    std::fprintf(stderr, "usage: %s SOURCE MIX_INPUT_1 ... MIX_INPUT_8 [rounds]\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  // The end pointer is exclusive: this takes argv[2] to argv[9], eight paths.
  const std::vector<std::string> mix_inputs(argv + 2, argv + 10);
  // atoi gives 0 for text that is not a number, and max lifts that to 1, so each median has at
  // least one sample.
  const int rounds = argc > 10 ? std::max(1, std::atoi(argv[10])) : 5;
  // The work files go beside the first mix input. A bare file name has an empty parent, which puts
  // them in the current directory.
  const auto work = std::filesystem::path(mix_inputs[0]).parent_path();
  const std::string prepared = (work / "prepared.wav").string(), converted = (work / "converted.wav").string();
  const std::string ours_mix = (work / "ours-mix.wav").string(), sox_mix = (work / "sox-mix.wav").string();

  std::vector<double> first, peer_convert, later, mix, peer_mix;
  for (int round = 0; round < rounds; ++round) {
    // Removed before the clock starts, so the decode never finds the previous round's copy. In the
    // first round there may be nothing to remove, which is not an error.
    std::filesystem::remove(prepared);
    Clock::time_point began = Clock::now();
    if (auto s = qv::audio::decode_audio_for_timeline_playback("ffmpeg", {-1, source}, prepared); !s.ok()) {
      std::fprintf(stderr, "decode failed: %s\n", s.error().c_str());
      return 1;
    }
    if (!report("waveform", qv::audio::compute_audio_waveform(prepared))) return 1;
    // This figure spans both the decode and the peaks.
    first.push_back(seconds_since(began));

    began = Clock::now();
    // -y overwrites the last round's output without asking, and -nostdin keeps ffmpeg from reading
    // the terminal.
    if (!run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le", converted}))
      return 1;
    peer_convert.push_back(seconds_since(began));

    began = Clock::now();
    if (!report("waveform", qv::audio::compute_audio_waveform(prepared))) return 1;
    later.push_back(seconds_since(began));

    // Opening the readers is timed as well, since sox also has to open its inputs within its own
    // figure.
    began = Clock::now();
    std::vector<qv::audio::PreparedWavReader> readers;
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < mix_inputs.size(); ++i) {
      qv::audio::FileInput in;
      in.path = mix_inputs[i];
      in.mix = {"in" + std::to_string(i), 1.0f, false};
      auto reader = qv::audio::open_prepared_wav(in);
      if (!report("open", reader)) return 1;
      // The mix is as long as its longest input: lengths of 100, 300 and 200 frames give 300. The
      // length is read before the reader is moved away below.
      frames = std::max(frames, reader->total_frames());
      readers.push_back(std::move(*reader));
    }
    if (auto s = qv::audio::write_mixed_wav(readers, frames, ours_mix); !s.ok()) {
      std::fprintf(stderr, "mix failed: %s\n", s.error().c_str());
      return 1;
    }
    mix.push_back(seconds_since(began));

    began = Clock::now();
    std::vector<std::string> sox{"sox", "-m"};
    sox.insert(sox.end(), mix_inputs.begin(), mix_inputs.end());
    // sox takes its last file argument as the output, so this has to follow the inputs.
    sox.push_back(sox_mix);
    if (!run(sox)) return 1;
    peer_mix.push_back(seconds_since(began));
  }
  // Deleted only after the last round, outside all timings.
  for (const auto& f : {prepared, converted, ours_mix, sox_mix}) std::filesystem::remove(f);

  const double a = median(first), b = median(peer_convert), l = median(later), m = median(mix), s = median(peer_mix);
  std::printf("first waveform           %8.3f s (median of %d)\n", a, rounds);
  std::printf("ffmpeg conversion        %8.3f s\n", b);
  std::printf("ratio                    %8.2fx  (target <= 1.1x)\n", b > 0 ? a / b : 0.0);
  // The medians are in seconds, so 0.032 prints as 32.0 ms.
  std::printf("later waveform           %8.1f ms (target <= 50 ms)\n", l * 1000);
  std::printf("8-input mix              %8.3f s\n", m);
  std::printf("sox -m                   %8.3f s\n", s);
  std::printf("ratio                    %8.2fx  (target <= 1.2x)\n", s > 0 ? m / s : 0.0);
  return 0;
}
