// Scratch plans of multi-pass GPU effects: which GPU buffers to allocate for the intermediates
// of an execution plan at a frame size, sharing one buffer between intermediates whose
// lifetimes do not overlap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace qv::gpu {

// The fields of an effect's execution plan that scratch planning reads.
struct ExecutionPass {
  std::string name;                     // the pass, and the intermediate it writes
  std::vector<std::string> depends_on;  // passes whose intermediates it reads
  uint32_t divisor = 1;                 // intermediate size = frame size / divisor, rounded up
  std::optional<uint8_t> texel_kind;    // none: writes no intermediate; 2: four floats a texel
};

struct EffectExecutionPlan {
  std::string effect_type;
  std::vector<ExecutionPass> passes;  // in execution order
};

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
