// GPU kernels on the process device against their CPU twins (oneTBB, 8 threads) and libvips on
// the same pixels, in one run. Ratios of medians are printed at the end; absolute times on a
// shared machine are noise. Run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>

#include <stdlib.h>

#include "effects/select_mask/matte.hpp"
#include "gpu/composite.hpp"
#include "gpu/matte_feather.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/rgba_blur.hpp"

namespace qv::gpu {
namespace {

struct Size {
  const char* name;
  uint32_t w, h;
};
// The name becomes the last part of the benchmark names and the start of the vips input file
// names, so it must stay free of slashes and spaces.
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

// One packed 32-bit word per pixel, with random alpha as well as random colour. The generator
// gives the same sequence for the same seed, so the CPU, GPU and vips rows work on identical
// pixels; seed 1 is the base or sole picture and seed 2 the overlay.
std::vector<uint32_t> image(const Size& s, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(size_t(s.w) * s.h);
  for (auto& p : px) p = rng();
  return px;
}

// Used by both the CPU and the GPU row, so a change here keeps the two comparable.
PerPixelParams crush_params(const Size& s) {
  return per_pixel_params(BitCrushParams{.red_bits = 3, .green_bits = 4, .blue_bits = 3, .rounding = 1, .dither = 0.5f},
                          s.w, s.h);
}

// Returns null after marking the benchmark as skipped, so a caller must return at once. A non-null
// result also means the kernel registry was built, which is what lets callers dereference
// shared_gpu_registry() without a check of their own.
const GpuContext* device(benchmark::State& state) {
  const auto& ctx = shared_gpu_device();
  if (!ctx.ok() || !shared_gpu_registry().ok()) {
    state.SkipWithError(ctx.ok() ? shared_gpu_registry().error().c_str() : ctx.error().c_str());
    return nullptr;
  }
  return *ctx;
}

void per_pixel_cpu(benchmark::State& state, Size s) {
  auto in = image(s, 1);
  std::vector<uint32_t> out(in.size());
  auto p = crush_params(s);
  // parallel_for returns once every block of rows is done, so an iteration covers the whole
  // picture. The number of threads is capped in main.
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, s.h, 16),
                      [&](auto r) { per_pixel_cpu_rows(p, in.data(), out.data(), r.begin(), r.end()); });
}

// Resident: the image stays on the GPU; the pass is submitted and waited for.
void per_pixel_gpu(benchmark::State& state, Size s) {
  const GpuContext* ctx = device(state);
  if (!ctx) return;
  auto in = image(s, 1);
  // Uploaded before the loop, so the transfer is not part of the measured time.
  auto buffer = upload_layer_buffer(*ctx, {reinterpret_cast<const uint8_t*>(in.data()), in.size() * 4});
  const auto& k = *(*shared_gpu_registry())->find("per_pixel");
  for (auto _ : state) {
    auto out = encode_per_pixel_resident(k, *ctx, crush_params(s), *buffer);
    // Without the wait an iteration would measure little more than the submission, as the GPU
    // works on after the call returns.
    if (!out.ok() || !wait_idle(*ctx).ok()) state.SkipWithError("dispatch failed");
  }
}

void composite_cpu(benchmark::State& state, Size s) {
  auto base = image(s, 1), over = image(s, 2);
  std::vector<uint32_t> out(base.size());
  // The 9 and 0.8f must match the arguments composite_gpu passes, or the two rows no longer blend
  // alike.
  CompositeParams p{s.w, s.h, 9, 0.8f};
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<size_t>(0, base.size(), 4096), [&](auto r) {
      // Each output pixel depends on the two input pixels at its own index alone, so the blocks
      // can run in any order.
      for (size_t i = r.begin(); i < r.end(); ++i) out[i] = composite_pixel_cpu(p, base[i], over[i]);
    });
}

