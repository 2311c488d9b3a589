// How media items refer to their files (embedded, by absolute path, relative to the project
// file) and the commands with which the page builds, extracts and resolves those references.
#pragma once

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "utils/bytes.hpp"

namespace qv::commands {

struct MediaPathReference {
  std::string reference_type;  // "filepath" or "relative"
  std::string path;
  std::string filename;
};

Result<MediaPathReference> build_media_path_reference(const std::string& path,
                                                      const std::optional<std::string>& project_path, bool relative);
// The last plain name of a path that is UTF-8, else "unknown".
std::string media_file_name(const std::string& path);
std::string guess_media_mime_type(const std::string& path);
// The MD5 digest as 32 lower-case hexadecimal digits.
std::string media_checksum(const Bytes& bytes);

CommandResult embed_media(const CommandCall& call);
CommandResult extract_embedded_media(const CommandCall& call);
CommandResult create_filepath_media_asset(const CommandCall& call);
CommandResult create_media_path_reference(const CommandCall& call);
CommandResult resolve_media_path(const CommandCall& call);

}  // namespace qv::commands
