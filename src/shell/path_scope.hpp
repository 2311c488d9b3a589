// Local-file scopes: which files the page may load through the asset scheme, and which paths
// the opener may hand to the file manager. Patterns name standard folders ("$AUDIO/**": every
// file below the user's music folder; "$APPLOG": the log folder itself). Every check is made on
// the path with its symbolic links resolved, so neither ".." nor a link can lead outside.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv::shell {

struct ScopeRoot {
  std::string folder;  // absolute
  bool self = false;   // the folder (or file) itself
  bool below = false;  // anything at any depth below it
};

using FolderMap = std::map<std::string, std::string, std::less<>>;

// Resolves "$NAME" and "$NAME/**" patterns against named folders ("AUDIO" -> "/home/u/Music").
// A name the map lacks or holds empty (no such folder on this machine) is left out; a pattern of
// another form is an error.
Result<std::vector<ScopeRoot>> resolve_scope(std::span<const std::string> patterns, const FolderMap& folders);

// Whether a path without links, "." or ".." lies in the scope. Roots are resolved here; a root
// that does not exist matches nothing.
bool canonical_in_scope(std::string_view canonical, std::span<const ScopeRoot> roots);

// The resolved form of an absolute, existing path when it lies in the scope.
Result<std::string> resolve_in_scope(std::string_view path, std::span<const ScopeRoot> roots);

// Opens a regular file inside the scope for reading and returns its descriptor (the caller
// closes it). The file actually opened is checked again, so a link swapped in after the first
// check cannot escape.
Result<int> open_file_in_scope(std::string_view path, std::span<const ScopeRoot> roots);

}  // namespace qv::shell
