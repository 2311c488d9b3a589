// The .cube probe: the page checks a LUT file the user chose before it makes a LUT layer of it.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// `path`: { title (or null), size, kind ("1D" or "3D"), path }, or the file's error text. Only
// a file the user granted is read; any other answers "FILE_ACCESS_DENIED: …", since an error
// text quotes a line of the file it read.
CommandResult probe_cube_file(const CommandCall& call);

}  // namespace qv::commands
