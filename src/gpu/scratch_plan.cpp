/*
 * Decides which passes of an effect can share a scratch buffer, and how large each buffer is.
 * Validation comes first, then the last reader of each pass is found, slots are handed out in pass
 * order, and sizes are worked out from the image size. Passes without a texel kind get no slot.
 * The result lists the slots and maps pass names to indices in that list.
 */
#include "gpu/scratch_plan.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace qv::gpu {
namespace {

std::string quoted(const std::string& name) { return "`" + name + "`"; }

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// The sum is taken in 64 bits so that a large v cannot wrap; d must not be 0. For example, 1081
// over 2 gives 541.
uint32_t ceil_div(uint32_t v, uint32_t d) { return uint32_t((uint64_t(v) + d - 1) / d); }

struct Open {
  uint32_t divisor;
  uint8_t kind;
  size_t free_after;
};

}  // namespace

Status<> validate_effect_execution_plan(const EffectExecutionPlan& plan) {
  const std::string& type = plan.effect_type;
  std::set<std::string, std::less<>> seen;
  for (const auto& pass : plan.passes) {
    if (blank(pass.name)) return Err{type + " contains an unnamed pass"};
    if (!seen.insert(pass.name).second) return Err{type + " contains duplicate pass " + quoted(pass.name)};
    if (pass.texel_kind && pass.divisor == 0)
      return Err{type + " pass " + quoted(pass.name) + " has a zero resolution divisor"};
    for (const auto& dep : pass.depends_on)
      if (!seen.contains(dep))
        return Err{type + " pass " + quoted(pass.name) + " depends on missing or later pass " + quoted(dep)};
  }
  return ok_unit;
}

Result<ScratchPlan> build_effect_scratch_plan(const EffectExecutionPlan& plan, uint32_t width, uint32_t height) {
  if (auto s = validate_effect_execution_plan(plan); !s.ok()) return Err{s.error()};
  const auto& passes = plan.passes;
  std::map<std::string, size_t, std::less<>> last_use;
  for (size_t i = 0; i < passes.size(); ++i) {
    // Later readers overwrite earlier ones, so the highest index remains. A pass that nobody reads
    // gets its own index, and its slot is free from the next pass on.
    for (const auto& dep : passes[i].depends_on) last_use[dep] = i;
    last_use.try_emplace(passes[i].name, i);
  }
  // Slot assignment: the first slot of the same divisor and kind that is free before this pass.
  std::vector<Open> open;
  struct Assignment {
    const ExecutionPass* pass;
    size_t slot;
  };
  std::vector<Assignment> assignments;
  for (size_t i = 0; i < passes.size(); ++i) {
    const auto& pass = passes[i];
    if (!pass.texel_kind) continue;
    auto it = std::find_if(open.begin(), open.end(), [&](const Open& o) {
      // The comparison is strict because a pass must not write into a slot it still reads. If pass
      // 1 reads pass 0, it needs another slot, while pass 2 may take over the slot of pass 0.
      return o.divisor == pass.divisor && o.kind == *pass.texel_kind && o.free_after < i;
    });
    if (it == open.end()) it = open.insert(open.end(), Open{pass.divisor, *pass.texel_kind, 0});
    auto use = last_use.find(pass.name);
    it->free_after = use == last_use.end() ? i : use->second;
    // Slots are kept as indices because growing `open` can invalidate iterators.
    assignments.push_back({&pass, size_t(it - open.begin())});
  }
  std::vector<std::optional<ScratchSlot>> table(open.size());
  ScratchPlan out;
  for (const auto& a : assignments) {
    const uint32_t d = std::max(a.pass->divisor, 1u);
    const uint32_t w = std::max(ceil_div(width, d), 1u), h = std::max(ceil_div(height, d), 1u);
    // Half of 1920 x 1080 at 16 bytes a texel is 960 x 540 x 16 = 8294400 bytes.
    const uint64_t texel = *a.pass->texel_kind == 2 ? 16 : 4;
    uint64_t bytes;
    if (__builtin_mul_overflow(uint64_t(w), uint64_t(h), &bytes) || __builtin_mul_overflow(bytes, texel, &bytes))
      return Err{plan.effect_type + " scratch buffer dimensions overflow"};
    const ScratchSlot slot{a.slot, bytes, w, h, a.pass->divisor, *a.pass->texel_kind};
    auto& entry = table[a.slot];
    if (!entry)
      entry = slot;
    else if (!(*entry == slot))
      return Err{plan.effect_type + " scratch slot " + std::to_string(a.slot) + " was assigned incompatible layouts"};
    out.slot_of[a.pass->name] = a.slot;
  }
  // Each entry is filled by now, since a slot is opened only together with an assignment to it.
  for (auto& s : table) out.slots.push_back(*s);
  return out;
}

}  // namespace qv::gpu
