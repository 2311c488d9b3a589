// The GPU environment switches: on only for "1" or "true" in any letter case, never trimmed.
#pragma once

namespace qv::gpu {

bool env_switch_on(const char* name);

}  // namespace qv::gpu
