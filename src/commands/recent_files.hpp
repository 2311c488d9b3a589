// The recent-files list: images and projects the user opened last, newest first, kept in the
// store "recent-files.json" of the application data folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "state/registry.hpp"

namespace qv::commands {

// The sides of a thumbnail that fits a 200 x 200 box, keeping the aspect ratio.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);
// "data:image/jpeg;base64,…" of the open image file scaled to its thumbnail size.
Result<std::string> make_thumbnail_data_url(int fd, const std::string& name);

// The projects of the stored list, newest first, at most `count`: (name without a final
// ".qorvex" in any case, path).
std::vector<std::pair<std::string, std::string>> recent_projects(StateRegistry& state, std::size_t count);

CommandResult get_recent_files(const CommandCall& call);
CommandResult add_recent_file(const CommandCall& call);
CommandResult add_recent_project(const CommandCall& call);
CommandResult clear_recent_files(const CommandCall& call);
CommandResult remove_recent_file(const CommandCall& call);
// The page opens a recent project by its place among the listed projects (as the File menu
// numbers them) and the path it showed there: the path the store holds is granted and
// answered, so a list that changed meanwhile is refused instead of opening another file. A path
// the page names alone is never granted.
CommandResult grant_recent_project(const CommandCall& call);

}  // namespace qv::commands
