// The program a live-audio binding may be linked to, which moves the bound parameter on its
// own: a drift, a cycle or a generated keyframe curve, tagged by "kind". Every field is
// required and every record refuses unknown keys. Values are kept unchecked: the live-audio
// program's validation judges durations and keyframe order.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "document/render_animation.hpp"
#include "json/content.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::document {

// `time` in seconds from the start of the curve.
struct GeneratedKeyframe {
  double time = 0;
  double value = 0;
  KeyframeInterpolation easing = KeyframeInterpolation::Linear;
};

// `delta` is the change of the value over one duration, in seconds.
struct Drift {
  double delta = 0;
  double duration_seconds = 0;
};
struct Cycle {
  double delta = 0;
  double duration_seconds = 0;
};
struct Curve {
  double duration_seconds = 0;
  bool loop = false;
  std::vector<GeneratedKeyframe> keyframes;
};

// Tagged by "kind": "drift", "cycle", "curve".
struct LinkedProgram : std::variant<Drift, Cycle, Curve> {
  using variant::variant;
};

const json::RecordDesc& record_desc(const GeneratedKeyframe*);
const json::RecordDesc& record_desc(const Drift*);
const json::RecordDesc& record_desc(const Cycle*);
const json::RecordDesc& record_desc(const Curve*);
const json::UnionDesc& union_desc(const LinkedProgram*);

Result<LinkedProgram, json::JsonError> linked_program_from_value(const json::Value& v);
// The variant a "kind" value names: 0 drift, 1 cycle, 2 curve.
Result<std::size_t, json::JsonError> identify_linked_program_kind(const json::Value& kind);
// A variant's record from what the program's reader set aside: the object without its "kind"
// entry, or the elements after the tag.
Result<Drift, json::JsonError> linked_program_drift_from_content(const json::Content& c);
Result<Cycle, json::JsonError> linked_program_cycle_from_content(const json::Content& c);
Result<Curve, json::JsonError> linked_program_curve_from_content(const json::Content& c);
// A curve's set-aside "keyframes".
Result<std::vector<GeneratedKeyframe>, json::JsonError> generated_keyframes_from_value(const json::Content& c);

}  // namespace qv::document
