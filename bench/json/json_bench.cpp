// The JSON core on a 5 MB project-like document: parse into a value and into records, write
// back compact and indented; against RapidJSON's and simdjson's DOM parse of the same text
// and `jq -c .`, in the same run. Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "json/from_value.hpp"
#include "json/text.hpp"
#include "project_doc.hpp"

namespace {

using namespace qv;

const std::string& project_text() {
  static const std::string text = bench::make_project_text(2000);
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * project_text().size()));
}

void BM_OurParseToValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(project_text());
    if (!v.ok()) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BM_RapidJsonDom(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(project_text().data(), project_text().size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  set_bytes(state);
}

void BM_SimdjsonDom(benchmark::State& state) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(project_text());
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

// simdjson reuses one parser; a fresh one per document shows the cost of its allocation too.
void BM_SimdjsonDomFreshParser(benchmark::State& state) {
  const simdjson::padded_string padded(project_text());
  for (auto _ : state) {
    simdjson::dom::parser parser;
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_OurRecordsFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::from_text<bench::ProjectDoc>(project_text());
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_OurRecordsFromValue(benchmark::State& state) {
  const json::Value v = *json::parse(project_text());
  for (auto _ : state) {
    auto doc = json::from_value<bench::ProjectDoc>(v);
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_OurWriteRecordsCompact(benchmark::State& state) {
  const auto doc = *json::from_text<bench::ProjectDoc>(project_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::to_compact(doc));
  set_bytes(state);
}

void BM_OurWriteRecordsIndented(benchmark::State& state) {
  const auto doc = *json::from_text<bench::ProjectDoc>(project_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::to_indented(doc));
  set_bytes(state);
}

void BM_OurWriteValueCompact(benchmark::State& state) {
  const json::Value v = *json::parse(project_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(v));
  set_bytes(state);
}

void BM_OurWriteValueIndented(benchmark::State& state) {
  const json::Value v = *json::parse(project_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::write_indented(v));
  set_bytes(state);
}

// The command-line tool a user would reach for: read, parse and write compact, as a process.
void BM_JqCompact(benchmark::State& state) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qv_bench_json_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return state.SkipWithError("no temporary file");
  close(fd);
  std::ofstream(path) << project_text();
  const std::string command = "jq -c . '" + path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("jq failed");
      break;
    }
  }
  unlink(path.c_str());
  set_bytes(state);
}

BENCHMARK(BM_OurParseToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDomFreshParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurRecordsFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurRecordsFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWriteRecordsCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWriteRecordsIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWriteValueCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWriteValueIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps the median of each benchmark's repetitions (or its single run).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Aggregate || !medians.count(name)) medians[name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  std::printf("document: %zu bytes\n", project_text().size());
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-58s %6.2f\n", what, m[a] / m[b]);
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("our value parse / RapidJSON DOM (goal <= 1.5)", "BM_OurParseToValue", "BM_RapidJsonDom");
  ratio("our value parse / simdjson DOM", "BM_OurParseToValue", "BM_SimdjsonDom");
  ratio("our value parse / simdjson DOM, fresh parser", "BM_OurParseToValue", "BM_SimdjsonDomFreshParser");
  ratio("our value parse / jq -c .", "BM_OurParseToValue", "BM_JqCompact");
  ratio("records from text / value parse", "BM_OurRecordsFromText", "BM_OurParseToValue");
  ratio("records from a parsed value / value parse (goal < 1)", "BM_OurRecordsFromValue", "BM_OurParseToValue");
  ratio("write records compact / value parse", "BM_OurWriteRecordsCompact", "BM_OurParseToValue");
  ratio("write records indented / value parse", "BM_OurWriteRecordsIndented", "BM_OurParseToValue");
  if (m.count("BM_OurParseToValue") && m.count("BM_OurWriteValueCompact") && m.count("BM_JqCompact"))
    std::printf("%-58s %6.2f\n", "our parse + write compact / jq -c .",
                (m["BM_OurParseToValue"] + m["BM_OurWriteValueCompact"]) / m["BM_JqCompact"]);
  benchmark::Shutdown();
  return 0;
}
