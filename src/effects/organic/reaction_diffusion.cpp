/*
 * Reads the reaction-diffusion settings from JSON and names their fields by position. One
 * descriptor ties each JSON key to its struct member, and json::from_value finds it through the
 * record_desc overload for the type. Nothing here interprets a model, preset or mode text or
 * limits a number, so code that takes the record must be ready for unknown words and extreme
 * values. A second lookup turns a bare key into a field position without reading a value.
 */
#include "effects/organic/reaction_diffusion.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument is a type tag: it is unnamed and not read, so a null pointer of the right type is
// enough to select this overload. The returned reference stays valid for the rest of the program
// because the descriptor is a function-local static.
const json::RecordDesc& record_desc(const ReactionDiffusionParameters*) {
  using R = ReactionDiffusionParameters;
  // Initialised once, on the first call, and C++ makes that safe when several threads arrive
  // together. The entries stand in the same order as the struct's members, and the field positions
  // callers receive rely on order, so a new setting belongs at the same place in both. All entries
  // are defaulted, which lets a sparse object keep the struct's initial values. The two unsigned
  // counts, iterations and seedSeed, use json::lenient; the rest use json::field.
  static const json::RecordDesc d = json::record<R>(
      "ReactionDiffusionParameters", {json::field<&R::model>("model").defaulted(),
                                      json::field<&R::preset>("preset").defaulted(),
                                      json::field<&R::feedRate>("feedRate").defaulted(),
                                      json::field<&R::killRate>("killRate").defaulted(),
                                      json::field<&R::diffusionU>("diffusionU").defaulted(),
                                      json::field<&R::diffusionV>("diffusionV").defaulted(),
                                      json::field<&R::fnA>("fnA").defaulted(),
                                      json::field<&R::fnB>("fnB").defaulted(),
                                      json::field<&R::fnEpsilon>("fnEpsilon").defaulted(),
                                      json::field<&R::fnCurrent>("fnCurrent").defaulted(),
                                      json::lenient<&R::iterations>("iterations").defaulted(),
                                      json::field<&R::dt>("dt").defaulted(),
                                      json::field<&R::boundary>("boundary").defaulted(),
                                      json::field<&R::seedMode>("seedMode").defaulted(),
                                      json::field<&R::seedThreshold>("seedThreshold").defaulted(),
                                      json::field<&R::seedChannel>("seedChannel").defaulted(),
                                      json::field<&R::seedNoise>("seedNoise").defaulted(),
                                      json::lenient<&R::seedSeed>("seedSeed").defaulted(),
                                      json::field<&R::centerSeed>("centerSeed").defaulted(),
                                      json::field<&R::centerSeedX>("centerSeedX").defaulted(),
                                      json::field<&R::centerSeedY>("centerSeedY").defaulted(),
                                      json::field<&R::centerSeedRadius>("centerSeedRadius").defaulted(),
                                      json::field<&R::seedPoints>("seedPoints").defaulted(),
                                      json::field<&R::modulateMode>("modulateMode").defaulted(),
                                      json::field<&R::modulationStrength>("modulationStrength").defaulted(),
                                      json::field<&R::modulationChannel>("modulationChannel").defaulted(),
                                      json::field<&R::patternMapPresetA>("patternMapPresetA").defaulted(),
                                      json::field<&R::patternMapPresetB>("patternMapPresetB").defaulted(),
                                      json::field<&R::flowMode>("flowMode").defaulted(),
                                      json::field<&R::flowStrength>("flowStrength").defaulted(),
                                      json::field<&R::flowAngle>("flowAngle").defaulted(),
                                      json::field<&R::outputMap>("outputMap").defaulted(),
                                      json::field<&R::compositeColor>("compositeColor").defaulted(),
                                      json::field<&R::compositeOpacity>("compositeOpacity").defaulted(),
                                      json::field<&R::outputContrast>("outputContrast").defaulted(),
                                      json::field<&R::outputGamma>("outputGamma").defaulted(),
                                      json::field<&R::invertOutput>("invertOutput").defaulted(),
                                      json::field<&R::colormap>("colormap").defaulted(),
                                      json::field<&R::stops>("stops").defaulted(),
                                      json::field<&R::invertColormap>("invertColormap").defaulted(),
                                      json::field<&R::lightAngle>("lightAngle").defaulted(),
                                      json::field<&R::lightElevation>("lightElevation").defaulted(),
                                      json::field<&R::lightStrength>("lightStrength").defaulted(),
                                      json::field<&R::reliefHeight>("reliefHeight").defaulted(),
                                      json::field<&R::reliefAmbient>("reliefAmbient").defaulted(),
                                      json::field<&R::reliefSource>("reliefSource").defaulted(),
                                      json::field<&R::useGpu>("useGpu").defaulted(),
                                      json::field<&R::simulationResolution>("simulationResolution").defaulted()});
  return d;
}

// A value that cannot be read comes back as a JsonError instead of a partly filled record. A
// successful result says nothing about ranges: a negative dt or an unknown boundary word still has
// to be dealt with by whoever uses it.
Result<ReactionDiffusionParameters, json::JsonError> reaction_diffusion_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<ReactionDiffusionParameters>(parameters);
}

// Positions count from zero in descriptor order: "model" gives 0, "feedRate" gives 2, "useGpu"
// gives 46 and "simulationResolution" gives 47. Inserting a field moves the later positions and
// the not-found value with them, so code that compares against these numbers must change too.
std::size_t identify_reaction_diffusion_field(std::string_view key) {
  return document::field_index<ReactionDiffusionParameters>(key);
}

}  // namespace qv::effects
