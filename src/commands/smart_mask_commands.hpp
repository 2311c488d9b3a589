// The page's smart-mask commands: the automatic matte, the prepare/predict pair of the
// point-prompted model, the two model states and the cancellation of a running request.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult smart_mask_generate(const CommandCall& call);
CommandResult smart_mask_sam_prepare(const CommandCall& call);
CommandResult smart_mask_sam_predict(const CommandCall& call);
CommandResult smart_mask_status(const CommandCall& call);
CommandResult smart_mask_sam_status(const CommandCall& call);
CommandResult cancel_smart_mask_request(const CommandCall& call);

}  // namespace qv::commands
