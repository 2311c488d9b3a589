// Which files an automation client may name: paths are canonicalised and compared by whole
// components against the client's approved folders and its own artifact folder.
#pragma once

#include <string>

#include "document/wire_records.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::mcp {

// New-file mode: nothing may exist at the path yet (not even a broken link), its folder must
// exist, and the file is checked against the write roots. Otherwise the path must exist and lie
// under a read root. The extra root (the artifact folder) is allowed in both modes.
Result<std::string> authorize_mcp_output_path(const document::Client& client, const std::string& path, bool new_file,
                                              const std::string& extra_root);

// Every path-like member below the top level, and every string of the schema's free-form
// objects that names a file ("/", "~" or "file:"), checked for reading. The top-level `path`
// is the caller's, with the mode its method needs.
Status<> authorize_parameter_paths(const json::Value& params, const json::Value& schema,
                                   const document::Client& client, const std::string& extra_root);

}  // namespace qv::mcp