void composite_gpu(benchmark::State& state, Size s) {
  const GpuContext* ctx = device(state);
  if (!ctx) return;
  auto base = image(s, 1), over = image(s, 2);
  auto gb = upload_layer_buffer(*ctx, {reinterpret_cast<const uint8_t*>(base.data()), base.size() * 4});
  auto go = upload_layer_buffer(*ctx, {reinterpret_cast<const uint8_t*>(over.data()), over.size() * 4});
  const auto& k = *(*shared_gpu_registry())->find("composite");
  for (auto _ : state) {
    auto out = composite_layers_gpu(k, *ctx, *gb, *go, s.w, s.h, 9, 0.8f, {});
    if (!out.ok() || !wait_idle(*ctx).ok()) state.SkipWithError("dispatch failed");
  }
}

// A Gaussian of sigma 4 cut at 3 sigma, run across then down (vips gaussblur 4 does the same).
constexpr uint32_t kBlurRadius = 12;
// Weight k is exp(-k² / (2 · 4²)), hence the 32: the centre starts at 1, k = 4 at about 0.607 and
// the outermost k = 12 at about 0.011. The array has 25 entries, with offset k stored at index k +
// 12.
std::vector<float> blur_weights() {
  std::vector<float> w(kBlurRadius * 2 + 1);
  float sum = 0;
  // The radius is unsigned, so it is cast to int before the minus; negating it directly would wrap
  // to a huge positive number.
  for (int k = -int(kBlurRadius); k <= int(kBlurRadius); ++k)
    sum += w[size_t(k + int(kBlurRadius))] = std::exp(-float(k * k) / 32.0f);
  // Scaled to a sum of 1, so a flat area keeps its brightness.
  for (auto& v : w) v /= sum;
  return w;
}

void blur_cpu(benchmark::State& state, Size s) {
  auto in = image(s, 1);
  std::vector<uint32_t> mid(in.size()), out(in.size());
  const auto w = blur_weights();
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, s.h, 8), [&](auto r) {
      rgba_blur_cpu_rows({s.w, s.h, kBlurRadius, 0}, w, in.data(), mid.data(), r.begin(), r.end());
    });
    // The pass down reads rows above and below its own block, so it may start only when the pass
    // across has filled the whole of mid. The return of the first parallel_for guarantees that.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, s.h, 8), [&](auto r) {
      rgba_blur_cpu_rows({s.w, s.h, kBlurRadius, 1}, w, mid.data(), out.data(), r.begin(), r.end());
    });
  }
}

void blur_gpu(benchmark::State& state, Size s) {
  const GpuContext* ctx = device(state);
  if (!ctx) return;
  auto in = image(s, 1);
  auto buffer = upload_layer_buffer(*ctx, {reinterpret_cast<const uint8_t*>(in.data()), in.size() * 4});
  const auto& k = *(*shared_gpu_registry())->find("rgba_blur");
  const auto w = blur_weights();
  for (auto _ : state) {
    auto mid = encode_rgba_blur(k, *ctx, {s.w, s.h, kBlurRadius, 0}, *buffer, w);
    // When the first pass fails, its result stands in for the second, so the one check below
    // catches either failure. Both results live until the end of the iteration, which is after the
    // wait.
    auto out = mid.ok() ? encode_rgba_blur(k, *ctx, {s.w, s.h, kBlurRadius, 1}, mid->buffer, w) : mid;
    if (!out.ok() || !wait_idle(*ctx).ok()) state.SkipWithError("dispatch failed");
  }
}

// The matte feather at the group-mask benchmark's radius: keep, three rounds of row and column
// box passes, apply. The CPU twin starts from the keep field the GPU derives in its first pass.
constexpr float kFeatherRadius = 8;
PerPixelParams feather_params(const Size& s) {
  return per_pixel_params(LumaKeyParams{.threshold = 0.4f, .softness = 0.1f, .strength = 1}, s.w, s.h);
}

