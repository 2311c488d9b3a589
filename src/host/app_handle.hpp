// What the backend asks of the running application shell. The GTK shell implements it for
// the editor; a test double implements it for tests and the headless command runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/invocation.hpp"
#include "host/native_canvas.hpp"
#include "utils/result.hpp"

namespace qv {

class StateRegistry;

// A native menu, built without any toolkit type.
struct MenuItem {
  std::string id;  // sent with "menu:command" when chosen; empty for a submenu
  std::string label;
  std::string accelerator;  // GTK accelerator text shown beside the label, may be empty
  bool enabled = true;
  std::vector<MenuItem> children;  // a submenu when not empty or when id is empty
  bool separator = false;          // a line between groups of items
  std::string standard;            // a platform item by kind ("quit", "copy" …), performed by the shell
};

// A second window of the application, opened on a page of the asset table.
struct WindowSpec {
  std::string label;
  std::string page;  // path and query under the page scheme, "realtime-output.html?…"
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload (compact text) to the webview of one window, or
  // to every webview when no label is given. Safe from any thread.
  virtual Status<> emit(std::string_view event, std::string payload_json,
                        std::optional<std::string_view> window_label = std::nullopt) = 0;
  // Sends one message to a channel the page passed as an argument. Safe from any thread.
  virtual Status<> send_channel(std::string_view window_label, std::uint64_t channel_id, std::string payload_json) = 0;
  // Runs fn on the main (event-loop) thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Asks the shell to end the event loop with this code (an exit request the guard may hold).
  virtual void request_exit(int code) = 0;
  virtual Status<> reload_webview(std::string_view window_label) = 0;
  virtual bool has_window(std::string_view window_label) = 0;
  virtual Status<> close_window(std::string_view window_label) = 0;
  // Queues showing, restoring and focusing a window; does not wait for it to happen.
  virtual Status<> focus_window(std::string_view window_label) { return Err{"this shell cannot focus windows"}; }
  // On the main thread only: whether the window is the focused toplevel as the windowing
  // system reports it, and whether the shell counts it as its active window.
  struct WindowFocus {
    bool native = false;
    bool shell = false;
  };
  virtual Result<WindowFocus> read_window_focus(std::string_view window_label) {
    return Err{"this shell cannot read window focus"};
  }
  virtual Status<> install_menu(const std::vector<MenuItem>& menubar) = 0;
  // Window operations of the output window; shells without second windows refuse them.
  virtual Status<> open_window(const WindowSpec& spec) { return Err{"this shell opens no second windows"}; }
  virtual Status<> show_window(std::string_view window_label) { return Err{"no window " + std::string(window_label)}; }
  // The page address of the window's webview, and navigation of it to another page address.
  virtual Result<std::string> window_page(std::string_view window_label) {
    return Err{"no window " + std::string(window_label)};
  }
  virtual Status<> navigate_window(std::string_view window_label, std::string_view page) {
    return Err{"no window " + std::string(window_label)};
  }
  // Asks for fullscreen (or not) and answers once the window system confirmed it or a bounded
  // wait passed; the mode read back is `window_fullscreen`.
  virtual Status<> set_window_fullscreen(std::string_view window_label, bool fullscreen) {
    return Err{"no window " + std::string(window_label)};
  }
  virtual Result<bool> window_fullscreen(std::string_view window_label) {
    return Err{"no window " + std::string(window_label)};
  }
  // On the main thread only: a window's mode, focus and geometry as the window system reports
  // them, sizes and position in physical pixels. A failed read names what it was reading.
  struct NativeWindowState {
    bool fullscreen = false, maximized = false, minimized = false;
    bool focused = false, visible = false;
    std::optional<bool> occlusion_visible;  // absent where the window system does not say
    double scale_factor = 1;
    std::uint32_t inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
    std::int32_t outer_x = 0, outer_y = 0;
  };
  virtual Result<NativeWindowState> read_native_window(std::string_view window_label) {
    return Err{"this shell cannot read native window state"};
  }
  // On the main thread only: asks the window system for one mode change and returns without
  // waiting for it; the caller watches the state until it settles.
  enum class WindowModeChange : std::uint8_t { FullscreenOff, FullscreenOn, Maximize, Unmaximize };
  virtual Status<> change_window_mode(std::string_view window_label, WindowModeChange change) {
    return Err{"this shell cannot change window modes"};
  }
  // On the main thread only: lays a native canvas below the window's page, or takes it away.
  // A second attach while one is laid answers the same canvas.
  virtual Result<std::shared_ptr<NativeCanvas>> attach_native_canvas(std::string_view window_label) {
    return Err{"this shell has no native canvas"};
  }
  virtual void detach_native_canvas(std::string_view window_label) {}
  virtual StateRegistry& state() = 0;
  // Has `write` fill a memory file of `size` bytes and hands it, under `slot`, to the page of
  // one window apart from any answer (a render's frame). Fails when this shell cannot or `write`
  // fails; the caller then answers inline. Safe from any thread; `write` runs before it returns.
  using FileWriter = std::function<Status<>(std::span<std::uint8_t>)>;
  virtual Status<> hand_over_to_page(std::string_view window_label, std::uint8_t slot, std::size_t size,
                                     const FileWriter& write) {
    return Err{"this shell hands nothing over to its pages"};
  }
};

// What the shell calls in the backend. All of these run on the main thread.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // Returns whether the call was handled (false: not a command; the shell answers not found).
  virtual bool handle_invocation(Invocation inv) = 0;
  // The event loop is ready and the configured windows exist.
  virtual void on_ready() = 0;
  // Returns true to cancel this exit request.
  virtual bool on_exit_requested(std::optional<int> code) = 0;
  // Returns true to prevent this close.
  virtual bool on_window_close_requested(std::string_view label) = 0;
  virtual void on_window_destroyed(std::string_view label) = 0;
  virtual void on_window_focus(std::string_view label, bool focused) = 0;
  enum class PageLoad { Started, Finished };
  virtual void on_page_load(std::string_view label, PageLoad event) = 0;
  // Files and addresses the system asked the application to open.
  virtual void on_opened(const std::vector<std::string>& uris) = 0;
  // Local files the user dropped on a window, in the order given.
  virtual void on_files_dropped(std::string_view label, const std::vector<std::string>& paths) = 0;
  // Local files being dragged over a window; empty once the drag has left it.
  virtual void on_files_dragged(std::string_view label, const std::vector<std::string>& paths) = 0;
  virtual void on_menu_command(std::string_view item_id) = 0;
};

}  // namespace qv
