#include "shell/gtk_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "logging/logging.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_scripts.hpp"
#include "state/app_exit_guard.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::shell {

namespace {

constexpr const char* kTarget = "quorvane::shell";

// Operations of the shell itself; the others belong to plug-ins that start-up registers.
constexpr std::string_view kCorePlugins[] = {"app",       "event", "image",   "menu",  "path",
                                             "resources", "tray",  "webview", "window"};

std::string user_folder(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return {};
  // xdg-user-dirs points a folder the user turned off at the home folder; it must not put the
  // whole home folder into scope.
  std::error_code ec;
  if (std::filesystem::equivalent(dir, g_get_home_dir(), ec)) return {};
  return dir;
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Without a render node GL is Mesa's software driver: GTK's GL renderer then costs seconds to set
// up and to show the window, and the cairo renderer draws the same window far sooner. GL itself
// stays on, so the web view still composites the page as one layer: with GL off in GDK it paints
// damaged areas apart, and a canvas scaled by a fraction could come out a pixel column apart after
// an overlay moved. Set before GTK starts, and never over the user's own choice.
void prefer_software_renderer_without_render_node() {
  if (g_getenv("GSK_RENDERER") || has_render_node()) return;
  g_setenv("GSK_RENDERER", "cairo", false);
  log::info(kTarget, "software renderer chosen", {{"reason", "no render node in /dev/dri"}});
}

FolderMap scope_folders(const std::string& identifier) {
  FolderMap folders{
      {"AUDIO", user_folder(G_USER_DIRECTORY_MUSIC)},
      {"VIDEO", user_folder(G_USER_DIRECTORY_VIDEOS)},
      {"PICTURE", user_folder(G_USER_DIRECTORY_PICTURES)},
      {"DOCUMENT", user_folder(G_USER_DIRECTORY_DOCUMENTS)},
      {"DOWNLOAD", user_folder(G_USER_DIRECTORY_DOWNLOAD)},
      {"DESKTOP", user_folder(G_USER_DIRECTORY_DESKTOP)},
      {"TEMP", temp_root()},
  };
  if (auto cache = app_cache_dir(identifier); cache.ok()) folders["APPCACHE"] = *cache;
  if (auto data = app_data_dir(identifier); data.ok()) folders["APPDATA"] = *data;
  return folders;
}

// GApplication would refuse options it does not know; the editor's own options are read by
// start-up from the process arguments, so only files and addresses are handed on.
std::vector<char*> application_arguments(int argc, char** argv) {
  std::vector<char*> out;
  if (argc > 0) out.push_back(argv[0]);
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') out.push_back(argv[i]);
  out.push_back(nullptr);
  return out;
}

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::warn(kTarget, "no session bus; running without single-instance forwarding", {{"error", error->message}});
    g_error_free(error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// Read when the program loads, before anything could replace the file.
const std::string started_executable = [] {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}();

// The new process must be able to take the application's bus name at once.
void restart_process(GApplication* app, char** argv) {
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", g_application_get_application_id(app)), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  log::info(kTarget, "restarting the application");
  // By the path it was started from: after an update has been installed that name holds the
  // new executable, while /proc/self/exe still names the replaced one.
  if (!started_executable.empty()) ::execv(started_executable.c_str(), argv);
  ::execv("/proc/self/exe", argv);
  log::error(kTarget, "restart failed", {{"error", g_strerror(errno)}});
}

}  // namespace

GtkShell::GtkShell(ApplicationContext context, ShellHooks& hooks, StateRegistry& state, ShellOptions options)
    : context_(std::move(context)), hooks_(hooks), state_(state), options_(std::move(options)) {
  auto scope = resolve_scope(context_.asset_scope, scope_folders(context_.identifier));
  if (scope.ok())
    configured_scope_ = std::move(*scope);
  else
    log::error(kTarget, "the asset scope is not valid; no local file can be loaded", {{"error", scope.error()}});
}

bool GtkShell::plugin_registered(std::string_view plugin) const {
  return std::ranges::find(kCorePlugins, plugin) != std::end(kCorePlugins) ||
         std::ranges::find(options_.plugins, plugin) != options_.plugins.end();
}

int GtkShell::run(int argc, char** argv) {
  auto flags = G_APPLICATION_HANDLES_OPEN;
  if (!session_bus_reachable()) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(context_.identifier.c_str(), flags);
  g_signal_connect_swapped(app_, "startup", G_CALLBACK(+[](GtkShell* self) { self->startup(); }), this);
  g_signal_connect_swapped(app_, "activate", G_CALLBACK(+[](GtkShell* self) { self->launched(nullptr); }), this);
  g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, const char*, GtkShell* self) {
                     std::vector<std::string> uris;
                     for (gint i = 0; i < n; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       uris.emplace_back(uri);
                       g_free(uri);
                     }
                     self->launched(&uris);
                   }),
                   this);

  auto args = application_arguments(argc, argv);
  int status = g_application_run(G_APPLICATION(app_), int(args.size() - 1), args.data());
  int code = launched_ ? exit_code_ : status;
  if (code == kRestartExitCode) restart_process(G_APPLICATION(app_), argv);
  return code;
}

