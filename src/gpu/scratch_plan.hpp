// Scratch plans of multi-pass GPU effects: which GPU buffers to allocate for the intermediates
// of an execution plan at a frame size, sharing one buffer between intermediates whose
// lifetimes do not overlap.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gpu/plan_types.hpp"
#include "utils/result.hpp"

namespace qv::gpu {

struct ScratchSlot {
  uint64_t index = 0;
  uint64_t byte_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t divisor = 0;  // as the plan gives it (0 and 1 both mean full size)
  uint8_t texel_kind = 0;
  bool operator==(const ScratchSlot&) const = default;
};

struct ScratchPlan {
  std::vector<ScratchSlot> slots;
  std::map<std::string, uint64_t, std::less<>> slot_of;  // pass name -> slot index
};

Status<> validate_effect_execution_plan(const EffectExecutionPlan& plan);

Result<ScratchPlan> build_effect_scratch_plan(const EffectExecutionPlan& plan, uint32_t width, uint32_t height);

}  // namespace qv::gpu
