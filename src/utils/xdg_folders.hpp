// The application's own folders, following the XDG base-directory rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {

// The application's folder name under each base folder.
inline constexpr std::string_view kAppIdentifier = "software.trovanel.quorvane";

// HOME when it is set and not empty, else the user database's entry.
std::optional<std::string> home_folder();

// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>); also the configuration
// folder. Creates nothing.
Result<std::string> app_data_dir(std::string_view identifier);
// $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>). Creates nothing.
Result<std::string> app_cache_dir(std::string_view identifier);
// Where private temporary work folders are made: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string temp_root();

}  // namespace qv
