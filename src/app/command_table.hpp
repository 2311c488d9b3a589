// The compiled table of every command the pages can call.
#pragma once

#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace qv {

enum class ExecMode { Task, Sync };

struct CommandEntry {
  std::string_view name;
  ExecMode mode;
  Handler handler;  // nullptr while the owning area is not built: the call answers an error
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup; names outside 10..46 bytes are refused without comparing.
const CommandEntry* find_command(std::string_view name);

}  // namespace qv
