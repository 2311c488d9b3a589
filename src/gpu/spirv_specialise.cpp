#include "gpu/spirv_specialise.hpp"

#include <spirv-tools/optimizer.hpp>

#include <string>
#include <unordered_map>

namespace qv::gpu {

Result<std::vector<uint32_t>> specialise_spirv(std::span<const uint32_t> spirv, SpecialisedConstants constants) {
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
