// The project archive reader on arbitrary bytes: every limit, name rule and entry read of a
// load, with a fresh asset store each time. Nothing may crash, leak or hang; a failure must
// carry a text, and a failed read leaves none of its extracted files behind.
//
// With QUORVANE_FUZZ_SEEDS=<folder> the program only writes seed archives there (as saving
// writes them: a manifest alone, one with an embedded asset, one with embedded audio and a
// generated video) and ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "commands/project_load.hpp"
#include "commands/project_save.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"

namespace {

using namespace qv;
using namespace qv::commands;

// Small limits so the fuzzer reaches them with small inputs.
const ArchiveLimits kLimits{.entries = 64, .manifest = 65536, .media = 65536, .total = 262144};

const Bytes kPng = {0x89, 'P',  'N',  'G',  13,   10,   26,   10,  0,   0,   0,    13,   'I',  'H',
                    'D',  'R',  0,    0,    0,    1,    0,    0,   0,   1,   8,    6,    0,    0,
                    0,    0x1f, 0x15, 0xc4, 0x89, 0,    0,    0,   13,  'I', 'D',  'A',  'T',  0x78,
                    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0,   5,   0,   1,    0xff, 0x89, 0x99,
                    0x3d, 0x1d, 0,    0,    0,    0,    'I',  'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

// `rest` follows the fields every manifest needs (the writer reads the manifest back).
void write_seed(const std::string& folder, const std::string& name, const std::string& rest,
                const ArchiveSources& media, AssetStore& store) {
  const std::string manifest =
      R"({"version":"1.0.0","id":"p","name":"seed","createdAt":"2026-01-01T00:00:00Z",)"
      R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":{"type":"image","referenceType":"relative",)"
      R"("path":"photo.png","filename":"photo.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}},)"
      R"("canvas":{},"animation":{"enabled":false},)" +
      rest;
  if (auto written = write_project_file(folder + "/" + name, manifest, media, store, nullptr); !written.ok()) {
    std::fprintf(stderr, "seed %s: %s\n", name.c_str(), written.error().c_str());
    std::abort();
  }
}

void write_seeds(const std::string& folder) {
  auto store = create_asset_store();
  (void)import_named_asset_bytes(*store, "a1", kPng, "a1.png");
  const std::string audio_file = folder + "/.audio.wav";
  std::ofstream(audio_file) << "RIFF";
  write_seed(folder, "manifest_only.qorvex", R"("items":[]})", {}, *store);
  write_seed(
      folder, "asset.qorvex",
      R"("items":[{"kind":"effect","id":"e","type":"image","enabled":true,"order":0,"parameters":{"assetId":"a1"}}]})",
      ArchiveSources{.asset_ids = {"a1"}}, *store);
  write_seed(
      folder, "audio_video.qorvex",
      R"("audio":{"source":"file","inputs":[{"id":"i","kind":"file","offsetSec":0,"gain":1,"muted":false,"referenceType":"embedded",)"
      R"("path":"media/audio/x.wav"}]},)"
      R"("items":[{"kind":"effect","id":"v","type":"image","enabled":true,"order":0,"parameters":{"generatedVideoEmbedded":true,"videoId":"g"}}]})",
      ArchiveSources{.generated = {{"g", audio_file}}, .audio = {{"media/audio/x.wav", audio_file}}}, *store);
  ::unlink(audio_file.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("QUORVANE_FUZZ_SEEDS")) {
    write_seeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes archive(data, data + size);
  auto store = create_asset_store();
  auto loaded = load_project_archive(archive, *store, kLimits);
  if (!loaded.ok()) {
    if (loaded.error().empty()) __builtin_trap();
    return 0;
  }
  for (const auto& f : loaded->temp_files) ::unlink(f.c_str());
  return 0;
}
