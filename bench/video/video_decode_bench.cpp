// A cold seek to an uncached frame (get_video_frame_at_time on an empty cache) against
// `ffmpeg -ss t -i f -frames:v 1` to raw RGBA, and a prefetch stream delivering a run of frames
// to a consumer as fast as it reads them against `ffmpeg -i f -frames:v n` to raw RGBA, the two
// sides interleaved. Both sides start one ffmpeg process per measure; the floor (ffmpeg started
// on a one-frame lavfi source) is printed so the start-up share can be read off.
//   bench_video_decode <video> [seeks, default 15] [frames, default 240]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "utils/process.hpp"
#include "video/video_frame_decode.hpp"
#include "video/media_probe.hpp"
#include "video/video_frame_fetch.hpp"
#include "video/video_prefetch.hpp"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of this process and its reaped children: on a loaded machine the wall-clock rates
// swing with the share of the two cores each side gets, the work each side does does not.
double cpu_ms() {
  double ms = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    for (const timeval& t : {u.ru_utime, u.ru_stime}) ms += double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin"});
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  const auto t = Clock::now();
  auto r = run_process(args, options);
  const double ms = ms_since(t);
  if (!r.ok() || !r->success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.ok() ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return ms;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <video> [seeks] [frames]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int seeks = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::uint64_t frames = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 240;
  auto meta = probe_video_stream("ffprobe", path);
  if (!meta.ok()) {
    std::fprintf(stderr, "%s\n", meta.error().c_str());
    return 1;
  }
  meta->keyframeIntervalSecs = 2;
  const double fps = meta->avgFrameRate;
  const std::string size = std::to_string(meta->displayWidth) + ":" + std::to_string(meta->displayHeight);
  std::printf("%s: %ux%u at %.3f fps, %llu frames\n", path.c_str(), meta->displayWidth, meta->displayHeight, fps,
              (unsigned long long)meta->nbFrames);

  std::vector<double> floor_ms;
  for (int i = 0; i < 5; ++i)
    floor_ms.push_back(run_ffmpeg({"-f", "lavfi", "-i", "color=s=16x16:d=0.04", "-frames:v", "1", "-f", "null", "-"}));

  // Cold seeks: the same random frames on both sides, alternating which goes first.
  std::mt19937 random(50);
  const std::uint64_t last = std::min<std::uint64_t>(meta->nbFrames, 100000) - 1;
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  for (int i = 0; i < seeks; ++i) {
    const std::uint64_t f = std::uniform_int_distribution<std::uint64_t>(0, last)(random);
    auto mine = [&] {
      VideoSourceStore store;
      auto reg = register_probed_video_source(store, *meta, path, 1, 1, "ffmpeg");
      const double cpu = cpu_ms();
      const auto t = Clock::now();
      auto got = get_video_frame_at_time(store, reg->id, {.frame = f, .space = CanvasColorSpace::Srgb});
      const double ms = ms_since(t);
      // The frame is answered before the rest of its batch is cached: that work is not timed, but
      // it ends before the peer runs and counts in the CPU time.
      while (!(*find_video_source(store, reg->id)->decode_gate.lock_ignoring_poison()).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ours_cpu.push_back(cpu_ms() - cpu);
      if (!got.ok()) {
        std::fprintf(stderr, "seek %llu: %s\n", (unsigned long long)f, got.error().c_str());
        std::exit(1);
      }
      ours.push_back(ms);
    };
    auto peer = [&] {
      const double cpu = cpu_ms();
      theirs.push_back(run_ffmpeg({"-ss", seconds_text(double(f) / fps), "-i", path, "-frames:v", "1", "-vf",
                                   "scale=" + size + ":flags=bicubic", "-f", "rawvideo", "-pix_fmt", "rgba", "-y",
                                   "/dev/null"}));
      theirs_cpu.push_back(cpu_ms() - cpu);
    };
    if (i % 2) mine(), peer(); else peer(), mine();
  }
  const double floor = median(floor_ms), a = median(ours), b = median(theirs);
  std::printf("ffmpeg start-up floor: %.1f ms\n", floor);
  std::printf("cold seek: ours %.1f ms, ffmpeg -ss -frames:v 1 %.1f ms, ratio %.2f (floor subtracted: %.2f)\n", a, b,
              a / b, (a - floor) / std::max(b - floor, 1e-3));
  std::printf("cold seek CPU: ours %.1f ms, ffmpeg %.1f ms, ratio %.2f\n", median(ours_cpu), median(theirs_cpu),
              median(ours_cpu) / median(theirs_cpu));

  // Prefetch throughput: frames 0..n-1 delivered to a consumer that reads each as it is ready.
  std::vector<double> stream_fps, plain_fps, piped_fps, stream_cpu, plain_cpu;
  for (int round = 0; round < 3; ++round) {
    auto mine = [&] {
      VideoSourceStore store;
      auto reg = register_probed_video_source(store, *meta, path, 1, 1, "ffmpeg");
      std::vector<std::uint64_t> schedule;
      for (std::uint64_t f = 0; f < frames; ++f) schedule.push_back(f);
      const auto scope = enter_video_decode_scope("bench");
      const double cpu = cpu_ms();
      const auto t = Clock::now();
      auto consumer = schedule_video_prefetch(store, {.video_id = reg->id, .consumer_id = "bench", .frames = schedule,
                                                      .space = CanvasColorSpace::Srgb});
      auto& c = *(*consumer)->consumer;
      for (std::uint64_t i = 0; i < frames; ++i) {
        while (c.producer_position.load() <= i && !c.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto got = get_video_frame_at_time(store, reg->id, {.frame = i, .space = CanvasColorSpace::Srgb, .realtime = true});
        if (!got.ok() || got->source_frame != i) {
          std::fprintf(stderr, "prefetch frame %llu missed\n", (unsigned long long)i);
          std::exit(1);
        }
      }
      stream_fps.push_back(double(frames) / (ms_since(t) / 1000));
      restore_video_decode_scope(scope);
      clear_video_source_store(store);
      // The stream reaps its decoders as it ends; their time counts once they are reaped.
      while (!c.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stream_cpu.push_back((cpu_ms() - cpu) / double(frames));
    };
    auto peer = [&] {
      const double cpu = cpu_ms();
      const double ms = run_ffmpeg({"-i", path, "-frames:v", std::to_string(frames), "-vf",
                                    "scale=" + size + ":flags=bicubic", "-f", "rawvideo", "-pix_fmt", "rgba", "-y",
                                    "/dev/null"});
      plain_fps.push_back(double(frames) / (ms / 1000));
      plain_cpu.push_back((cpu_ms() - cpu) / double(frames));
    };
    // The same decode read through a pipe by this process: what moving the frames costs alone.
    auto piped = [&] {
      auto child = ChildProcess::spawn({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-frames:v",
                                        std::to_string(frames), "-vf", "scale=" + size + ":flags=bicubic", "-f",
                                        "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                                       {.in = false, .out = true, .err = false});
      const auto t = Clock::now();
      const int fd = child->take_stdout();
      Bytes frame(std::size_t(meta->displayWidth) * meta->displayHeight * 4);
      std::uint64_t got = 0;
      while (read_exact_frame(fd, frame.data(), frame.size()).ok()) ++got;
      ::close(fd);
      (void)child->reap();
      piped_fps.push_back(double(got) / (ms_since(t) / 1000));
    };
    if (round % 2) mine(), peer(), piped(); else piped(), peer(), mine();
  }
  const double s = median(stream_fps), p = median(plain_fps), q = median(piped_fps);
  std::printf("prefetch: ours %.1f fps, ffmpeg to rawvideo %.1f fps, ratio %.2f; ffmpeg read through a pipe here "
              "%.1f fps, ratio %.2f\n", s, p, s / p, q, s / q);
  const double sc = median(stream_cpu), pc = median(plain_cpu);
  std::printf("prefetch CPU per frame: ours %.2f ms, ffmpeg to rawvideo %.2f ms, ratio %.2f\n", sc, pc, sc / pc);
  return 0;
}
