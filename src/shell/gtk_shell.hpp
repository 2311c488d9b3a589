// The GTK shell's own object, shared by its source files (not part of the shell's interface).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/invocation.hpp"
#include "json/value.hpp"
#include "shell/path_scope.hpp"
#include "shell/shell.hpp"
#include "utils/guarded.hpp"

namespace qv::shell {

using Respond = std::function<void(Answer)>;

// A clear page's view in the layer that lays it over a native canvas (page_layer.cpp).
GtkWidget* page_layer_new(GtkWidget* page);
// Whether the widget's window paints with GTK's cairo renderer.
bool paints_with_cairo(GtkWidget* widget);
// A cairo node holding the texture's pixels at `bounds`, for the cairo renderer to composite
// without converting the texture on every paint; null unless the texture is shown at its own
// size in whole pixels. Main thread only.
GskRenderNode* cairo_copy_of(GdkTexture* texture, const graphene_rect_t& bounds);

class GtkShell final : public Shell {
 public:
  // The last primary-button press on a web view: where a window drag starts from.
  struct Press {
    GdkDevice* device = nullptr;
    int button = 0;
    double x = 0, y = 0;
    guint32 time = 0;
  };
  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkOverlay* overlay = nullptr;        // windows that can lay a native canvas below the page
    GtkWidget* native_canvas = nullptr;   // the overlay's bottom child while one is laid
    Press last_press;
    int reported_width = 0, reported_height = 0;  // the page size last sent with a resize event
  };

  GtkShell(ApplicationContext context, ShellHooks& hooks, StateRegistry& state, ShellOptions options);

  int run(int argc, char** argv) override;

  Status<> emit(std::string_view event, std::string payload_json,
                std::optional<std::string_view> window_label) override;
  Status<> send_channel(std::string_view window_label, std::uint64_t channel_id, std::string payload_json) override;
  void post_to_main(std::function<void()> fn) override;
  void request_exit(int code) override;
  Status<> reload_webview(std::string_view window_label) override;
  bool has_window(std::string_view window_label) override;
  Status<> close_window(std::string_view window_label) override;
  Status<> focus_window(std::string_view window_label) override;
  Result<WindowFocus> read_window_focus(std::string_view window_label) override;
  Result<NativeWindowState> read_native_window(std::string_view window_label) override;
  Status<> change_window_mode(std::string_view window_label, WindowModeChange change) override;
  Status<> install_menu(const std::vector<MenuItem>& menubar) override;
  // Second windows (second_windows.cpp); each waits for the main thread.
  Status<> open_window(const WindowSpec& spec) override;
  Status<> show_window(std::string_view window_label) override;
  Result<std::string> window_page(std::string_view window_label) override;
  Status<> navigate_window(std::string_view window_label, std::string_view page) override;
  Status<> set_window_fullscreen(std::string_view window_label, bool fullscreen) override;
  Result<bool> window_fullscreen(std::string_view window_label) override;
  StateRegistry& state() override { return state_; }
  // The native canvas below the page (native_canvas.cpp).
  Result<std::shared_ptr<NativeCanvas>> attach_native_canvas(std::string_view window_label) override;
  void detach_native_canvas(std::string_view window_label) override;
  Status<> hand_over_to_page(std::string_view window_label, std::uint8_t slot, std::size_t size,
                             const FileWriter& write) override;

  // Main thread only from here on.
  const ApplicationContext& context() const { return context_; }
  ShellHooks& hooks() { return hooks_; }
  GtkApplication* application() const { return app_; }
  WebKitWebContext* web_context() const { return web_context_; }
  WebKitNetworkSession* network_session() const { return network_session_; }
  bool plugin_registered(std::string_view plugin) const;
  const ShellOptions& options() const { return options_; }

  Window* find_window(std::string_view label);
  Window* find_window(WebKitWebView* view);
  std::vector<Window*> windows();
  void add_window(std::unique_ptr<Window> window);
  // The window is gone: forget it, tell the backend, and end the application after the last.
  void window_destroyed(GtkWindow* window);

  // The local files the page may load: the configured scope and what the user picked.
  std::vector<ScopeRoot> asset_scope() const;
  void allow_picked_path(std::string path, bool directory);

  // The application's menu bar; its items change in place (GTK 4.8 windows do not pick up a
  // menu bar model set after they were made).
  GMenu* menubar() const { return menubar_; }
  // Names of the actions behind the installed menu items, in menu order, and the installed
  // bar's shape (everything but the enabled states).
  std::vector<std::string>& menu_actions() { return menu_actions_; }
  std::string& menu_shape() { return menu_shape_; }

  // An exit was asked for (the quit action, the last window closing, request_exit).
  void exit_requested(std::optional<int> code);

 private:
  void startup();
  void launched(const std::vector<std::string>* opened);
  void create_missing_windows();
  void quit(int code);
  void deliver(std::optional<std::string> label, const std::string& script);

  ApplicationContext context_;
  ShellHooks& hooks_;
  StateRegistry& state_;
  ShellOptions options_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* network_session_ = nullptr;
  GMenu* menubar_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<ScopeRoot> configured_scope_;
  std::vector<ScopeRoot> picked_;
  std::vector<std::string> menu_actions_;
  std::string menu_shape_;
  bool frames_handed_over_ = false;  // the web context loads the frame extension
  bool launched_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;

  // Read from any thread.
  Guarded<std::set<std::string, std::less<>>> labels_{"the shell's window list is poisoned"};
};

// Parts of the shell, each in its own source file.
void register_local_schemes(GtkShell& shell);  // the page and the local-file schemes
void register_ipc_scheme(GtkShell& shell);
Status<> create_window(GtkShell& shell, const WindowConfig& config);
// The folder of the editor's web process extension: beside the executable in the build folder,
// lib/quorvane/ beside its bin/ once installed; empty when neither holds it.
std::string frame_extension_directory();
// A call "plugin:<plugin>|<operation>" from the page of `caller`, with its JSON arguments.
// Returns false, without answering, when the shell has no such operation.
bool handle_shell_call(GtkShell& shell, GtkShell::Window& caller, const std::string& command, const json::Value& args,
                       Respond respond);
// Each answers and returns true when it knows the operation.
bool window_call(GtkShell& shell, GtkShell::Window& caller, std::string_view plugin, std::string_view op,
                 const json::Value& args, Respond& respond);
bool dialog_call(GtkShell& shell, GtkShell::Window& caller, std::string_view op, const json::Value& args,
                 Respond& respond);
bool updater_call(GtkShell& shell, GtkShell::Window& caller, std::string_view op, const json::Value& args,
                  Respond& respond);
Status<> build_menu_bar(GtkShell& shell, const std::vector<MenuItem>& menubar);

// Answers and reports the call as known.
inline bool answer(Respond& respond, Answer a) {
  respond(std::move(a));
  return true;
}

}  // namespace qv::shell
