/*
 * Reads the reaction fusion settings from JSON into a plain record. The descriptor maps keys to
 * members, and json::from_value uses it to fill a record that starts from the struct's own
 * defaults. Numbers and words pass through without range checks, because the limits are applied
 * later, when the record is resolved for the GPU.
 */
#include "effects/organic/reaction_fusion.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Overload resolution picks this function by the pointer's type alone, and the pointer is not
// dereferenced. Generic JSON code can thus ask for the descriptor without having a record at hand.
const json::RecordDesc& record_desc(const ReactionFusionParameters*) {
  using R = ReactionFusionParameters;
  // A local static, built on the first call and reused by later ones, so the returned reference
  // does not dangle. All entries are defaulted: an object holding just "style" is accepted and
  // leaves scale at 72 and scaleUnit at "px". A member added to the struct but not listed here
  // would keep its initial value whatever the JSON says. The unsigned members warpIterations and
  // seed are read through json::lenient.
  static const json::RecordDesc d =
      json::record<R>("ReactionFusionParameters", {json::field<&R::style>("style").defaulted(),
                                                   json::field<&R::scale>("scale").defaulted(),
                                                   json::field<&R::scaleUnit>("scaleUnit").defaulted(),
                                                   json::field<&R::flow>("flow").defaulted(),
                                                   json::field<&R::sourceInfluence>("sourceInfluence").defaulted(),
                                                   json::field<&R::reaction>("reaction").defaulted(),
                                                   json::field<&R::sharpness>("sharpness").defaulted(),
                                                   json::field<&R::detail>("detail").defaulted(),
                                                   json::field<&R::roughness>("roughness").defaulted(),
                                                   json::field<&R::falloff>("falloff").defaulted(),
                                                   json::field<&R::warpScale>("warpScale").defaulted(),
                                                   json::lenient<&R::warpIterations>("warpIterations").defaulted(),
                                                   json::field<&R::ridgeSharpness>("ridgeSharpness").defaulted(),
                                                   json::field<&R::fieldBlend>("fieldBlend").defaulted(),
                                                   json::field<&R::anisotropy>("anisotropy").defaulted(),
                                                   json::field<&R::anisoAngle>("anisoAngle").defaulted(),
                                                   json::field<&R::phase>("phase").defaulted(),
                                                   json::lenient<&R::seed>("seed").defaulted(),
                                                   json::field<&R::outputMode>("outputMode").defaulted(),
                                                   json::field<&R::outputMap>("outputMap").defaulted(),
                                                   json::field<&R::compositeColor>("compositeColor").defaulted(),
                                                   json::field<&R::duotoneColor>("duotoneColor").defaulted(),
                                                   json::field<&R::compositeOpacity>("compositeOpacity").defaulted(),
                                                   json::field<&R::outputContrast>("outputContrast").defaulted(),
                                                   json::field<&R::outputGamma>("outputGamma").defaulted(),
                                                   json::field<&R::invertOutput>("invertOutput").defaulted(),
                                                   json::field<&R::colormap>("colormap").defaulted(),
                                                   json::field<&R::stops>("stops").defaulted(),
                                                   json::field<&R::invertColormap>("invertColormap").defaulted(),
                                                   json::field<&R::lightAngle>("lightAngle").defaulted(),
                                                   json::field<&R::lightElevation>("lightElevation").defaulted(),
                                                   json::field<&R::lightStrength>("lightStrength").defaulted()});
  return d;
}

// Failure is reported in the Result, so callers must check it before taking the record. A
// warpIterations of 0 gets through here and is raised to 1 when the GPU block is built.
Result<ReactionFusionParameters, json::JsonError> reaction_fusion_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ReactionFusionParameters>(parameters);
}

}  // namespace qv::effects