void feather_cpu(benchmark::State& state, Size s) {
  auto in = image(s, 1);
  // The CPU feather takes bytes rather than packed words, so the pixels are copied once here,
  // outside the loop.
  const Bytes px(reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<const uint8_t*>(in.data() + in.size()));
  const std::vector<float> keep(in.size(), 0.5f);
  for (auto _ : state) benchmark::DoNotOptimize(effects::feather_matte_cpu(px, s.w, s.h, keep, kFeatherRadius, 1));
}

void feather_gpu(benchmark::State& state, Size s) {
  const GpuContext* ctx = device(state);
  if (!ctx) return;
  auto in = image(s, 1);
  auto buffer = upload_layer_buffer(*ctx, {reinterpret_cast<const uint8_t*>(in.data()), in.size() * 4});
  const auto& registry = **shared_gpu_registry();
  const auto& matte = *registry.find("matte_feather");
  const auto& box = *registry.find("box_blur");
  for (auto _ : state) {
    // The passes are recorded into one encoder and submitted together. The chain below stops at
    // the first failure, so a half-recorded encoder is not submitted.
    auto enc = CommandEncoder::create(*ctx, "bench.feather.enc");
    if (!enc.ok() || !encode_matte_feather(matte, box, *ctx, *enc, feather_params(s), *buffer, kFeatherRadius).ok() ||
        !submit(*ctx, std::move(*enc)).ok() || !wait_idle(*ctx).ok())
      state.SkipWithError("dispatch failed");
  }
}

// libvips on the same pixels, as a user would run it (process start included).
// A private folder for the vips inputs (mkdtemp, mode 0700), removed at the end of the run.
const std::filesystem::path& work_dir() {
  // Made on the first call and kept for the process. mkdtemp writes the final name over the six X
  // characters, which is why the template is a mutable string. On failure the path is empty, and
  // callers test for that.
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base) base = std::getenv("TMPDIR");
    std::string templ = std::string(base ? base : "/tmp") + "/qv_bench_gpu.XXXXXX";
    return std::filesystem::path(mkdtemp(templ.data()) ? templ : std::string());
  }();
  return dir;
}

// Returns the picture in vips' own format, or an empty path if it could not be made. Files are
// named by size and seed, such as 4K_2.v, and a later benchmark or repetition finds the file and
// reuses it.
std::filesystem::path vips_input(const Size& s, uint32_t seed) {
  const auto& dir = work_dir();
  if (dir.empty()) return {};
  auto raw = dir / (std::string(s.name) + "_" + std::to_string(seed) + ".raw");
  auto v = dir / (std::string(s.name) + "_" + std::to_string(seed) + ".v");
  if (!std::filesystem::exists(v)) {
    auto px = image(s, seed);
    // The stream is a temporary that closes at the end of this statement, so the raw file is
    // complete before vips opens it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
    std::string cmd = "vips rawload " + raw.string() + " " + v.string() + " " + std::to_string(s.w) + " " +
                      std::to_string(s.h) + " 4 --interpretation srgb >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return v;
}

void vips_composite2(benchmark::State& state, Size s) {
  auto a = vips_input(s, 1), b = vips_input(s, 2);
  if (a.empty() || b.empty()) return state.SkipWithError("vips is not installed");
  const std::string cmd = "vips composite2 " + a.string() + " " + b.string() + " " + a.parent_path().string() +
                          "/out.v soft-light >/dev/null 2>&1";
  // The inputs were written before this loop; an iteration covers starting vips, loading, blending
  // and saving.
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("vips composite2 failed");
}

void vips_gaussblur(benchmark::State& state, Size s) {
  auto a = vips_input(s, 1);
  if (a.empty()) return state.SkipWithError("vips is not installed");
  const std::string cmd = "vips gaussblur " + a.string() + " " + a.parent_path().string() + "/blur.v 4 >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("vips gaussblur failed");
}

// A plain single-threaded copy of the same number of bytes, as a yardstick for what moving the
// pixels costs. ClobberMemory keeps the compiler from dropping a copy whose result nobody reads.
void memcpy_4bpp(benchmark::State& state, Size s) {
  auto in = image(s, 1);
  std::vector<uint32_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * 4);
    benchmark::ClobberMemory();
  }
}

