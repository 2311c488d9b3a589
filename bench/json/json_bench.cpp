// The project manifest path on a 10 MB manifest (1,000 layers, 20,000 keyframes, 500 preset
// instances) built through the document's records: read from text and from a parsed value,
// written indented (the archive) and compact (the page); against RapidJSON's and simdjson's
// DOM parse of the same text (RapidJSON also with correctly rounded numbers, as ours are;
// simdjson with a parser per document and with one reused) and `jq -c .` on the same file as
// a process, in the same run. And a render request's 40 effect layers: the effects' parameter
// records read from the parsed request, against the parse of the request's text. Prints the
// medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "../median_reporter.hpp"
#include "document/project.hpp"
#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "project_doc.hpp"

namespace {

using namespace qv;

const std::string& manifest_text() {
  static const std::string text = bench::make_manifest_text();
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
}

void BM_OurParseToValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(manifest_text());
    if (!v.ok()) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BM_RapidJsonDom(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(manifest_text().data(), manifest_text().size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  set_bytes(state);
}

// With correctly rounded numbers, as ours are: RapidJSON's default parse may be off by an ulp.
void BM_RapidJsonDomFullPrecision(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(manifest_text().data(), manifest_text().size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  set_bytes(state);
}

// A fresh parser per document, as a command that opens one project would use it.
void BM_SimdjsonDom(benchmark::State& state) {
  const simdjson::padded_string padded(manifest_text());
  for (auto _ : state) {
    simdjson::dom::parser parser;
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

// One parser kept across documents, as a long-lived reader would keep it.
void BM_SimdjsonDomReused(benchmark::State& state) {
  const simdjson::padded_string padded(manifest_text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_ManifestFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = document::read_project_document(manifest_text());
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_ManifestFromValue(benchmark::State& state) {
  const json::Value v = *json::parse(manifest_text());
  for (auto _ : state) {
    auto doc = document::project_document_from_value(v);
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_ManifestWriteIndented(benchmark::State& state) {
  const auto doc = *document::read_project_document(manifest_text());
  for (auto _ : state) benchmark::DoNotOptimize(document::write_project_manifest(doc));
  set_bytes(state);
}

void BM_ManifestWriteCompact(benchmark::State& state) {
  const auto doc = *document::read_project_document(manifest_text());
  for (auto _ : state) benchmark::DoNotOptimize(document::serialize_project_document(doc));
  set_bytes(state);
}

// What `jq -c .` does, through the records: read the manifest text, write it compact.
void BM_ManifestTextToCompact(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = document::read_project_document(manifest_text());
    if (!doc.ok()) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(document::serialize_project_document(*doc));
  }
  set_bytes(state);
}

// The command-line tool a user would reach for: read, parse and write compact, as a process.
void BM_JqCompact(benchmark::State& state) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qv_bench_json_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return state.SkipWithError("no temporary file");
  close(fd);
  std::ofstream(path) << manifest_text();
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

// Parameters as the page sends them: every key of the record, each with a value of a kind the
// record reads (found by trying a few), for a realistic mix of ten effects.
json::Value full_parameters(const effects::EffectEntry& e) {
  json::Value::Object o;
  if (!e.family.empty()) o["effectType"] = json::Value(std::string(e.id));
  const json::Value candidates[] = {json::Value(0.5), json::Value("px"), json::Value(true), json::Value(2),
                                    json::Value(json::Value::Array{})};
  for (const auto& field : e.record().fields)
    for (const json::Value& value : candidates) {
      o.insert_or_assign(std::string(field.key), value);
      if (e.read(e, json::Value(o)).ok()) break;
      o.erase(std::string(field.key));
    }
  return json::Value(std::move(o));
}

const std::string& request_text() {
  static const std::string text = [] {
    const std::pair<const char*, const char*> mix[] = {{"data_corruption", "bit_plane"},
                                                       {"data_corruption", "channel_swap"},
                                                       {"", "pixel_sort"},
                                                       {"distortion", "wave"},
                                                       {"texture", "halftone"},
                                                       {"texture", "dither"},
                                                       {"surface", "bloom"},
                                                       {"", "image_correction"},
                                                       {"", "gradient_map"},
                                                       {"", "text"}};
    json::Value::Array items;
    for (int i = 0; i < 40; ++i) {
      const auto [family, id] = mix[i % 10];
      const effects::EffectEntry& e = *effects::find_effect(family, id);
      json::Value::Object item;
      item["kind"] = json::Value("effect");
      item["id"] = json::Value("layer-" + std::to_string(i));
      item["type"] = json::Value(std::string(*family ? family : id));
      item["enabled"] = json::Value(true);
      item["order"] = json::Value(i);
      item["parameters"] = full_parameters(e);
      items.emplace_back(std::move(item));
    }
    json::Value::Object request;
    request["items"] = json::Value(std::move(items));
    request["scale"] = json::Value(1.0);
    return json::write_compact(json::Value(std::move(request)));
  }();
  return text;
}

void BM_RequestParseToValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(request_text());
    if (!v.ok()) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
}

// What the dispatchers read of each layer: its registry row and its parameter record.
void BM_RequestParameterRecords(benchmark::State& state) {
  const json::Value request = *json::parse(request_text());
  for (auto _ : state) {
    for (const json::Value& item : *request.find("items")->as_array()) {
      const json::Value& parameters = *item.find("parameters");
      auto row = effects::resolve_effect(*item.find("type")->as_string(), parameters);
      if (!row.ok() || !(*row)->read(**row, parameters).ok()) state.SkipWithError("a layer does not read");
    }
  }
}

BENCHMARK(BM_OurParseToValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDomFullPrecision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDomReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestTextToCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RequestParseToValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestParameterRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const auto doc = *document::read_project_document(manifest_text());
  std::size_t keyframes = 0;
  for (const auto& t : doc.animation.project->tracks) keyframes += t.keyframes.size();
  std::printf("manifest: %zu bytes, %zu top-level stack items, %zu keyframes, %zu preset instances\n",
              manifest_text().size(), doc.items.size(), keyframes, doc.animation.project->preset_instances.size());
  std::printf("render request: %zu bytes, 40 effect layers\n", request_text().size());
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-62s %6.2f\n", what, m[a] / m[b]);
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("manifest text -> records -> compact / jq -c . (as a process)", "BM_ManifestTextToCompact", "BM_JqCompact");
  ratio("manifest read from text / jq -c . (as a process)", "BM_ManifestFromText", "BM_JqCompact");
  ratio("manifest read from text / RapidJSON DOM parse", "BM_ManifestFromText", "BM_RapidJsonDom");
  ratio("manifest read from text / RapidJSON DOM, full precision", "BM_ManifestFromText",
        "BM_RapidJsonDomFullPrecision");
  ratio("manifest read from text / our value parse", "BM_ManifestFromText", "BM_OurParseToValue");
  ratio("manifest read from a parsed value / our value parse", "BM_ManifestFromValue", "BM_OurParseToValue");
  ratio("our value parse / RapidJSON DOM", "BM_OurParseToValue", "BM_RapidJsonDom");
  ratio("our value parse / RapidJSON DOM, full precision", "BM_OurParseToValue", "BM_RapidJsonDomFullPrecision");
  ratio("our value parse / simdjson DOM, a parser per document", "BM_OurParseToValue", "BM_SimdjsonDom");
  ratio("our value parse / simdjson DOM, one parser reused", "BM_OurParseToValue", "BM_SimdjsonDomReused");
  ratio("manifest write indented / manifest read from text", "BM_ManifestWriteIndented", "BM_ManifestFromText");
  ratio("manifest write compact / manifest read from text", "BM_ManifestWriteCompact", "BM_ManifestFromText");
  ratio("40 layers' parameter records / the request's value parse (at most 0.5)", "BM_RequestParameterRecords",
        "BM_RequestParseToValue");
  benchmark::Shutdown();
  return 0;
}
