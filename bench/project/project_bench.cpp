// Saving and loading a project with 300 MB of embedded media against `zip -0 -r` and `unzip` of
// the same files in the same folder, and opening a project whose manifest is 10 MB against
// reading the manifest's records alone. The commands run as the page calls them, through the
// test app stand-in; every file lives in one folder (QV_BENCH_DIR, default the build folder),
// and the loader's extracted media go there too (TMPDIR), so all of it is on one disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "../json/project_doc.hpp"
#include "../median_reporter.hpp"
#include "commands/project_commands.hpp"
#include "commands/project_load.hpp"
#include "commands/project_save.hpp"
#include "document/project.hpp"
#include "json/text.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "testing/fake_app.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Times saving, zipping, loading and unzipping the same media, then two ways of reading one large
// manifest. Inputs are built by function-local statics on their first call, so they are made once
// and stay shared by all later repetitions. Order matters: the save writes the archive that the
// load reads, and the zip run leaves the file that the unzip run unpacks. Handlers are called
// directly with JSON arguments, against one app whose state lasts for the whole process. At the
// end main turns the medians into ratios and deletes the folder.
constexpr std::size_t kMediaFiles = 3;
constexpr std::size_t kMediaBytes = 100u << 20;  // each; random, so nothing compresses

// The process id in the name keeps two runs under the same parent apart. TMPDIR is set on the
// first call, so that call has to come before any load; main makes it while printing its first
// line.
fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* given = std::getenv("QV_BENCH_DIR");
    fs::path d = fs::path(given ? given : fs::current_path()) / ("qv-project-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "media");
    // Must exist before clear_temp, since directory_iterator throws on a missing folder.
    fs::create_directories(d / "tmp");
    ::setenv("TMPDIR", (d / "tmp").c_str(), 1);
    return d;
  }();
  return dir;
}

testing::FakeApp& app() {
  static testing::FakeApp a;
  // A static initialiser serves as a run-once step: the folder is granted on the first call only,
  // after `a` has been constructed.
  static const bool granted = [] {
    a.state().get<FileGrants>().grant_folder(bench_dir().string());
    return true;
  }();
  (void)granted;
  return a;
}

// Writing the path as a JSON value escapes quotes and backslashes, so the result can be spliced
// straight into the argument texts.
std::string quoted(const std::string& s) { return json::write_compact(json::Value(s)); }

// The arguments are parsed on every call, so the timed loops include that cost. A parse failure
// comes back as an error without the handler being called.
Result<Reply> run(Handler handler, const char* name, const std::string& args) {
  auto parsed = json::parse(args);
  if (!parsed.ok()) return Err{parsed.error().display()};
  CommandCall call{app(), name, "main", *parsed};
  return handler(call);
}

std::vector<std::string> media_files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    // The fixed seed gives the same bytes in every run. One generator feeds all the files in turn,
    // so their contents differ from each other.
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(kMediaBytes / 8);
    for (std::size_t i = 0; i < kMediaFiles; ++i) {
      for (auto& w : block) w = rng();
      const fs::path p = bench_dir() / "media" / ("clip" + std::to_string(i) + ".mp4");
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()), std::streamsize(kMediaBytes));
      out.push_back(p.string());
    }
    return out;
  }();
  return files;
}

// The primary media and two video layers, each on its own file, all embedded.
std::string embedded_project() {
  const auto files = media_files();
  std::string items;
  // Starts at 1 because file 0 is the primary media. With three files this yields layers v1 and
  // v2, with orders 1 and 2 and one comma between them.
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (i > 1) items += ",";
    items += R"({"kind":"effect","id":"v)" + std::to_string(i) + R"(","type":"video_layer","enabled":true,"order":)" +
             std::to_string(i) + R"(,"parameters":{"videoPath":)" + quoted(files[i]) + "}}";
  }
  return R"({"version":"1.0.0","id":"bench","name":"Bench","createdAt":"2026-01-01T00:00:00Z",)"
         R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":{"type":"video","referenceType":"embedded","path":)" +
         quoted(files[0]) +
         R"(,"filename":"clip0.mp4","mimeType":"video/mp4","dimensions":{"width":2,"height":2}}},"canvas":{},"items":[)" +
         items + R"(],"animation":{"enabled":false}})";
}

const fs::path& saved_archive() {
  static const fs::path p = bench_dir() / "media-project.qorvex";
  return p;
}

