// Parameter edits applied to a running Live stack without rebuilding it: only a value of the
// same shape on an effect whose set-up does not depend on it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "document/stack_item.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv {

struct ContinuousParameterChange {
  std::string id;
  json::Value parameters;
};
const json::RecordDesc& record_desc(const ContinuousParameterChange*);

enum class ContinuousEdit : std::uint8_t { Applied, NotFound };
// Finds the item by id (nested lists too) and replaces its parameters, or answers the refusal.
std::variant<ContinuousEdit, std::string> apply_continuous_parameter_change(std::vector<document::StackItem>& items,
                                                                            const ContinuousParameterChange& change);
// Same JSON kind throughout: arrays of one length, objects with the same keys.
bool same_parameter_shape(const json::Value& a, const json::Value& b);

}  // namespace qv
