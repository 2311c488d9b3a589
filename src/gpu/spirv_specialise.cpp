#include "gpu/spirv_specialise.hpp"

#include <spirv-tools/libspirv.h>
#include <spirv-tools/optimizer.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv::gpu {
namespace {

// The opcodes the case pruning reads; the rest it copies as they are.
enum : uint16_t {
  kOpName = 5,
  kOpMemberName = 6,
  kOpExtInstImport = 11,
  kOpFunction = 54,
  kOpFunctionEnd = 56,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpGroupDecorate = 74,
  kOpGroupMemberDecorate = 75,
  kOpPhi = 245,
  kOpLoopMerge = 246,
  kOpSelectionMerge = 247,
  kOpLabel = 248,
  kOpBranch = 249,
  kOpBranchConditional = 250,
  kOpSwitch = 251,
  kOpUnreachable = 255,
  kOpDecorateId = 332,
  kOpDecorateString = 5632,
  kOpMemberDecorateString = 5633,
};

struct Instruction {
  size_t offset;  // of its first word in the module
  uint16_t words;
  uint16_t opcode;
  uint32_t result;  // 0 for none
};

std::optional<std::vector<Instruction>> parse_instructions(std::span<const uint32_t> spirv) {
  struct Parsed {
    const uint32_t* base;
    size_t size;
    std::vector<Instruction> list;
    bool ok = true;
  } parsed{spirv.data(), spirv.size(), {}};
  std::unique_ptr<spv_context_t, void (*)(spv_context)> context(spvContextCreate(SPV_ENV_VULKAN_1_3), spvContextDestroy);
  const auto on_instruction = [](void* data, const spv_parsed_instruction_t* inst) -> spv_result_t {
    auto& p = *static_cast<Parsed*>(data);
    // The words must be the module's own, so an offset names them.
    if (inst->words < p.base || inst->words + inst->num_words > p.base + p.size) {
      p.ok = false;
      return SPV_ERROR_INVALID_BINARY;
    }
    p.list.push_back({size_t(inst->words - p.base), inst->num_words, inst->opcode, inst->result_id});
    return SPV_SUCCESS;
  };
  if (spvBinaryParse(context.get(), &parsed, spirv.data(), spirv.size(), nullptr, on_instruction, nullptr) !=
          SPV_SUCCESS ||
      !parsed.ok)
    return std::nullopt;
  return std::move(parsed.list);
}

// The module with its largest switch (of 16 cases or more) holding only the cases `kept` names
// (the others take its default) and the blocks that leaves unreachable removed. lavapipe and the optimiser both spend
// their time on the whole module, where a kernel's case is a small part of it: pruned first, the
// optimiser reads what remains. None where the module has a shape this does not follow (an
// unreachable loop continue, grouped decorations, non-semantic debug text): the optimiser then
// does it all.
std::optional<std::vector<uint32_t>> prune_switch_cases(std::span<const uint32_t> spirv,
                                                        std::span<const uint32_t> kept) {
  auto parsed = parse_instructions(spirv);
  if (!parsed) return std::nullopt;
  const std::vector<Instruction>& insts = *parsed;
  const auto word = [&](const Instruction& inst, size_t i) { return spirv[inst.offset + i]; };

  // The switch with the most cases, and the function that holds it.
  size_t the_switch = 0, function_begin = 0, function_end = 0, current_function = 0;
  for (size_t i = 0; i < insts.size(); ++i) {
    const auto& inst = insts[i];
    if (inst.opcode == kOpExtInstImport) {
      const char* name = reinterpret_cast<const char*>(&spirv[inst.offset + 2]);
      if (std::string_view(name, strnlen(name, (inst.words - 2) * 4)).starts_with("NonSemantic.")) return std::nullopt;
    }
    if (inst.opcode == kOpGroupDecorate || inst.opcode == kOpGroupMemberDecorate) return std::nullopt;
    if (inst.opcode == kOpFunction) current_function = i;
    if (inst.opcode == kOpSwitch && (the_switch == 0 || inst.words > insts[the_switch].words)) {
      the_switch = i;
      function_begin = current_function;
    }
  }
  // A kernel switch has many cases and 32-bit literals.
  constexpr uint16_t kFewestCases = 16;
  if (the_switch == 0 || insts[the_switch].words < 3 + 2 * kFewestCases || (insts[the_switch].words - 3) % 2 != 0)
    return std::nullopt;
  for (function_end = function_begin; function_end < insts.size() && insts[function_end].opcode != kOpFunctionEnd;)
    ++function_end;
  if (function_end == insts.size()) return std::nullopt;

  std::vector<uint32_t> pruned_switch{0, word(insts[the_switch], 1), word(insts[the_switch], 2)};
  for (size_t i = 3; i + 1 < insts[the_switch].words; i += 2)
    if (std::find(kept.begin(), kept.end(), word(insts[the_switch], i)) != kept.end()) {
      pruned_switch.push_back(word(insts[the_switch], i));
      pruned_switch.push_back(word(insts[the_switch], i + 1));
    }
  pruned_switch[0] = uint32_t(pruned_switch.size()) << 16 | kOpSwitch;

  // The function's blocks: each from its label to its last instruction.
  struct Block {
    size_t first, last;
    uint32_t label;
    uint32_t merge = 0, continue_target = 0;
  };
  std::vector<Block> blocks;
  std::unordered_map<uint32_t, size_t> block_of;
  for (size_t i = function_begin; i < function_end; ++i) {
    if (insts[i].opcode == kOpLabel) {
      block_of[insts[i].result] = blocks.size();
      blocks.push_back({i, i, insts[i].result});
    } else if (!blocks.empty()) {
      blocks.back().last = i;
      if (insts[i].opcode == kOpSelectionMerge) blocks.back().merge = word(insts[i], 1);
      if (insts[i].opcode == kOpLoopMerge) {
        blocks.back().merge = word(insts[i], 1);
        blocks.back().continue_target = word(insts[i], 2);
      }
    }
  }
  if (blocks.empty()) return std::nullopt;
  const auto successors = [&](const Block& b) {
    std::vector<uint32_t> out;
    const Instruction& end = insts[b.last];
    if (end.opcode == kOpBranch) out.push_back(word(end, 1));
    if (end.opcode == kOpBranchConditional) out = {word(end, 2), word(end, 3)};
    if (end.opcode == kOpSwitch) {
      const bool pruned = b.last == the_switch;
      const size_t words = pruned ? pruned_switch.size() : end.words;
      const auto at = [&](size_t i) { return pruned ? pruned_switch[i] : word(end, i); };
      out.push_back(at(2));
      for (size_t i = 4; i < words; i += 2) out.push_back(at(i));
    }
    return out;
  };
  std::vector<char> reachable(blocks.size(), 0);
  std::vector<size_t> stack{0};
  reachable[0] = 1;
  while (!stack.empty()) {
    const size_t b = stack.back();
    stack.pop_back();
    for (uint32_t label : successors(blocks[b])) {
      auto it = block_of.find(label);
      if (it == block_of.end()) return std::nullopt;
      if (!reachable[it->second]) {
        reachable[it->second] = 1;
        stack.push_back(it->second);
      }
    }
  }
  // A reachable construct keeps its merge block, even one no path reaches (it becomes a lone
  // OpUnreachable, as the structured rules allow); an unreachable continue is left to the optimiser.
  std::vector<char> emptied(blocks.size(), 0);
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (!reachable[b]) continue;
    if (blocks[b].continue_target && !reachable[block_of.at(blocks[b].continue_target)]) return std::nullopt;
    if (blocks[b].merge) {
      auto it = block_of.find(blocks[b].merge);
      if (it == block_of.end()) return std::nullopt;
      if (!reachable[it->second]) emptied[it->second] = 1;
    }
  }
  std::unordered_set<uint32_t> removed;  // ids defined in the code that goes
  for (size_t b = 0; b < blocks.size(); ++b)
    if (!reachable[b])
      for (size_t i = blocks[b].first + (emptied[b] ? 1 : 0); i <= blocks[b].last; ++i)
        if (insts[i].result) removed.insert(insts[i].result);