void GtkShell::startup() {
  // The shell decides itself when the application ends (exit requests may be held).
  g_application_hold(G_APPLICATION(app_));

  // The page's storage persists in the application's own folders.
  auto data = app_data_dir(context_.identifier);
  auto cache = app_cache_dir(context_.identifier);
  network_session_ = data.ok() && cache.ok()
                         ? webkit_network_session_new((*data + "/webview").c_str(), (*cache + "/webview").c_str())
                         : webkit_network_session_get_default();
  web_context_ = webkit_web_context_new();
  std::string extensions = options_.web_process_extensions_directory;
  if (extensions.empty()) extensions = frame_extension_directory();
  frames_handed_over_ = !extensions.empty();
  if (frames_handed_over_)
    webkit_web_context_set_web_process_extensions_directory(web_context_, extensions.c_str());
  else
    log::warn(kTarget, "no web process extension found; frames travel in their answers");
  register_local_schemes(*this);
  register_ipc_scheme(*this);
  log::info(kTarget, "web context created");

  menubar_ = g_menu_new();
  gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));

  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](GtkShell* self) { self->exit_requested(std::nullopt); }),
                           this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accels);
}

void GtkShell::launched(const std::vector<std::string>* opened) {
  bool first = !launched_;
  launched_ = true;
  create_missing_windows();
  log::info(kTarget, "windows created");
  if (auto* main = find_window("main")) gtk_window_present(main->window);
  if (first) {
    // The primary instance's own files and addresses reach the backend with the process
    // arguments; only those forwarded by later instances are handed on as opened.
    hooks_.on_ready();
    return;
  }
  if (opened && !opened->empty()) hooks_.on_opened(*opened);
}

void GtkShell::create_missing_windows() {
  for (const auto& config : context_.windows) {
    if (find_window(config.label)) continue;
    if (auto created = create_window(*this, config); !created.ok())
      log::error(kTarget, "failed to create a window", {{"label", config.label}, {"error", created.error()}});
  }
}

GtkShell::Window* GtkShell::find_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

GtkShell::Window* GtkShell::find_window(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

std::vector<GtkShell::Window*> GtkShell::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void GtkShell::add_window(std::unique_ptr<Window> window) {
  labels_.lock_ignoring_poison()->insert(window->label);
  windows_.push_back(std::move(window));
}

void GtkShell::window_destroyed(GtkWindow* window) {
  auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->window == window; });
  if (it == windows_.end()) return;
  std::string label = (*it)->label;
  windows_.erase(it);
  labels_.lock_ignoring_poison()->erase(label);
  hooks_.on_window_destroyed(label);
  if (windows_.empty() && !quitting_) exit_requested(std::nullopt);
}

std::vector<ScopeRoot> GtkShell::asset_scope() const {
  auto roots = configured_scope_;
  roots.insert(roots.end(), picked_.begin(), picked_.end());
  return roots;
}

void GtkShell::allow_picked_path(std::string path, bool directory) {
  if (auto* grants = state_.find<FileGrants>()) directory ? grants->grant_folder(path) : grants->grant_file(path);
  picked_.push_back({std::move(path), true, directory});
}

void GtkShell::exit_requested(std::optional<int> code) {
  if (quitting_) return;
  if (hooks_.on_exit_requested(code)) {
    log::info(kTarget, "exit request held", {{"code", code}});
    return;
  }
  quit(code.value_or(0));
}

