/*
 * Checks a document in two passes: a walk over the raw JSON bounds its depth and size, then the
 * typed reader and the limits on names and list lengths judge the content. The command wraps that
 * check for the main window, returning an empty reply on success and the broken rule as its error.
 */
#include "mcp/creative_document.hpp"

#include <utility>
#include <vector>

#include "document/project.hpp"
#include "mcp/control_commands.hpp"
#include "mcp/text_length.hpp"
#include "utils/utf8.hpp"

namespace qv::mcp {
namespace {

constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxValues = 1'000'000;
constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxNameChars = 256;

// Depth and size first, without recursion, so the record readers below never meet a document
// deep enough to exhaust the stack; and no key a script could mistake for its object model.
Status<> check_structure(const json::Value& document) {
  std::vector<std::pair<const json::Value*, std::size_t>> stack{{&document, 0}};
  std::size_t count = 0;
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    // The root has depth 0, so nesting down to 64 passes and 65 fails. The count is compared
    // before it is raised, so exactly one million values pass and the next one fails.
    if (depth > kMaxDepth || count++ >= kMaxValues) return Err{"Creative document exceeds structural bounds"};
    if (const auto* a = value->as_array()) {
      for (const auto& v : *a) stack.emplace_back(&v, depth + 1);
    } else if (const auto* o = value->as_object()) {
      for (const auto& [key, v] : *o)
        if (key == "__proto__" || key == "constructor" || key == "prototype")
          return Err{"Invalid creative document property"};
      for (const auto& [key, v] : *o) stack.emplace_back(&v, depth + 1);
    }
  }
  return ok_unit;
}

}  // namespace

Status<> validate_creative_document(const json::Value& document) {
  if (auto s = check_structure(document); !s.ok()) return s;
  auto read = json::from_value<document::CreativeDocument>(document);
  if (!read.ok()) return Err{"Invalid creative document: " + read.error().message};
  const std::string name = read->name.value_or("");
  std::string_view trimmed = trim_unicode_space(name);
  // A missing name became an empty string and fails here like one made of spaces. The length is
  // that of the untrimmed name, in code points rather than bytes.
  if (read->items.size() > kMaxEntries || read->control_bindings.size() > kMaxEntries || trimmed.empty() ||
      code_point_count(name) > kMaxNameChars)
    return Err{"Creative document exceeds supported bounds"};
  if (read->animation &&
      (read->animation->tracks.size() > kMaxEntries || read->animation->preset_instances.size() > kMaxEntries))
    return Err{"Creative animation exceeds supported bounds"};
  return ok_unit;
}

CommandResult validate_mcp_creative_document(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(document, arg<json::Value>(call, "document"));
  if (auto valid = validate_creative_document(*document); !valid.ok()) return Err{valid.error()};
  return Reply();
}

}  // namespace qv::mcp