// Empties the folder but keeps it, because TMPDIR still points there.
void clear_temp() {
  for (const auto& e : fs::directory_iterator(bench_dir() / "tmp")) fs::remove_all(e.path());
}

void BM_SaveProject(benchmark::State& state) {
  // Built before the loop, so generating the random media on first use is not timed.
  const std::string args =
      R"({"path":)" + quoted(saved_archive().string()) + R"(,"project":)" + embedded_project() + "}";
  for (auto _ : state) {
    auto r = run(commands::save_project, "save_project", args);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
  // Counts media bytes only: 3 × 104,857,600 = 314,572,800 an iteration.
  state.SetBytesProcessed(std::int64_t(state.iterations() * kMediaFiles * kMediaBytes));
}

void BM_LoadProject(benchmark::State& state) {
  const std::string args = R"({"path":)" + quoted(saved_archive().string()) + "}";
  for (auto _ : state) {
    auto r = run(commands::load_project, "load_project", args);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    // Deleting the extracted media is kept off the clock, and stops copies from piling up over the
    // repetitions.
    state.PauseTiming();
    clear_temp();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kMediaFiles * kMediaBytes));
}

void shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_ZipStore(benchmark::State& state) {
  // Called only for its effect: the files must be on disk before zip reads the folder.
  media_files();
  const std::string zip = (bench_dir() / "plain.zip").string();
  for (auto _ : state) {
    state.PauseTiming();
    // zip updates an archive that already exists, so the old one goes first and each run writes a
    // whole new file.
    fs::remove(zip);
    state.ResumeTiming();
    shell(state, "cd '" + bench_dir().string() + "' && zip -q -0 -r '" + zip + "' media");
  }
}

void BM_Unzip(benchmark::State& state) {
  const fs::path out = bench_dir() / "unzipped";
  const std::string zip = (bench_dir() / "plain.zip").string();
  if (!fs::exists(zip)) shell(state, "cd '" + bench_dir().string() + "' && zip -q -0 -r '" + zip + "' media");
  for (auto _ : state) {
    state.PauseTiming();
    // With the old output gone, unzip creates its files each time instead of overwriting them.
    fs::remove_all(out);
    state.ResumeTiming();
    shell(state, "unzip -q -o '" + zip + "' -d '" + out.string() + "'");
  }
}

const std::string& big_manifest() {
  static const std::string text = bench::make_manifest_text();
  return text;
}

// Holds the same text that BM_ManifestRecordsAlone parses, so the two timings differ by the
// loading work around the records.
const fs::path& manifest_archive() {
  static const fs::path p = [] {
    const fs::path path = bench_dir() / "big-manifest.qorvex";
    AssetStore assets;
    (void)commands::write_project_file(path.string(), big_manifest(), {}, assets, nullptr);
    return path;
  }();
  return p;
}

void BM_OpenBigManifest(benchmark::State& state) {
  const std::string args = R"({"path":)" + quoted(manifest_archive().string()) + "}";
  for (auto _ : state) {
    auto r = run(commands::load_project, "load_project", args);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}

void BM_ManifestRecordsAlone(benchmark::State& state) {
  for (auto _ : state) {
    // Reads from text already in memory, so no file or archive access is timed.
    auto doc = document::read_project_document(big_manifest());
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
}

// Benchmarks run in the order registered here, which puts each writer before its reader. Real time
// is needed because zip and unzip work in child processes, whose CPU time is not counted in this
// one.
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenBigManifest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestRecordsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  std::printf("media: %zu files of %zu MiB in %s; manifest: %zu bytes\n", qv::kMediaFiles, qv::kMediaBytes >> 20,
              qv::bench_dir().c_str(), qv::big_manifest().size());
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    // Prints nothing when either benchmark was filtered out or the divisor is zero. Medians of 240
    // and 200 would print 1.20.
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-58s %6.2f\n", what, m[a] / m[b]);
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("save 300 MB embedded / zip -0 -r (at most 1.2)", "BM_SaveProject", "BM_ZipStore");
  ratio("load 300 MB embedded / unzip (at most 1.2)", "BM_LoadProject", "BM_Unzip");
  ratio("open 10 MB manifest / its records alone (at most 1.5)", "BM_OpenBigManifest", "BM_ManifestRecordsAlone");
  // Removes only the per-process subfolder; the folder named by QV_BENCH_DIR stays.
  std::filesystem::remove_all(qv::bench_dir());
  return 0;
}
