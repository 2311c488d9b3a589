/*
 * Decides which files an automation client's call may name. authorize_parameter_paths starts a
 * PathWalk over the call's JSON, guided by the tool's schema, and each file reference it finds
 * goes through check_readable to authorize_mcp_output_path. That function turns the path into its
 * canonical form and accepts it when it lies in the extra root or one of the client's roots. The
 * first refusal ends the walk and is returned as it is. The top-level `path` is passed over here,
 * because only the caller knows whether it is to be read or newly written.
 */
#include "mcp/path_check.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qv::mcp {
namespace {

// Shared by the walk over free-form strings and by the path check itself, so a "~" path, a
// relative path and a "file:" text without an absolute path all get the same answer.
constexpr std::string_view kNotAbsolute = "FILE_ACCESS_DENIED: Use an absolute file path";
constexpr std::string_view kOutsideRoots = "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";

// Resolves links, "." and ".." against the real file system, so it fails when any part of the path
// does not exist. The error_code form reports that as a value instead of throwing.
Result<std::string> canonical(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return Err{ec.message()};
  return resolved.string();
}

// Whole components: /a/Out holds /a/Out/x but not /a/Outside.
bool inside(const std::string& candidate, const std::string& root) {
  // Without this an empty root would hold every absolute path: each text starts with "", and the
  // character at index 0 is '/'.
  if (root.empty()) return false;
  // The general test cannot serve this root: for /a it would look for a second '/' at index 1.
  if (root == "/") return true;
  // Roots must be canonical and carry no trailing slash. With root /a/Out, /a/Out/x has '/' at
  // index 6 and passes, while /a/Outside has 's' there. The index is in range because equality is
  // tested first, so a candidate that starts with the root is longer than it.
  return candidate == root || (candidate.starts_with(root) && candidate[root.size()] == '/');
}

// Only `key` is folded to lower case; `lower` must already be lower case or nothing matches.
bool lower_equals(std::string_view key, std::string_view lower) {
  if (key.size() != lower.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(key[i])) != lower[i]) return false;
  return true;
}

// "path", "Path", and any longer key ending in path (videoPath, maskpath), but not the
// parameter addresses effects use.
bool path_member(std::string_view key, bool top) {
  // At the top level the exact key `path` is left to the caller. Other spellings, such as `Path`,
  // fall through and are checked at any depth.
  if (key == "path") return !top;
  if (lower_equals(key, "path")) return true;
  // parameterPath ends in path but holds an address such as parameters.amount; taken for a file it
  // would be refused as not absolute. For videoPath, 9 characters, the last four are "Path" and
  // match.
  return key.size() > 4 && lower_equals(key.substr(key.size() - 4), "path") && !lower_equals(key, "parameterpath");
}

// Keeps only the verdict of the read-mode check; the canonical path it returns is dropped.
Status<> check_readable(const std::string& path, const document::Client& client, const std::string& extra_root) {
  auto ok = authorize_mcp_output_path(client, path, false, extra_root);
  if (!ok.ok()) return Err{ok.error()};
  return ok_unit;
}

// A text in a free-form object that looks like a file reference.
Status<> check_file_like(const std::string& text, const document::Client& client, const std::string& extra_root) {
  // Nothing here expands a home folder, so the text is refused rather than looked up literally.
  if (text.starts_with('~')) return Err{std::string(kNotAbsolute)};
  if (text.starts_with('/')) return check_readable(text, client, extra_root);
  if (lower_equals(std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 5)), "file:")) {
    std::string_view rest = std::string_view(text).substr(5);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    if (!rest.starts_with('/')) return Err{std::string(kNotAbsolute)};
    return check_readable(std::string(rest), client, extra_root);
  }
  // Any other text, such as a label or a blend mode, does not count as a file reference.
  return ok_unit;
}

// One walk over a parameter tree. It holds references only, so the client and the extra root must
// outlive it; the sole use is a temporary inside authorize_parameter_paths.
struct PathWalk {
  const document::Client& client;
  const std::string& extra_root;

