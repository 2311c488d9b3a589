#include "document/scene3d.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const Scene3DEnvironment*) {
  using E = Scene3DEnvironment;
  static const RecordDesc d =
      record<E>("Scene3DEnvironment",
                {
                    field<&E::background>("background").defaulted(),
                    field<&E::background_color>("backgroundColor").defaulted(),
                    field<&E::gradient_color_a>("gradientColorA").defaulted(),
                    field<&E::gradient_color_b>("gradientColorB").defaulted(),
                    field<&E::gradient_angle>("gradientAngle").defaulted(),
                    field<&E::gradient_offset>("gradientOffset").defaulted(),
                    field<&E::ambient_intensity>("ambientIntensity").defaulted(),
                    field<&E::ambient_color>("ambientColor").defaulted(),
                    field<&E::lighting_source>("lightingSource").defaulted(),
                    field<&E::environment_preset>("environmentPreset").defaulted(),
                    field<&E::environment_asset_id>("environmentAssetId").defaulted().omit_if_none(),
                    field<&E::environment_asset_filename>("environmentAssetFilename").defaulted().omit_if_none(),
                    field<&E::environment_intensity>("environmentIntensity").defaulted(),
                    field<&E::environment_rotation>("environmentRotation").defaulted(),
                    field<&E::ground_shadow_enabled>("groundShadowEnabled").defaulted(),
                    field<&E::ground_height_mode>("groundHeightMode").defaulted(),
                    field<&E::ground_height>("groundHeight").defaulted(),
                    field<&E::ground_shadow_opacity>("groundShadowOpacity").defaulted(),
                    field<&E::ground_shadow_color>("groundShadowColor").defaulted(),
                });
  return d;
}

const RecordDesc& record_desc(const Scene3DRenderSettings*) {
  using R = Scene3DRenderSettings;
  static const RecordDesc d =
      record<R>("Scene3DRenderSettings", {
                                             field<&R::performance_tier>("performanceTier").defaulted(),
                                             field<&R::pipeline_version>("pipelineVersion").defaulted(),
                                             field<&R::tonemap>("tonemap").defaulted(),
                                             field<&R::exposure>("exposure").defaulted(),
                                             field<&R::msaa_samples>("msaaSamples").defaulted(),
                                             field<&R::output_pass>("outputPass").defaulted(),
                                         });
  return d;
}

const RecordDesc& record_desc(const Scene3DNode*) {
  using N = Scene3DNode;
  static const RecordDesc d = record<N>("Scene3DNode", {
                                                           field<&N::id>("id"),
                                                           field<&N::kind>("kind"),
                                                           field<&N::node_type>("nodeType"),
                                                           field<&N::name>("name"),
                                                           field<&N::enabled>("enabled").defaulted(),
                                                           field<&N::order>("order"),
                                                           field<&N::parameters>("parameters").defaulted(),
                                                       });
  return d;
}

Scene3DEnvironment default_scene3d_environment() { return {}; }
Scene3DRenderSettings default_scene3d_render_settings() { return {}; }

Result<Scene3DEnvironment, JsonError> scene3d_environment_from_value(const Value& v) {
  return from_value<Scene3DEnvironment>(v);
}
Result<Scene3DRenderSettings, JsonError> scene3d_render_settings_from_value(const Value& v) {
  return from_value<Scene3DRenderSettings>(v);
}
Result<std::vector<Scene3DNode>, JsonError> scene3d_nodes_from_value(const Value& v) {
  return from_value<std::vector<Scene3DNode>>(v);
}

std::string serialize_scene3d_environment(const Scene3DEnvironment& e) { return to_compact(e); }
std::string serialize_scene3d_render_settings(const Scene3DRenderSettings& r) { return to_compact(r); }

void scene3d_environment_to_value(Value::Object& out, const Scene3DEnvironment& e) {
  out.insert_or_assign("environment", to_value(e));
}
void scene3d_render_settings_to_value(Value::Object& out, const Scene3DRenderSettings& r) {
  out.insert_or_assign("render", to_value(r));
}

}  // namespace qv::document
