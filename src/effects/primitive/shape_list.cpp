/*
 * Describes one entry of the shape list to the JSON layer and reads a single entry from a JSON
 * value. The description pairs each key with a member of Shape; units, kinds and ranges are not
 * judged here but when resolve_shape turns the entry into pixels.
 */
#include "effects/primitive/shape_list.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const Shape*) {
  using R = Shape;
  // Built once on first use and then shared by reference. The quoted keys are separate from the
  // member pointers, so renaming a member leaves the stored name alone, while changing a key
  // changes what documents must contain. The two counts, polygonSides and starPoints, are declared
  // lenient, unlike the other fields.
  static const json::RecordDesc d =
      json::record<R>("Shape", {json::field<&R::id>("id").defaulted(),
                                json::field<&R::kind>("kind").defaulted(),
                                json::field<&R::x>("x").defaulted(),
                                json::field<&R::xUnit>("xUnit").defaulted(),
                                json::field<&R::y>("y").defaulted(),
                                json::field<&R::yUnit>("yUnit").defaulted(),
                                json::field<&R::width>("width").defaulted(),
                                json::field<&R::widthUnit>("widthUnit").defaulted(),
                                json::field<&R::height>("height").defaulted(),
                                json::field<&R::heightUnit>("heightUnit").defaulted(),
                                json::field<&R::anchorX>("anchorX").defaulted(),
                                json::field<&R::anchorY>("anchorY").defaulted(),
                                json::field<&R::rotation>("rotation").defaulted(),
                                json::field<&R::color>("color").defaulted(),
                                json::field<&R::opacity>("opacity").defaulted(),
                                json::field<&R::fill>("fill").defaulted(),
                                json::field<&R::strokeWidth>("strokeWidth").defaulted(),
                                json::field<&R::strokeWidthUnit>("strokeWidthUnit").defaulted(),
                                json::field<&R::feather>("feather").defaulted(),
                                json::field<&R::featherUnit>("featherUnit").defaulted(),
                                json::lenient<&R::polygonSides>("polygonSides").defaulted(),
                                json::lenient<&R::starPoints>("starPoints").defaulted(),
                                json::field<&R::starInnerRatio>("starInnerRatio").defaulted()});
  return d;
}

// A successful read does not mean the shape is visible: one with zero opacity or zero width can be
// read and is dropped later.
Result<Shape, json::JsonError> shape_from_value(const json::Value& value) { return json::from_value<Shape>(value); }

}  // namespace qv::effects
