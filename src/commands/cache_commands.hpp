// Commands on the effect cache and the render path choice.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// After a clear: the GPU buffers pooled for reuse, the kept image blocks and the allocator's
// free memory handed back to the system.
void give_back_cleared_memory();

CommandResult invalidate_effect_cache(const CommandCall& call);
CommandResult clear_effect_cache(const CommandCall& call);
CommandResult set_cache_enabled(const CommandCall& call);
CommandResult set_gpu_residency(const CommandCall& call);

}  // namespace qv::commands