// Names have the form kernel/engine/size, such as blur/gpu/4K, and RatioReporter takes them apart
// at the slashes. Wall time is used because much of the work happens on TBB workers, the GPU or a
// child process, which the main thread's CPU time leaves out.
void register_all() {
  using Bench = void (*)(benchmark::State&, Size);
  static constexpr std::pair<const char*, Bench> kBenches[] = {
      {"per_pixel/cpu/", per_pixel_cpu}, {"per_pixel/gpu/", per_pixel_gpu}, {"composite/cpu/", composite_cpu},
      {"composite/gpu/", composite_gpu}, {"composite/vips/", vips_composite2}, {"blur/cpu/", blur_cpu},
      {"blur/gpu/", blur_gpu},           {"blur/vips/", vips_gaussblur},     {"feather/cpu/", feather_cpu},
      {"feather/gpu/", feather_gpu},     {"copy/memcpy/", memcpy_4bpp},
  };
  for (const Size& s : kSizes)
    for (const auto& [prefix, bench] : kBenches)
      benchmark::RegisterBenchmark((prefix + std::string(s.name)).c_str(), bench, s)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
}

// Prints the benchmarks' usual table, then GPU and vips times as ratios of the CPU twin's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keeps one time per benchmark: the plain run when there is a single repetition, otherwise the
    // median aggregate. Without that test the single repetitions and the mean or deviation would
    // land under the same key. Skipped benchmarks leave no entry.
    for (const auto& r : runs)
      if (!r.error_occurred && (r.run_type == Run::RT_Iteration ? r.repetitions <= 1 : r.aggregate_name == "median"))
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios to the CPU twin (oneTBB, 8 threads), medians; > 1 is slower:\n");
    for (const auto& [name, t] : median_) {
      // The engine part is swapped for cpu: blur/vips/4K has its slashes at 4 and 9, giving blur +
      // /cpu + /4K. If that twin did not run, because of a filter for instance, the row gets no
      // ratio.
      auto slash = name.find('/'), last = name.rfind('/');
      std::string cpu = name.substr(0, slash) + "/cpu" + name.substr(last);
      if (auto it = median_.find(cpu); it != median_.end() && cpu != name && name.rfind("copy", 0) != 0)
        std::printf("  %-24s %.2f\n", name.c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> median_;
};

}  // namespace
}  // namespace qv::gpu

int main(int argc, char** argv) {
  // The cap holds for as long as this object lives, so it has to stay in main's scope until the
  // benchmarks are done.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  using clock = std::chrono::steady_clock;
  // The first calls create the shared device and compile the pipelines. Making them here lets that
  // cost be printed apart and keeps it out of whichever GPU benchmark runs first.
  auto t0 = clock::now();
  const auto& ctx = qv::gpu::shared_gpu_device();
  auto t1 = clock::now();
  const auto& reg = qv::gpu::shared_gpu_registry();
  auto t2 = clock::now();
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // A failure does not end the run: the GPU rows skip themselves through device(), and the CPU and
  // vips rows still report.
  if (ctx.ok() && reg.ok())
    std::printf("adapter %s: device %.1f ms, first-use pipeline compilation %.1f ms\n",
                (*ctx)->adapter_info.name.c_str(), ms(t1 - t0), ms(t2 - t1));
  else
    std::printf("no GPU: %s\n", ctx.ok() ? reg.error().c_str() : ctx.error().c_str());
  qv::gpu::register_all();
  benchmark::Initialize(&argc, argv);
  qv::gpu::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!qv::gpu::work_dir().empty()) std::filesystem::remove_all(qv::gpu::work_dir());
}
