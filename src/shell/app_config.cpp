// The application configuration compiled into the executable. The update service's address
// and signing key are settings of the environment (QUORVANE_UPDATE_SERVICE_URL,
// QUORVANE_UPDATE_PUBLIC_KEY), as the account service's address is; the build gives their
// defaults (QV_UPDATER_BASE_URL, QV_UPDATER_PUBKEY).
#include "shell/app_config.hpp"

#include <cstdlib>

#include "json/text.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/protocol.hpp"

#ifndef QV_UPDATER_BASE_URL
#error "QV_UPDATER_BASE_URL is set by the build"
#endif
#ifndef QV_UPDATER_PUBKEY
#error "QV_UPDATER_PUBKEY is set by the build"
#endif

namespace qv::shell {

namespace {

using Object = json::Value::Object;
using Array = json::Value::Array;

WindowConfig editor_window() {
  WindowConfig w;
  w.label = "main";
  w.page = "/index.html";
  w.title = "main";  // never shown: the title is hidden
  w.width = 1200;
  w.height = 1000;
  w.min_width = 960;
  w.min_height = 800;
  w.center = true;
  w.visible = true;
  w.focused = true;
  w.resizable = true;
  w.decorations = true;
  w.hidden_title = true;
  w.transparent = true;
  w.drag_drop = true;
  return w;
}

// The shell serves its schemes under these origins; WebKitGTK keeps custom schemes as they are,
// so the "http-origin forms" of other webviews are the schemes' own localhost origins here.
std::vector<CspDirective> content_security_policy() {
  const std::string ipc(kIpcOrigin);
  const std::string asset = std::string(kAssetScheme) + "://localhost";
  const std::string pixabay_cdn = "https://cdn.pixabay.com";
  const std::string pixabay = "https://pixabay.com";
  const std::string polyhaven_cdn = "https://cdn.polyhaven.com";
  return {
      {"base-uri", {"'none'"}},
      // The local-file scheme too: the webview's players cannot stream from a custom scheme, so the
      // page reads timeline audio from it into a blob.
      {"connect-src", {"'self'", "ipc:", ipc, "asset:", asset}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", asset, pixabay_cdn, pixabay, polyhaven_cdn}},
      {"media-src", {"'self'", "data:", "blob:", "asset:", asset, pixabay_cdn}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

std::string setting(const char* name, const char* fallback) {
  const char* set = std::getenv(name);
  return set && *set ? set : fallback;
}

std::string updater_endpoint() {
  std::string base = setting("QUORVANE_UPDATE_SERVICE_URL", QV_UPDATER_BASE_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/update/quorvane/latest";
}

std::string plugin_settings() {
  json::Value settings = Object{
      {"deep-link", Object{{"desktop", Object{{"schemes", Array{"quorvane"}}}}}},
      {"updater", Object{{"endpoints", Array{updater_endpoint()}},
                         {"pubkey", setting("QUORVANE_UPDATE_PUBLIC_KEY", QV_UPDATER_PUBKEY)},
                         {"windows", Object{{"installMode", "passive"}}}}},
  };
  return json::write_compact(settings);
}

}  // namespace

Result<ApplicationContext> build_application_context() {
  auto assets = embedded_asset_table();
  if (!assets.ok()) return Err{assets.error()};

  ApplicationContext context;
  context.product_name = "quorvane";
  context.version = QV_VERSION;
  context.identifier = "software.trovanel.quorvane";
  context.windows = {editor_window()};
  context.csp = content_security_policy();
  context.asset_scope = {"$AUDIO/**",   "$VIDEO/**", "$DOCUMENT/**", "$DOWNLOAD/**",
                         "$DESKTOP/**", "$TEMP/**",  "$APPCACHE/**"};
  context.plugin_settings_json = plugin_settings();
  context.assets = *assets;
  return context;
}

}  // namespace qv::shell
