/*
 * Maps the pixel sort effect's parameter record to and from its outside form, JSON keys, by means
 * of one descriptor table. The table pairs each key with a struct member and a reading rule. The
 * two functions after it hold no key list of their own: they hand the record type to generic
 * templates, one giving a filled record or a JSON error, the other turning a key into a position.
 * Entry order is therefore part of the format, because positions also number the elements of the
 * array form. Nothing here looks at pixels or judges whether a value makes sense for sorting.
 */
#include "effects/pixel_sort/pixel_sort.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Gives the shared description of the record. The pointer parameter has no name and is never read;
// its type alone picks this overload, so a null pointer of the right type is enough to call it.
// The table is a function-local static, built on the first call and kept until the program ends,
// so callers may hold the returned reference. The language makes that first construction happen
// once even when several threads arrive together, and since the object is const, later calls can
// share it without locking.
const json::RecordDesc& record_desc(const PixelSortParameters*) {
  using R = PixelSortParameters;
  // Positions follow this list, not the struct: sortBy is 0, order is 1 and quantity, the last, is
  // 100. A new entry in the middle moves each later key by one, which changes what existing
  // array-form data means, while an entry added at the end leaves the old positions alone but
  // moves the skipped-key value from 101 to 102. The text and the member of an entry are separate
  // arguments, so renaming a member need not change the stored key. The three lenient entries are
  // the seeds; the other entries use the plain field reader, fieldOctaves included.
  static const json::RecordDesc d = json::record<R>(
      "PixelSortParameters", {json::field<&R::sortBy>("sortBy").defaulted(),
                              json::field<&R::order>("order").defaulted(),
                              json::field<&R::inverse>("inverse").defaulted(),
                              json::field<&R::mirror>("mirror").defaulted(),
                              json::field<&R::mirrorKnee>("mirrorKnee").defaulted(),
                              json::field<&R::onlySorted>("onlySorted").defaulted(),
                              json::field<&R::target>("target").defaulted(),
                              json::field<&R::trigger>("trigger").defaulted(),
                              json::field<&R::thresholdLower>("thresholdLower").defaulted(),
                              json::field<&R::thresholdUpper>("thresholdUpper").defaulted(),
                              json::field<&R::intervalMode>("intervalMode").defaulted(),
                              json::field<&R::maxLength>("maxLength").defaulted(),
                              json::field<&R::minLength>("minLength").defaulted(),
                              json::field<&R::maxLengthUnit>("maxLengthUnit").defaulted(),
                              json::field<&R::minLengthUnit>("minLengthUnit").defaulted(),
                              json::field<&R::randomOffset>("randomOffset").defaulted(),
                              json::field<&R::intervalLength>("intervalLength").defaulted(),
                              json::field<&R::intervalLengthUnit>("intervalLengthUnit").defaulted(),
                              json::field<&R::intervalLengthVariance>("intervalLengthVariance").defaulted(),
                              json::lenient<&R::intervalSeed>("intervalSeed").defaulted(),
                              json::field<&R::intervalShift>("intervalShift").defaulted(),
                              json::field<&R::pathMode>("pathMode").defaulted(),
                              json::field<&R::angle>("angle").defaulted(),
                              json::field<&R::intervalThickness>("intervalThickness").defaulted(),
                              json::field<&R::intervalThicknessUnit>("intervalThicknessUnit").defaulted(),
                              json::field<&R::wavelength>("wavelength").defaulted(),
                              json::field<&R::wavelengthUnit>("wavelengthUnit").defaulted(),
                              json::field<&R::amplitude>("amplitude").defaulted(),
                              json::field<&R::amplitudeUnit>("amplitudeUnit").defaulted(),
                              json::field<&R::origin>("origin").defaulted(),
                              json::field<&R::pathScale>("pathScale").defaulted(),
                              json::field<&R::xOrigin>("xOrigin").defaulted(),
                              json::field<&R::yOrigin>("yOrigin").defaulted(),
                              json::field<&R::pathStartX>("pathStartX").defaulted(),
                              json::field<&R::pathStartY>("pathStartY").defaulted(),
                              json::field<&R::pathControl1X>("pathControl1X").defaulted(),
                              json::field<&R::pathControl1Y>("pathControl1Y").defaulted(),
                              json::field<&R::pathControl2X>("pathControl2X").defaulted(),
                              json::field<&R::pathControl2Y>("pathControl2Y").defaulted(),
                              json::field<&R::pathEndX>("pathEndX").defaulted(),
                              json::field<&R::pathEndY>("pathEndY").defaulted(),
                              json::field<&R::pathWidth>("pathWidth").defaulted(),
                              json::field<&R::pathWidthUnit>("pathWidthUnit").defaulted(),
                              json::field<&R::pathDirection>("pathDirection").defaulted(),
                              json::field<&R::pathFalloff>("pathFalloff").defaulted(),
                              json::field<&R::pathWaveAmplitude>("pathWaveAmplitude").defaulted(),
                              json::field<&R::pathWaveAmplitudeUnit>("pathWaveAmplitudeUnit").defaulted(),
                              json::field<&R::pathWaveFrequency>("pathWaveFrequency").defaulted(),
                              json::field<&R::pathWavePhase>("pathWavePhase").defaulted(),
                              json::field<&R::pathShear>("pathShear").defaulted(),
                              json::field<&R::pathStartWidth>("pathStartWidth").defaulted(),
                              json::field<&R::pathEndWidth>("pathEndWidth").defaulted(),
                              json::field<&R::pathStartFeather>("pathStartFeather").defaulted(),
                              json::field<&R::pathEndFeather>("pathEndFeather").defaulted(),
                              json::field<&R::blastOriginX>("blastOriginX").defaulted(),
                              json::field<&R::blastOriginY>("blastOriginY").defaulted(),
                              json::field<&R::sweepOriginX>("sweepOriginX").defaulted(),
                              json::field<&R::sweepOriginY>("sweepOriginY").defaulted(),
                              json::field<&R::sweepExponent>("sweepExponent").defaulted(),
                              json::field<&R::sweepMirror>("sweepMirror").defaulted(),
                              json::field<&R::rainAngle>("rainAngle").defaulted(),
                              json::field<&R::rainNoiseScale>("rainNoiseScale").defaulted(),
                              json::field<&R::rainNoiseAmplitude>("rainNoiseAmplitude").defaulted(),
                              json::field<&R::rainNoiseAmplitudeUnit>("rainNoiseAmplitudeUnit").defaulted(),
                              json::lenient<&R::rainSeed>("rainSeed").defaulted(),
                              json::field<&R::dipoleAX>("dipoleAX").defaulted(),
                              json::field<&R::dipoleAY>("dipoleAY").defaulted(),
                              json::field<&R::dipoleBX>("dipoleBX").defaulted(),
                              json::field<&R::dipoleBY>("dipoleBY").defaulted(),
                              json::field<&R::dipoleSign>("dipoleSign").defaulted(),
                              json::field<&R::karmanSpacing>("karmanSpacing").defaulted(),
                              json::field<&R::karmanRadius>("karmanRadius").defaulted(),
                              json::field<&R::karmanStrength>("karmanStrength").defaulted(),
                              json::field<&R::karmanOffset>("karmanOffset").defaulted(),
                              json::field<&R::obstacleX>("obstacleX").defaulted(),
                              json::field<&R::obstacleY>("obstacleY").defaulted(),
                              json::field<&R::obstacleRadius>("obstacleRadius").defaulted(),
                              json::field<&R::fieldTightness>("fieldTightness").defaulted(),
                              json::field<&R::fieldScale>("fieldScale").defaulted(),
                              json::field<&R::fieldScaleUnit>("fieldScaleUnit").defaulted(),
                              json::field<&R::fieldOctaves>("fieldOctaves").defaulted(),
                              json::lenient<&R::fieldSeed>("fieldSeed").defaulted(),
                              json::field<&R::sourceBlur>("sourceBlur").defaulted(),
                              json::field<&R::sourceBlurUnit>("sourceBlurUnit").defaulted(),
                              json::field<&R::curveSmoothness>("curveSmoothness").defaulted(),
                              json::field<&R::continuousStreamlines>("continuousStreamlines").defaulted(),
                              json::field<&R::streamlineStyle>("streamlineStyle").defaulted(),
                              json::field<&R::smoothing>("smoothing").defaulted(),
                              json::field<&R::intervalBlur>("intervalBlur").defaulted(),
                              json::field<&R::pathAntialias>("pathAntialias").defaulted(),
                              json::field<&R::feather>("feather").defaulted(),
                              json::field<&R::featherKnee>("featherKnee").defaulted(),
                              json::field<&R::featherOpacity>("featherOpacity").defaulted(),
                              json::field<&R::featherStart>("featherStart").defaulted(),
                              json::field<&R::featherMid>("featherMid").defaulted(),
                              json::field<&R::featherEnd>("featherEnd").defaulted(),
                              json::field<&R::gradient>("gradient").defaulted(),
                              json::field<&R::palette>("palette").defaulted(),
                              json::field<&R::stops>("stops").defaulted(),
                              json::field<&R::colorSpace>("colorSpace").defaulted(),
                              json::field<&R::quantity>("quantity").defaulted()});
  // The struct's width and height have no entry above, so they stay at 0 after reading and the
  // effect's entry must set them before anything measures the image. The defaulted() marks carry
  // no values: the defaults are the member initialisers in the struct, such as 24 for pathWidth or
  // "%" for maxLengthUnit, so a default is changed there and not in this table.
  return d;
}

// Reads a whole record through the generic reader and passes its outcome on unchanged, either the
// record or a JsonError, so callers have to test the result before using it. No step follows the
// reading: units are still texts, angle is still in degrees and the thresholds are still
// percentages. Turning those into working values belongs to the effect run, which does it on its
// own copy, so a record read here can be kept or reused for a different image size.
Result<PixelSortParameters, json::JsonError> pixel_sort_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelSortParameters>(parameters);
}

// Answers from the same record type as the reader, so the position of a key and the way it is read
// cannot drift apart. For example "inverse" gives 2 and "mirrorKnee" gives 4, while "Inverse"
// gives 101 because case counts. Since 101 equals the number of entries, a caller must compare
// against it before using the result as an index.
std::size_t pixel_sort_param_field_from_str(std::string_view key) {
  return document::field_index<PixelSortParameters>(key);
}

}  // namespace qv::effects
