// The one reading of the paths the page names, for every command that opens or writes a file:
// FileGrants judges the real path (every link, then "..") before the file is touched and opens
// exactly what it judged.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "state/file_grants.hpp"

namespace qv::commands {

// How a granted path that is not a regular file answers: as a denial, or as the reader's
// failure (a folder as the system words it, "Is a directory").
enum class Irregular { Denied, Failure };

// The file at `path`, granted for reading as `kind` and opened. A refusal answers its
// "FILE_ACCESS_DENIED: …" text; a failure of the system answers `failed` + its reason.
Result<GrantedFile> open_page_file(const CommandCall& call, const std::string& path, FileKind kind,
                                   std::string_view failed, Irregular irregular = Irregular::Denied);
// A file read for its sound: granted as audio, or as a video (whose own sound it is).
Result<GrantedFile> open_sound_file(const CommandCall& call, const std::string& path, std::string_view failed);
// The same for the `path` argument (or the one under `key`).
Result<GrantedFile> page_file_arg(const CommandCall& call, FileKind kind, std::string_view failed,
                                  std::string_view key = "path");
// The file a command writes or replaces at `path` (the final name, after any change the
// command makes to it), with its folder held open.
Result<WriteTarget> page_write_target(const CommandCall& call, const std::string& path, std::string_view failed);

// A refusal in the words of a command: denials as they are, system failures after `failed`.
std::string refusal_text(const FileRefusal& refusal, std::string_view failed, Irregular irregular = Irregular::Denied);

}  // namespace qv::commands
