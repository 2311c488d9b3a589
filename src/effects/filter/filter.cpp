/*
 * Connects PhotonEffectParams to the JSON layer: a table pairs each key with its member, one
 * function reads a whole record from a JSON value, and another finds a field's position from its
 * key.
 */
#include "effects/filter/filter.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is unnamed and unread; its type alone picks this overload among the records.
const json::RecordDesc& record_desc(const PhotonEffectParams*) {
  using R = PhotonEffectParams;
  // Built on the first call, which the language makes safe between threads, and kept until the
  // program ends, so the returned reference stays valid. The entries stand in the struct's order,
  // 24 in all; a new member needs an entry here and changes the count that stands for an unknown
  // key. `threshold` and `samples` are read leniently, the others by the plain field rule.
  static const json::RecordDesc d =
      json::record<R>("PhotonEffectParams", {json::field<&R::effectType>("effectType").defaulted(),
                                             json::field<&R::brightness>("brightness").defaulted(),
                                             json::field<&R::contrast>("contrast").defaulted(),
                                             json::field<&R::saturation>("saturation").defaulted(),
                                             json::field<&R::hue>("hue").defaulted(),
                                             json::field<&R::sharpen>("sharpen").defaulted(),
                                             json::lenient<&R::threshold>("threshold").defaulted(),
                                             json::field<&R::radius>("radius").defaulted(),
                                             json::field<&R::sigma>("sigma").defaulted(),
                                             json::field<&R::amount>("amount").defaulted(),
                                             json::field<&R::blurRadius>("blurRadius").defaulted(),
                                             json::field<&R::blurRadiusUnit>("blurRadiusUnit").defaulted(),
                                             json::field<&R::focusWidth>("focusWidth").defaulted(),
                                             json::field<&R::focusWidthUnit>("focusWidthUnit").defaulted(),
                                             json::field<&R::depthFalloff>("depthFalloff").defaulted(),
                                             json::field<&R::depthFalloffUnit>("depthFalloffUnit").defaulted(),
                                             json::field<&R::angle>("angle").defaulted(),
                                             json::field<&R::distance>("distance").defaulted(),
                                             json::field<&R::distanceUnit>("distanceUnit").defaulted(),
                                             json::field<&R::centerX>("centerX").defaulted(),
                                             json::field<&R::centerY>("centerY").defaulted(),
                                             json::field<&R::blurStrength>("blurStrength").defaulted(),
                                             json::lenient<&R::samples>("samples").defaulted(),
                                             json::field<&R::posterizeLevels>("posterizeLevels").defaulted()});
  return d;
}

// A record that can't be read comes back as the JsonError, not as a set of defaults, so the caller
// decides what that means; filter_resident, for one, counts it as resident.
Result<PhotonEffectParams, json::JsonError> photon_effect_params_from_value(const json::Value& parameters) {
  return json::from_value<PhotonEffectParams>(parameters);
}

// Positions start at 0 for "effectType" and end at 23 for "posterizeLevels".
std::size_t identify_photon_effect_field(std::string_view key) {
  return document::field_index<PhotonEffectParams>(key);
}

}  // namespace qv::effects
