#include "effects/surface/material_fx.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MaterialFxParameters*) {
  using R = MaterialFxParameters;
  static const json::RecordDesc d = json::record<R>(
      "MaterialFxParameters", {json::field<&R::effectType>("effectType").defaulted(),
                               json::field<&R::hologramScale>("hologramScale").defaulted(),
                               json::field<&R::hologramScaleUnit>("hologramScaleUnit").defaulted(),
                               json::field<&R::hologramAngle>("hologramAngle").defaulted(),
                               json::field<&R::hologramIntensity>("hologramIntensity").defaulted(),
                               json::field<&R::hologramShift>("hologramShift").defaulted(),
                               json::field<&R::hologramSaturation>("hologramSaturation").defaulted(),
                               json::field<&R::hologramGrain>("hologramGrain").defaulted(),
                               json::field<&R::chromeScale>("chromeScale").defaulted(),
                               json::field<&R::chromeScaleUnit>("chromeScaleUnit").defaulted(),
                               json::field<&R::chromeWarp>("chromeWarp").defaulted(),
                               json::field<&R::chromeWarpUnit>("chromeWarpUnit").defaulted(),
                               json::field<&R::chromeReflectivity>("chromeReflectivity").defaulted(),
                               json::field<&R::chromeContrast>("chromeContrast").defaulted(),
                               json::field<&R::chromeSmoothness>("chromeSmoothness").defaulted(),
                               json::field<&R::chromeFlow>("chromeFlow").defaulted(),
                               json::field<&R::chromeTint>("chromeTint").defaulted(),
                               json::field<&R::topoSpacing>("topoSpacing").defaulted(),
                               json::field<&R::topoSpacingUnit>("topoSpacingUnit").defaulted(),
                               json::field<&R::topoHeight>("topoHeight").defaulted(),
                               json::field<&R::topoInk>("topoInk").defaulted(),
                               json::field<&R::topoContourWidth>("topoContourWidth").defaulted(),
                               json::field<&R::topoContourWidthUnit>("topoContourWidthUnit").defaulted(),
                               json::field<&R::topoLightAngle>("topoLightAngle").defaulted(),
                               json::field<&R::topoPosterize>("topoPosterize").defaulted(),
                               json::field<&R::topoTint>("topoTint").defaulted(),
                               json::field<&R::neonThreshold>("neonThreshold").defaulted(),
                               json::field<&R::neonIntensity>("neonIntensity").defaulted(),
                               json::field<&R::neonRadius>("neonRadius").defaulted(),
                               json::field<&R::neonRadiusUnit>("neonRadiusUnit").defaulted(),
                               json::field<&R::neonDistortion>("neonDistortion").defaulted(),
                               json::field<&R::neonDistortionUnit>("neonDistortionUnit").defaulted(),
                               json::field<&R::neonHueShift>("neonHueShift").defaulted(),
                               json::field<&R::neonEdgeWidth>("neonEdgeWidth").defaulted(),
                               json::field<&R::neonColor>("neonColor").defaulted(),
                               json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<MaterialFxParameters, json::JsonError> material_fx_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MaterialFxParameters>(parameters);
}

}  // namespace qv::effects
