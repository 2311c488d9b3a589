// A project an automation client asks the editor to open: the project opens the media it names
// for the page, so every file it names must lie in the client's own folders too.
#pragma once

#include <string>

#include "document/wire_records.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

// Reads the archive's manifest (within the archive limits) and checks each existing file it
// references for reading by the client; a reference to no file stays missing media.
Status<> check_project_for_client(const document::Client& client, const std::string& path, const std::string& extra_root);

}  // namespace qv::mcp