  // Handles values whose schema lists no members, at any depth. A string under a path-like key
  // must be a readable absolute path, while a string elsewhere is checked only if it looks like a
  // file reference.
  Status<> free_form(const json::Value& v) {
    if (const std::string* s = v.as_string()) return check_file_like(*s, client, extra_root);
    if (const auto* a = v.as_array()) {
      for (const auto& item : *a)
        if (auto r = free_form(item); !r.ok()) return r;
    } else if (const auto* o = v.as_object()) {
      for (const auto& [key, member] : *o) {
        if (path_member(key, false)) {
          // An empty text names no file; passing it on would refuse the whole call as not
          // absolute.
          if (const std::string* s = member.as_string(); s && !s->empty())
            if (auto r = check_readable(*s, client, extra_root); !r.ok()) return r;
          continue;
        }
        if (auto r = free_form(member); !r.ok()) return r;
      }
    }
    return ok_unit;
  }

  // Follows the value and its schema side by side. A declared string is checked only when its key
  // is path-like, so a title such as "/intro" in a declared field passes, while the same text
  // inside a free-form object is checked as a file.
  Status<> walk(const json::Value& v, const json::Value* schema, bool top) {
    // The schema handed down may be null or a boolean, as with `additionalProperties: false`; both
    // count as no schema.
    const json::Value* s = schema && schema->is_object() ? schema : nullptr;
    if (const auto* a = v.as_array()) {
      const json::Value* items = s ? s->find("items") : nullptr;
      for (const auto& item : *a)
        if (auto r = walk(item, items, false); !r.ok()) return r;
      return ok_unit;
    }
    const auto* o = v.as_object();
    if (!o) return ok_unit;
    const json::Value* properties = s ? s->find("properties") : nullptr;
    // An object declared without `properties`, such as `parameters` with only a type, is
    // free-form, so all its strings need looking at. The top level is exempt because its keys are
    // treated one by one below.
    if (!properties && !top) return free_form(v);
    for (const auto& [key, member] : *o) {
      if (path_member(key, top)) {
        if (const std::string* text = member.as_string(); text && !text->empty())
          if (auto r = check_readable(*text, client, extra_root); !r.ok()) return r;
        continue;
      }
      if (top && key == "path") continue;
      const json::Value* sub = properties ? properties->find(key) : nullptr;
      // A key that is not declared takes the schema for additional members, if there is one.
      if (!sub && s) sub = s->find("additionalProperties");
      if (auto r = walk(member, sub, false); !r.ok()) return r;
    }
    return ok_unit;
  }
};

}  // namespace

// Returns the canonical path that was compared with the roots, which can differ from the text
// given when links or ".." are involved.
Result<std::string> authorize_mcp_output_path(const document::Client& client, const std::string& path, bool new_file,
                                              const std::string& extra_root) {
  if (path.empty() || path[0] != '/') return Err{std::string(kNotAbsolute)};
  std::string candidate;
  if (new_file) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as an existing
    // file.
    if (::lstat(path.c_str(), &st) == 0) return Err{"FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"};
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    // Splits the path and drops empty and "." parts: /a//b/./c.png gives a, b and c.png, with
    // /a/b/ as parent. A ".." is kept so that canonical resolves it after any links before it.
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty() && part != ".") parts.push_back(part);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (parts.empty()) return Err{"Invalid output path"};
    std::string parent = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += std::string(parts[i]) + "/";
    // The file does not exist yet, so only its folder can be canonicalised; this also makes a
    // missing folder an error.
    auto folder = canonical(parent);
    if (!folder.ok()) return Err{folder.error()};
    // The last part is appended after the folder was resolved, so a ".." here would stay
    // unresolved in the candidate and defeat the comparison by components.
    if (parts.back() == "..") return Err{"Invalid output filename"};
    // A file directly under the root folder becomes /x, not //x.
    candidate = *folder + (*folder == "/" ? "" : "/") + std::string(parts.back());
  } else {
    // Resolving first means a link inside an approved folder is judged by where it points.
    auto resolved = canonical(path);
    if (!resolved.ok()) return Err{resolved.error()};
    candidate = std::move(resolved).value();
  }
  // An empty extra root grants nothing, since inside refuses it.
  if (inside(candidate, extra_root)) return candidate;
  for (const auto& root : new_file ? client.write_roots : client.read_roots)
    if (inside(candidate, root)) return candidate;
  return Err{std::string(kOutsideRoots)};
}

// Begins at the schema's root with the top-level flag set, which is what leaves the plain `path`
// argument to the caller.
Status<> authorize_parameter_paths(const json::Value& params, const json::Value& schema,
                                   const document::Client& client, const std::string& extra_root) {
  return PathWalk{client, extra_root}.walk(params, &schema, true);
}

}  // namespace qv::mcp