  std::vector<uint32_t> out(spirv.begin(), spirv.begin() + 5);
  out.reserve(spirv.size());
  const auto copy = [&](const Instruction& inst) {
    out.insert(out.end(), spirv.begin() + inst.offset, spirv.begin() + inst.offset + inst.words);
  };
  size_t next_block = 0;
  for (size_t i = 0; i < insts.size(); ++i) {
    const Instruction& inst = insts[i];
    if (i >= function_begin && i < function_end && next_block < blocks.size() && i == blocks[next_block].first) {
      const Block& b = blocks[next_block++];
      if (emptied[next_block - 1]) {
        copy(inst);
        out.push_back(1u << 16 | kOpUnreachable);
      }
      if (!reachable[next_block - 1]) {
        i = b.last;
        continue;
      }
    }
    switch (inst.opcode) {
      case kOpName:
      case kOpMemberName:
      case kOpDecorate:
      case kOpMemberDecorate:
      case kOpDecorateId:
      case kOpDecorateString:
      case kOpMemberDecorateString:
        if (removed.count(word(inst, 1))) continue;
        copy(inst);
        break;
      case kOpPhi: {
        // Only the edges from blocks that stay.
        std::vector<uint32_t> phi{0, word(inst, 1), word(inst, 2)};
        for (size_t w = 3; w + 1 < inst.words; w += 2) {
          auto it = block_of.find(word(inst, w + 1));
          if (it != block_of.end() && !reachable[it->second]) continue;
          phi.push_back(word(inst, w));
          phi.push_back(word(inst, w + 1));
        }
        phi[0] = uint32_t(phi.size()) << 16 | kOpPhi;
        out.insert(out.end(), phi.begin(), phi.end());
        break;
      }
      default:
        if (i == the_switch)
          out.insert(out.end(), pruned_switch.begin(), pruned_switch.end());
        else
          copy(inst);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<uint32_t>> specialise_spirv(std::span<const uint32_t> spirv, SpecialisedConstants constants) {
  std::optional<std::vector<uint32_t>> pruned;
  if (!constants.kept_cases.empty()) pruned = prune_switch_cases(spirv, constants.kept_cases);
  if (pruned) spirv = *pruned;
  std::unordered_map<uint32_t, std::vector<uint32_t>> values;
  for (uint32_t i = 0; i < constants.values.size(); ++i) values[constants.first_id + i] = {constants.values[i]};
  std::string messages;
  spvtools::Optimizer opt(SPV_ENV_VULKAN_1_3);
  opt.SetMessageConsumer([&](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
    if (level <= SPV_MSG_ERROR) messages += std::string(messages.empty() ? "" : "; ") + message;
  });
  // glslc's optimiser has inlined every routine into the entry point: what the constants decide
  // folds, the branches they rule out go, and nothing else changes, so the driver sees the code
  // it would have kept.
  opt.RegisterPass(spvtools::CreateStripDebugInfoPass())
      .RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
      .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
      .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass())
      .RegisterPass(spvtools::CreateCCPPass())
      .RegisterPass(spvtools::CreateDeadBranchElimPass())
      .RegisterPass(spvtools::CreateAggressiveDCEPass())
      .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
      .RegisterPass(spvtools::CreateEliminateDeadConstantPass())
      .RegisterPass(spvtools::CreateCompactIdsPass());
  spvtools::OptimizerOptions options;
  options.set_run_validator(false);
  std::vector<uint32_t> out;
  if (!opt.Run(spirv.data(), spirv.size(), &out, options))
    return Err{"could not specialise the module" + (messages.empty() ? std::string() : ": " + messages)};
  return out;
}

}  // namespace qv::gpu
