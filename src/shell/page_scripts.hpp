// The JavaScript the shell runs in its pages: the document-start script with the host facts and
// the window label, and the calls that deliver events and channel messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::shell {

struct OsFacts {
  std::string type = "linux", platform = "linux", family = "unix";
  std::string version;  // the kernel release
  std::string arch;     // the machine, e.g. "x86_64"
};

// The facts of the running system (uname).
OsFacts current_os_facts();

// Sets window.__QV_OS__ and window.__QV_WINDOW__ before any page script runs.
std::string document_start_script(const OsFacts& os, std::string_view window_label);

// window.__QV_IPC__.event(name, payload), or nothing when the page has not installed its entry
// yet. The payload is JSON text; an empty one is sent as null.
std::string event_script(std::string_view event, std::string_view payload_json);
std::string channel_script(std::uint64_t channel_id, std::string_view payload_json);

// Event names the page may emit: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

}  // namespace qv::shell
