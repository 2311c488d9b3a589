// The files exports wrote in this process, which the reveal-in-folder command may show.
#pragma once

#include <string>

namespace qv {

// Canonicalises the path and adds it when it names a regular file; otherwise logs a warning.
void register_export_for_reveal(const std::string& path);
bool export_reveal_scope_contains(const std::string& path);

}  // namespace qv
