// The application configuration compiled into the executable: identity, the editor window,
// the content-security policy, the local-file scope, plug-in settings and the asset table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace qv::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // asset key of the window's page, e.g. "/index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = true, visible = true, focused = true, resizable = true;
  bool decorations = true, hidden_title = true, transparent = true;
  bool drag_drop = true;
};

// A directive and its sources, in order.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

class AssetTable;  // the embedded, brotli-compressed page files (shell/assets)

struct ApplicationContext {
  std::string product_name;  // "quorvane"
  std::string version;       // "1.4.3"
  std::string identifier;    // "software.trovanel.quorvane"
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  std::vector<std::string> asset_scope;  // "$AUDIO/**", …
  std::string plugin_settings_json;      // plug-in name -> settings, compact JSON
  const AssetTable* assets = nullptr;
};

// Builds the context from data compiled into the executable; fails when the embedded asset
// table is damaged.
Result<ApplicationContext> build_application_context();

// One served page file.
struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string mime;
  std::string csp;  // the Content-Security-Policy header; empty for non-HTML files
};

// Serves a request path of the page scheme: fallbacks, decompression, nonces and policy.
// Fails with "asset not found: <path>".
Result<ServedAsset> serve_asset(const ApplicationContext& context, std::string_view path);

}  // namespace qv::shell
