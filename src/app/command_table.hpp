// The compiled table of every command the pages can call.
#pragma once

#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace qv {

// Blocking: a task whose body waits on a child process (ffprobe, ffmpeg); it runs on the blocking pool
// so that such waits never hold the threads of short tasks.
enum class ExecMode { Task, Sync, Blocking };

struct CommandEntry {
  std::string_view name;
  ExecMode mode;
  Handler handler;  // nullptr while the owning area is not built: the call answers an error
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup; names outside 10..46 bytes are refused without comparing.
const CommandEntry* find_command(std::string_view name);

}  // namespace qv
