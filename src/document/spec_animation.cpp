#include "document/spec_animation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const SpecKeyframe*) {
  using K = SpecKeyframe;
  static const RecordDesc d = record<K>("SpecKeyframe", {
                                                            field<&K::timestamp>("timestamp"),
                                                            field<&K::value>("value"),
                                                            field<&K::interpolation>("interpolation").omit_if_none(),
                                                        });
  return d;
}

const RecordDesc& record_desc(const SpecTrack*) {
  using T = SpecTrack;
  static const RecordDesc d =
      record<T>("SpecTrack", {field<&T::parameter_path>("parameterPath"), field<&T::keyframes>("keyframes")});
  return d;
}

const RecordDesc& record_desc(const SpecAnimation*) {
  using A = SpecAnimation;
  static const RecordDesc d =
      record<A>("SpecAnimation", {field<&A::duration>("duration"), field<&A::tracks>("tracks")});
  return d;
}

Result<std::optional<SpecAnimation>, JsonError> read_spec_animation(std::string_view text) {
  return from_text<std::optional<SpecAnimation>>(text);
}
Result<std::vector<SpecTrack>, JsonError> read_spec_tracks(std::string_view text) {
  return from_text<std::vector<SpecTrack>>(text);
}
Result<std::vector<SpecKeyframe>, JsonError> read_spec_keyframes(std::string_view text) {
  return from_text<std::vector<SpecKeyframe>>(text);
}

}  // namespace qv::document
