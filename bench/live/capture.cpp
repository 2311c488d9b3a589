// One desktop frame captured by ours (the screen through XShm, converted to RGBA) against
// `ffmpeg -f x11grab` as a process converting to RGBA, the two interleaved. A process's start is
// taken off by timing it for 1 and for 1 + n frames: its figure is the difference over n.
//   bench_live_capture [frames, default 120] [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "live/desktop_capture.hpp"
#include "utils/process.hpp"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// An even count averages the two middle values: 1, 2, 4, 10 gives 3. It needs at least one value,
// which main ensures by running one round or more.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double x11grab_ms(const std::string& size, int frames) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  const auto t = Clock::now();
  // The very high frame rate keeps ffmpeg's own pacing from setting the time per frame, and the
  // raw output is discarded, so no disk or encoder cost enters.
  auto r = run_process({"ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "1000",
                        "-video_size", size, "-i", std::string(std::getenv("DISPLAY")) + "+0,0", "-frames:v",
                        std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null"},
                       options);
  // Read before the result is examined, so the checks stay out of the figure.
  const double ms = ms_since(t);
  // Two failures are told apart: the process could not be run, or it ran and reported failure.
  // Either ends the program, since a missing time would spoil the medians.
  if (!r.ok() || !r->success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.ok() ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, which also keeps the later divisions
  // by frames valid.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto screens = enumerate_desktop_video_sources("screen");
  if (!screens.ok() || screens->empty()) {
    std::fprintf(stderr, "%s\n", screens.ok() ? "no screen" : screens.error().c_str());
    return 1;
  }
  auto capturer = DesktopCapturer::open("screen", screens->front().id);
  if (!capturer.ok()) {
    std::fprintf(stderr, "%s\n", capturer.error().c_str());
    return 1;
  }
  // This untimed capture supplies the size ffmpeg is asked for, so both sides grab equally large
  // pictures, and it keeps any first-capture cost out of the rounds.
  auto first = (*capturer)->capture();
  if (!first.ok()) return std::fprintf(stderr, "%s\n", first.error().c_str()), 1;
  const std::string size = std::to_string(first->width) + "x" + std::to_string(first->height);
  std::vector<double> ours, theirs, floors;
  for (int round = 0; round < rounds; ++round) {
    const auto t = Clock::now();
    for (int i = 0; i < frames; ++i)
      if (!(*capturer)->capture().ok()) return std::fprintf(stderr, "capture failed\n"), 1;
    ours.push_back(ms_since(t) / frames);
    // If one frame takes 150 ms and 121 frames take 750 ms, the 600 ms difference over 120 frames
    // is 5 ms each.
    const double one = x11grab_ms(size, 1), many = x11grab_ms(size, 1 + frames);
    floors.push_back(one);
    theirs.push_back((many - one) / frames);
  }
  const double a = median_of(ours), b = median_of(theirs);
  std::printf("%s screen, %d frames x %d rounds\n", size.c_str(), frames, rounds);
  std::printf("ours %.3f ms/frame, x11grab as a process %.3f ms/frame (start and one frame %.1f ms taken off)\n", a, b,
              median_of(floors));
  // The target is informative: missing it does not change the exit status.
  std::printf("ratio ours / x11grab: %.2f (target <= 1.5)\n", a / b);
  return 0;
}
