// Checks for relinking a project's missing media: whether the files the project names can be
// read, and whether a replacement the user picked is the right kind of file (and, with the
// saved checksum, the very file the project was made from). Nothing is changed by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/media_probe.hpp"
#include "commands/command.hpp"
#include "state/file_grants.hpp"

namespace qv::commands {

// Opens the file for a check as `kind`, positioned at its start. The page may ask only about
// files the user granted: another one is not opened and reads as unavailable.
Result<GrantedFile> check_media_file_readable(const CommandCall& call, const std::string& path, FileKind kind);
// The last component of the path when it is a plain name, as valid UTF-8.
std::optional<std::string> plain_file_name(const std::string& path);

CommandResult inspect_project_media_paths(const CommandCall& call);
CommandResult validate_project_relink(const CommandCall& call);
CommandResult validate_project_relink_video_frames(const CommandCall& call);

// Limits of one request for saved video range endpoints.
inline constexpr std::size_t kMaxRelinkEndpoints = 4096;
inline constexpr std::size_t kMaxDistinctRelinkEndpoints = 256;

// An endpoint is checked at a tenth of the display size (at least one pixel), decoded from
// the keyframe interval plus a quarter second before it (two seconds at most or unknown).
float relink_check_side(std::uint32_t display_side);
double relink_preroll_secs(std::optional<double> keyframe_interval);

// Decodes each distinct saved endpoint of a replacement video once, in ascending order; the
// first one missing or undecodable is the error.
Status<> validate_relink_video_frames(const VideoMetadata& meta, const std::string& working_path,
                                      std::vector<std::uint64_t> frames, const std::string& ffmpeg);

}  // namespace qv::commands
