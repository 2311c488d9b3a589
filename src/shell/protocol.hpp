// The wire between the page and the shell: scheme names, headers and the page-side entry
// points that the shell calls. ui/src/bridge.ts speaks the same protocol.
//
//   page load      quorvane-ui://localhost/index.html  (served from the asset table)
//   command        POST ipc://localhost/<command>
//                    JSON call: Content-Type application/json, body = the argument object
//                    raw call:  Content-Type application/octet-stream, body = the payload,
//                               header x-qv-args = percent-encoded JSON argument object
//                  answers: 200 application/json (a JSON value), 200 application/octet-stream
//                  (raw bytes), 400 text/plain (the error text), 404 text/plain (not a command)
//   shell call     POST ipc://localhost/plugin:<plugin>|<operation>, JSON body, same answers;
//                  refused calls answer "Command <name> not allowed by ACL"
//   event          window.__QV_IPC__.event(<name>, <payload>)           (evaluate_javascript)
//   channel        window.__QV_IPC__.channel(<id>, <message>)           (evaluate_javascript)
//                  a channel travels as an argument of the form {"__qvChannel": <id>}
//   shared frame   with sharedFrameTransport, a render answers a 19-byte frame header of transport
//                  2 whose byte 18 is a slot; the pixels reach the page apart, as a sealed memory
//                  file in the user message "qv-frame" (slot, size) to its web process extension,
//                  which copies them into an ArrayBuffer and calls
//                  window.__QV_IPC__.sharedFrame(<slot>, <ArrayBuffer or error text>)
//                  the extension sets window.__QV_SHARED_FRAMES__ = true in our pages only
//   window events  to the window's own page: "qv://focus" and "qv://blur" (payload null),
//                  "qv://resize" {width, height} (the page's size in physical pixels)
//   injected       window.__QV_OS__ = {type, platform, family, version, arch}
//                  window.__QV_WINDOW__ = {label}
//   local files    asset://localhost/<percent-encoded absolute path> (inside the asset scope)
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kPageScheme = "quorvane-ui";
inline constexpr std::string_view kPageOrigin = "quorvane-ui://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kArgsHeader = "x-qv-args";
inline constexpr std::string_view kChannelKey = "__qvChannel";
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline constexpr const char* kSharedFrameMessage = "qv-frame";
inline constexpr const char* kSharedFramesFlag = "__QV_SHARED_FRAMES__";

inline constexpr std::string_view kFocusEvent = "qv://focus";
inline constexpr std::string_view kBlurEvent = "qv://blur";
inline constexpr std::string_view kResizeEvent = "qv://resize";

// Largest request body the ipc scheme accepts; larger calls answer an error unread.
inline constexpr std::size_t kMaxRequestBody = 512u << 20;

// Placeholders in the HTML of the asset table that serving replaces by fresh nonces.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";

// Whether a document address is a page served from the asset table.
inline bool is_page_document(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  uri.remove_prefix(kPageOrigin.size());
  return uri.empty() || uri.front() == '/';
}

}  // namespace qv::shell
