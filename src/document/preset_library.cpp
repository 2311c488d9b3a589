#include "document/preset_library.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const EffectPreset*) {
  using P = EffectPreset;
  static const RecordDesc d = record<P>("EffectPreset", {
                                                            field<&P::id>("id"),
                                                            field<&P::name>("name"),
                                                            field<&P::description>("description"),
                                                            field<&P::builtin>("builtin"),
                                                            field<&P::category>("category"),
                                                            field<&P::tags>("tags"),
                                                            field<&P::items>("items"),
                                                            field<&P::animation>("animation").omit_if_none(),
                                                            field<&P::demo_image>("demoImage").omit_if_none(),
                                                            field<&P::created_at>("createdAt"),
                                                        });
  return d;
}

const EnumDesc& enum_desc(const ExampleProjectKind*) {
  static const EnumDesc d = make_enum("ExampleProjectKind", {"still", "animation", "live"});
  return d;
}

const RecordDesc& record_desc(const ExampleProjectEntry*) {
  using E = ExampleProjectEntry;
  static const RecordDesc d = record<E>("ExampleProjectEntry", {
                                                                   field<&E::id>("id"),
                                                                   field<&E::name>("name"),
                                                                   field<&E::kind>("kind"),
                                                                   field<&E::description>("description"),
                                                                   field<&E::tags>("tags"),
                                                                   field<&E::thumbnail>("thumbnail"),
                                                               });
  return d;
}

const RecordDesc& record_desc(const DesktopVideoSource*) {
  using S = DesktopVideoSource;
  static const RecordDesc d = record<S>("DesktopVideoSource", {field<&S::id>("id"), field<&S::label>("label")});
  return d;
}

Result<std::vector<EffectPreset>, JsonError> read_effect_presets(std::string_view text) {
  return from_text<std::vector<EffectPreset>>(text);
}

std::string serialize_effect_preset(const EffectPreset& p) { return to_compact(p); }
void serialize_exported_effect_preset(Writer& w, const EffectPreset& p) { Codec<EffectPreset>::write(w, p); }
std::string serialize_exported_effect_presets(const std::vector<EffectPreset>& presets) {
  std::string out;
  Writer w(out, true);
  w.begin_array();
  for (const EffectPreset& p : presets) {
    w.element();
    serialize_exported_effect_preset(w, p);
  }
  w.end_array();
  return out;
}
std::string serialize_example_project(const ExampleProjectEntry& e) { return to_compact(e); }
std::string serialize_desktop_video_source(const DesktopVideoSource& s) { return to_compact(s); }

}  // namespace qv::document
