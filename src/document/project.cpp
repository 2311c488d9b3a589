#include "document/project.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const ExportConfig*) {
  using E = ExportConfig;
  static const RecordDesc d = record<E>("ExportConfig", {
                                                            field<&E::format>("format"),
                                                            field<&E::quality>("quality"),
                                                            field<&E::path>("path").omit_if_none(),
                                                            field<&E::settings>("settings").omit_if_none(),
                                                        });
  return d;
}

const RecordDesc& record_desc(const QuorvaneProject*) {
  using P = QuorvaneProject;
  static const RecordDesc d =
      record<P>("QuorvaneProject", {
                                       field<&P::version>("version"),
                                       field<&P::id>("id"),
                                       field<&P::name>("name"),
                                       field<&P::created_at>("createdAt"),
                                       field<&P::updated_at>("updatedAt"),
                                       field<&P::media>("media"),
                                       field<&P::canvas>("canvas"),
                                       field<&P::items>("items"),
                                       field<&P::animation>("animation"),
                                       field<&P::export_settings>("exportSettings").omit_if_none(),
                                       field<&P::thumbnail>("thumbnail").defaulted().omit_if_none(),
                                       field<&P::masks>("masks").defaulted().omit_if_default(),
                                       field<&P::audio>("audio").defaulted().omit_if_none(),
                                       field<&P::control_bindings>("controlBindings").defaulted().omit_if_default(),
                                       field<&P::control_input>("controlInput").defaulted().omit_if_none(),
                                   });
  return d;
}

const RecordDesc& record_desc(const CreativeDocument*) {
  using C = CreativeDocument;
  static const RecordDesc d = record<C>("CreativeDocument",
                                        {
                                            field<&C::items>("items"),
                                            field<&C::animation>("animation"),
                                            field<&C::control_bindings>("controlBindings"),
                                            field<&C::name>("name"),
                                        },
                                        {.deny_unknown = true});
  return d;
}

Result<std::size_t, JsonError> identify_creative_document_field(std::string_view key) {
  const RecordDesc& d = Codec<CreativeDocument>::desc();
  const int i = d.find(key);
  if (i < 0) return Err{unknown_field(key, d.keys)};
  return static_cast<std::size_t>(i);
}

Result<QuorvaneProject, JsonError> project_document_from_value(const Value& v) {
  return from_value<QuorvaneProject>(v);
}
Result<QuorvaneProject, JsonError> read_project_document(std::string_view text) {
  return from_text<QuorvaneProject>(text);
}
Result<std::optional<ExportConfig>, JsonError> export_config_from_value(const Value& v) {
  return from_value<std::optional<ExportConfig>>(v);
}
std::string serialize_project_document(const QuorvaneProject& p) { return to_compact(p); }
std::string write_project_manifest(const QuorvaneProject& p) { return to_indented(p); }

}  // namespace qv::document
