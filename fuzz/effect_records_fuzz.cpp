// Every effect's parameter record read from arbitrary parameters, as the dispatchers read them:
// the first byte picks a registry row that has a reader, the rest is parsed as the stack item's
// parameters. Nothing may crash, leak or hang; a failure must carry a text.
//
// With QUORVANE_FUZZ_SEEDS=<folder> the program only writes one seed per row there, an object
// with every key of its record, and ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"

namespace {

using qv::effects::EffectEntry;

const std::vector<const EffectEntry*>& rows() {
  static const std::vector<const EffectEntry*> readers = [] {
    std::vector<const EffectEntry*> out;
    for (const EffectEntry& e : qv::effects::effect_registry())
      if (e.read) out.push_back(&e);
    return out;
  }();
  return readers;
}

void write_seeds(const std::string& folder) {
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const EffectEntry& e = *rows()[i];
    std::string seed(1, char(i));
    seed += '{';
    if (!e.family.empty()) seed += "\"effectType\":\"" + std::string(e.id) + "\",";
    for (const auto& field : e.record().fields) seed += "\"" + std::string(field.key) + "\":0,";
    seed.back() = '}';
    std::ofstream(folder + "/row" + std::to_string(i) + ".json", std::ios::binary) << seed;
  }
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
  if (size == 0 || rows().empty()) return 0;
  const EffectEntry& e = *rows()[data[0] % rows().size()];
  auto parameters = qv::json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!parameters.ok()) return 0;
  auto read = e.read(e, *parameters);
  if (!read.ok() && read.error().empty()) __builtin_trap();
  return 0;
}
