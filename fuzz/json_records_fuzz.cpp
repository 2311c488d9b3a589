// Records read from arbitrary text, directly, through a parsed value and as buffered content:
// every kind of field, enum and union the framework has (the test fixtures' records), and the
// records that presets, animation, control, audio, assets and diagnostics exchange with the page
// and with their files. The first byte picks the record. Nothing may crash or leak; a record
// that reads is written and read again.
//
// With QUORVANE_FUZZ_SEEDS=<folder> the program only writes one seed per record there, its
// defaults written compact behind its byte, and ends.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_inputs.hpp"
#include "audio/live_audio_program.hpp"
#include "document/animation.hpp"
#include "document/audio.hpp"
#include "document/control.hpp"
#include "document/linked_program.hpp"
#include "document/media_asset.hpp"
#include "document/preset_instance.hpp"
#include "document/preset_library.hpp"
#include "document/product_events.hpp"
#include "document/render_animation.hpp"
#include "document/spec_animation.hpp"
#include "document/stock_search.hpp"
#include "document/wire_records.hpp"
#include "fixtures.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "json/transform.hpp"
#include "state/asset_store.hpp"
#include "state/presentation_diagnostics.hpp"
#include "state/product_analytics_queue.hpp"

using namespace qv::json;

namespace {

template <class T>
void read_all_ways(std::string_view text) {
  if (auto r = from_text<T>(text); r.ok()) {
    (void)from_text<T>(to_compact(*r));
    (void)from_value<T>(to_value(*r));
    (void)to_indented(*r);
  } else if (r.error().message.empty()) {
    __builtin_trap();
  }
  if (const auto value = parse(text); value.ok()) (void)from_value<T>(*value);
  TextReader r(text);
  Content c;
  if (read_content(r, c) && r.end()) {
    T out{};
    (void)Codec<T>::read(c, out, Ctx::Buffered);
  }
}

template <class... Ts>
struct Records {
  static void read(std::uint8_t pick, std::string_view text) {
    using Reader = void (*)(std::string_view);
    static constexpr Reader readers[] = {&read_all_ways<Ts>...};
    readers[pick % sizeof...(Ts)](text);
  }
  static void write_seeds(const std::string& folder) {
    std::size_t i = 0;
    ((std::ofstream(folder + "/record" + std::to_string(i) + ".json", std::ios::binary) << char(i) << to_compact(Ts{}),
      ++i),
     ...);
  }
};

namespace t = qv::json::testing;
namespace d = qv::document;
namespace a = qv::audio;

using Fuzzed =
    Records<t::ParamRange, t::Numbers, t::Lenients, t::Layered, t::Media, t::MotionShape, t::LinkedProgram,
            t::ProductEvent, t::StrictEvent, t::Amount, t::Layer, t::Item, t::ObjectOnly, t::Holder, t::Programs,
            Transform, d::PresetInstance, d::MidiInputConfiguration, d::OscInputConfiguration,
            std::vector<d::ControlBinding>, d::MidiInputSource, d::ProjectControlInput, std::vector<d::EffectPreset>,
            d::BuiltinFile, d::MediaAssets, d::RenderAnimationProject, d::AnimationProject, d::SpecAnimation,
            d::PreviewSpec, d::LinkedProgram, d::GeneratedKeyframe, d::AudioSettings, d::StockSearchFilters,
            d::ProductEvent, d::WindowProbeResult, d::AiCreditSource, a::NativeLiveAudioProgram, a::FileInput,
            a::AudioExportConfig, std::vector<qv::AssetMeta>, qv::PersistedQueue, qv::QueuedEvent,
            qv::RealtimeOutputPresentationBatch>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("QUORVANE_FUZZ_SEEDS")) {
    Fuzzed::write_seeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fuzzed::read(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