void GtkShell::quit(int code) {
  quitting_ = true;
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::deliver(std::optional<std::string> label, const std::string& script) {
  for (auto* w : windows()) {
    if (label && w->label != *label) continue;
    webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

Status<> GtkShell::emit(std::string_view event, std::string payload_json,
                        std::optional<std::string_view> window_label) {
  if (event.empty()) return Err{"an event needs a name"};
  std::optional<std::string> label;
  if (window_label) label.emplace(*window_label);
  invoke_on_main(
      [this, label = std::move(label), script = event_script(event, payload_json)] { deliver(label, script); });
  return ok_unit;
}

Status<> GtkShell::send_channel(std::string_view window_label, std::uint64_t channel_id, std::string payload_json) {
  invoke_on_main([this, label = std::string(window_label), script = channel_script(channel_id, payload_json)] {
    deliver(label, script);
  });
  return ok_unit;
}

void GtkShell::post_to_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

void GtkShell::request_exit(int code) {
  invoke_on_main([this, code] { exit_requested(code); });
}

Status<> GtkShell::reload_webview(std::string_view window_label) {
  if (!has_window(window_label)) return Err{"no webview labelled " + std::string(window_label)};
  invoke_on_main([this, label = std::string(window_label)] {
    if (auto* w = find_window(label)) webkit_web_view_reload(w->view);
  });
  return ok_unit;
}

bool GtkShell::has_window(std::string_view window_label) {
  auto labels = labels_.lock_ignoring_poison();
  return labels->find(window_label) != labels->end();
}

Status<> GtkShell::focus_window(std::string_view window_label) {
  if (!has_window(window_label)) return Err{"no window labelled " + std::string(window_label)};
  // Presenting shows, un-minimizes and activates in one request.
  invoke_on_main([this, label = std::string(window_label)] {
    if (auto* w = find_window(label)) gtk_window_present(w->window);
  });
  return ok_unit;
}

Result<AppHandle::WindowFocus> GtkShell::read_window_focus(std::string_view window_label) {
  Window* w = find_window(window_label);
  if (!w) return Err{"no window labelled " + std::string(window_label)};
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
  if (!surface) return Err{"the window has no surface yet"};
  bool native = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
  return WindowFocus{native, bool(gtk_window_is_active(w->window))};
}

// GTK's own reading of the toplevel: the flags follow notify::fullscreened and notify::maximized,
// which a desktop without a window manager may never send. GTK 4 gives no window position and
// no occlusion, so the position is the origin and a mapped surface counts as uncovered.
Result<AppHandle::NativeWindowState> GtkShell::read_native_window(std::string_view window_label) {
  Window* w = find_window(window_label);
  if (!w) return Err{"read fullscreen state: no window labelled " + std::string(window_label)};
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w->window));
  if (!surface) return Err{"read window system state: the window has no surface yet"};
  const GdkToplevelState st = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  auto physical = [scale](int logical) { return std::uint32_t(std::max(0, logical) * scale); };
  NativeWindowState s;
  s.fullscreen = gtk_window_is_fullscreen(w->window);
  s.maximized = gtk_window_is_maximized(w->window);
  s.minimized = (st & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  s.focused = (st & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
  s.visible = gtk_widget_get_mapped(GTK_WIDGET(w->window));
  s.occlusion_visible = bool(gdk_surface_get_mapped(surface));
  s.scale_factor = scale;
  s.inner_width = physical(gtk_widget_get_width(GTK_WIDGET(w->view)));
  s.inner_height = physical(gtk_widget_get_height(GTK_WIDGET(w->view)));
  s.outer_width = physical(gtk_widget_get_width(GTK_WIDGET(w->window)));
  s.outer_height = physical(gtk_widget_get_height(GTK_WIDGET(w->window)));
  return s;
}

Status<> GtkShell::change_window_mode(std::string_view window_label, WindowModeChange change) {
  Window* w = find_window(window_label);
  if (!w) return Err{"no window labelled " + std::string(window_label)};
  switch (change) {
    case WindowModeChange::FullscreenOff: gtk_window_unfullscreen(w->window); break;
    case WindowModeChange::FullscreenOn: gtk_window_fullscreen(w->window); break;
    case WindowModeChange::Maximize: gtk_window_maximize(w->window); break;
    case WindowModeChange::Unmaximize: gtk_window_unmaximize(w->window); break;
  }
  return ok_unit;
}

Status<> GtkShell::close_window(std::string_view window_label) {
  if (!has_window(window_label)) return Err{"no window labelled " + std::string(window_label)};
  // Closing asks first: the close request reaches the backend, which may keep the window.
  invoke_on_main([this, label = std::string(window_label)] {
    if (auto* w = find_window(label)) gtk_window_close(w->window);
  });
  return ok_unit;
}

Status<> GtkShell::install_menu(const std::vector<MenuItem>& menubar) {
  invoke_on_main([this, menubar] {
    if (auto built = build_menu_bar(*this, menubar); !built.ok())
      log::error(kTarget, "failed to install the menu bar", {{"error", built.error()}});
  });
  return ok_unit;
}

Result<std::unique_ptr<Shell>> build_shell(ApplicationContext context, ShellHooks& hooks, StateRegistry& state,
                                           ShellOptions options) {
  if (!g_application_id_is_valid(context.identifier.c_str()))
    return Err{"\"" + context.identifier + "\" is not a valid application identifier"};
  if (context.windows.empty()) return Err{"the application context declares no window"};
  prefer_software_renderer_without_render_node();
  if (!gtk_init_check()) return Err{"cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"};
  return std::unique_ptr<Shell>(new GtkShell(std::move(context), hooks, state, std::move(options)));
}

}  // namespace qv::shell
