// Removes what the editor left in the temporary root: every entry whose name carries a product
// prefix (the private session folders of extracted media among them).
#pragma once

#include <cstdint>
#include <string>

#include "commands/command.hpp"

namespace qv::commands {

// The size of an entry without following links: a folder's is the sum of what is below it.
Result<std::uint64_t> entry_size_on_disk(const std::string& path);

CommandResult clear_quorvane_temp_data(const CommandCall& call);

}  // namespace qv::commands
