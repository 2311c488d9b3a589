/*
 * Builds JavaScript source text from shell values. Strings pass through the JSON quoter and land
 * as literals, while payloads are spliced in as they come, so they must already be valid JSON.
 * Both delivery scripts test for the page's entry object first, so one that runs too early does
 * nothing instead of throwing.
 */
#include "shell/page_scripts.hpp"

#include <sys/utsname.h>

#include "json/writer.hpp"

namespace qv::shell {

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// Spliced in empty, a payload would leave channel(7,), which JavaScript accepts, and the callee
// would see undefined instead of null.
std::string_view payload_or_null(std::string_view payload) { return payload.empty() ? "null" : payload; }

}  // namespace

OsFacts current_os_facts() {
  OsFacts facts;
  struct utsname names {};
  // If uname fails, version and arch stay empty strings and the script is still well formed.
  if (::uname(&names) == 0) {
    facts.version = names.release;
    facts.arch = names.machine;
  }
  return facts;
}

std::string document_start_script(const OsFacts& os, std::string_view window_label) {
  return "window.__QV_OS__=Object.freeze({type:" + quoted(os.type) + ",platform:" + quoted(os.platform) +
         ",family:" + quoted(os.family) + ",version:" + quoted(os.version) + ",arch:" + quoted(os.arch) +
         "});window.__QV_WINDOW__=Object.freeze({label:" + quoted(window_label) + "});";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__QV_IPC__&&window.__QV_IPC__.event(" + quoted(event) + ",";
  script.append(payload_or_null(payload_json));
  script += ");";
  return script;
}

std::string channel_script(std::uint64_t channel_id, std::string_view payload_json) {
  std::string script = "window.__QV_IPC__&&window.__QV_IPC__.channel(" + std::to_string(channel_id) + ",";
  script.append(payload_or_null(payload_json));
  script += ");";
  return script;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ranges do not depend on the locale, and the bytes of a non-ASCII UTF-8 letter fall
    // outside them.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace qv::shell
