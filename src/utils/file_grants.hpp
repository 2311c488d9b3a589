// The local files the user granted this process (a file or folder picked in a dialog): outside
// input that names a path is read only when the path lies in a grant. Paths are compared with
// their links resolved, so neither ".." nor a link leads outside a grant.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `folder`: the grant covers everything below the path too.
void grant_file_path(std::string_view path, bool folder);

// Whether an absolute, existing path lies in a grant.
bool file_path_granted(std::string_view path);

// Forgets every grant (tests).
void clear_file_grants();

}  // namespace qv
