// The whole offline analysis of one file (two ffmpeg decodes, the frames, the beat model and
// beat tracking) against `aubio tempo` and then `aubio onset` run as processes on the same
// file, interleaved round by round. Prints each side's median wall time and their ratio.
//   bench_audio_analysis FILE [rounds, default 5] [beat model file]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/offline_analysis.hpp"
#include "timing.hpp"
#include "utils/process.hpp"

namespace {

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds_since;

double duration_of(const std::string& file) {
  auto r = qv::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, {});
  return r.ok() && r->success() ? std::atof(r->out.c_str()) : 0;
}

bool aubio(const char* tool, const std::string& file) {
  auto r = qv::run_process({"aubio", tool, "-i", file}, {});
  return r.ok() && r->success();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [rounds] [beat model file]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const double duration = duration_of(file);
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(file.c_str());
      return 1;
    }
    qv::audio::AudioAnalysisRequest request;
    request.ffmpeg_path = "ffmpeg";
    request.source_path = file;
    request.source_fd = fd;
    request.probed_duration_secs = duration;
    request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    if (argc > 3) request.model_path = argv[3];
    Clock::time_point began = Clock::now();
    auto result = qv::audio::run_offline_audio_analysis(request);
    ours.push_back(seconds_since(began));
    ::close(fd);
    if (!result.ok()) {
      std::fprintf(stderr, "analysis failed: %s\n", result.error().c_str());
      return 1;
    }
    began = Clock::now();
    if (!aubio("tempo", file) || !aubio("onset", file)) {
      std::fprintf(stderr, "aubio failed on %s\n", file.c_str());
      return 1;
    }
    theirs.push_back(seconds_since(began));
  }
  const double a = median(ours), b = median(theirs);
  std::printf("analyze_audio            %8.3f s (median of %d)\n", a, rounds);
  std::printf("aubio tempo + onset      %8.3f s\n", b);
  std::printf("ratio                    %8.2fx  (gate <= 1.5x, target <= 1.0x)\n", b > 0 ? a / b : 0.0);
  return 0;
}
