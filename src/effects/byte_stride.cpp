/*
 * Describes the byte stride record to the JSON layer and decodes it from a parsed value; the texts
 * and numbers are not interpreted here.
 */
#include "effects/byte_stride.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is never read; its type picks the overload. The description is built on the first
// call and shared afterwards.
const json::RecordDesc& record_desc(const ByteStrideParameters*) {
  using R = ByteStrideParameters;
  static const json::RecordDesc d =
      json::record<R>("ByteStrideParameters", {json::field<&R::strideMode>("strideMode").defaulted(),
                                               json::field<&R::strideError>("strideError").defaulted(),
                                               json::field<&R::strideErrorUnit>("strideErrorUnit").defaulted(),
                                               json::field<&R::bitFormat>("bitFormat").defaulted()});
  return d;
}

Result<ByteStrideParameters, json::JsonError> byte_stride_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ByteStrideParameters>(parameters);
}

}  // namespace qv::effects
