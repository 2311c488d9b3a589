// A stand-in for the application shell, so the dispatcher, the handlers and the hooks run in
// tests and in the headless command runner without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "state/registry.hpp"
#include "utils/bytes.hpp"

namespace qv::testing {

struct HandedOver {
  std::string window;
  std::uint8_t slot = 0;
  Bytes bytes;
};

// The picture's two layers laid into one, as the screen shows them.
Bytes flatten_native_picture(const NativeCanvasPicture& picture);

// A native canvas of a fixed size that keeps the pictures it was shown, flattened.
class RecordingCanvas final : public NativeCanvas {
 public:
  struct Picture {
    std::uint32_t width = 0, height = 0;
    Bytes rgba;
    std::shared_ptr<const Bytes> surroundings;
  };
  Size pixel_size() const override { return {width.load(), height.load()}; }
  void show(NativeCanvasPicture picture) override;
  bool on_screen() const override { return true; }
  Tally tally() const override;
  std::vector<Picture> pictures() const;
  // Waits until at least `count` pictures were shown (or the timeout passes).
  bool wait_for_pictures(std::size_t count, std::chrono::milliseconds timeout) const;

  std::atomic<std::uint32_t> width{64}, height{48};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Picture> pictures_;
};

struct SentEvent {
  std::string name;
  std::string payload;
  std::optional<std::string> window;
};

class FakeApp : public AppHandle {
 public:
  // Registers the managed state objects as start-up does.
  FakeApp();

  Status<> emit(std::string_view event, std::string payload, std::optional<std::string_view> window) override;
  Status<> send_channel(std::string_view window, std::uint64_t id, std::string payload) override;
  // Runs fn at once on the calling thread: tests have no separate event loop.
  void post_to_main(std::function<void()> fn) override { fn(); }
  void request_exit(int code) override;
  Status<> reload_webview(std::string_view window) override;
  bool has_window(std::string_view window) override;
  Status<> close_window(std::string_view window) override;
  // A focus request makes the window focused at once.
  Status<> focus_window(std::string_view window) override;
  Result<WindowFocus> read_window_focus(std::string_view window) override;
  Status<> install_menu(const std::vector<MenuItem>& menubar) override;
  // Second windows: opening one adds its label; `on_page` is told of every page a window opens
  // or navigates to (from the caller's thread), as its page would start loading.
  Status<> open_window(const WindowSpec& spec) override;
  Status<> show_window(std::string_view window) override;
  Result<std::string> window_page(std::string_view window) override;
  Status<> navigate_window(std::string_view window, std::string_view page) override;
  Status<> set_window_fullscreen(std::string_view window, bool fullscreen) override;
  Result<bool> window_fullscreen(std::string_view window) override;
  Result<NativeWindowState> read_native_window(std::string_view window) override;
  Status<> change_window_mode(std::string_view window, WindowModeChange change) override;
  StateRegistry& state() override { return state_; }
  // Recorded when `takes_hand_over` is set; refused otherwise, as a shell without the page's
  // extension does.
  Status<> hand_over_to_page(std::string_view window, std::uint8_t slot, std::size_t size,
                             const FileWriter& write) override;

  std::vector<SentEvent> events() const;
  std::vector<SentEvent> take_events();
  // Waits until an event of that name was sent (or the timeout passes).
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout);
  std::vector<int> exit_requests() const;
  std::vector<std::string> reloads() const;
  std::vector<MenuItem> menu() const;
  std::vector<HandedOver> handed_over() const;
  // A native canvas per window, laid on first attach and kept (with its pictures) after detach;
  // windows in `failing_window_ops` under "canvas" refuse it.
  Result<std::shared_ptr<NativeCanvas>> attach_native_canvas(std::string_view window) override;
  void detach_native_canvas(std::string_view window) override;
  std::shared_ptr<RecordingCanvas> canvas(std::string_view window) const;
  std::set<std::string, std::less<>> attached_canvases() const;

  std::set<std::string, std::less<>> windows{"main"};
  std::map<std::string, std::string, std::less<>> pages;  // window label -> page address
  std::vector<WindowSpec> opened;
  std::set<std::string, std::less<>> fullscreen;
  // Window operations that fail ("open", "show", "focus", "page", "navigate", "close",
  // "fullscreen"), answering "window system refused".
  std::set<std::string, std::less<>> failing_window_ops;
  // Events whose emission fails with "webview is gone" (recorded nowhere), as a closed page's.
  std::set<std::string, std::less<>> failing_events;
  std::function<void(std::string_view window, const std::string& page)> on_page;
  std::set<std::string, std::less<>> focused_windows;
  std::atomic<bool> takes_hand_over{false};
  // The window system's view of each window, made on first use of a label: windowed, focused
  // and visible. A mode change applies at once, unless `mode_changes_ignored` (a desktop without
  // a window manager); `native_drift` runs on every read (a window that keeps moving). "native
  // read" and "mode change" in `failing_window_ops` refuse them.
  std::map<std::string, NativeWindowState, std::less<>> native_windows;
  std::atomic<bool> mode_changes_ignored{false};
  std::function<void(NativeWindowState&)> native_drift;
  std::vector<WindowModeChange> mode_changes() const;
  std::function<void(const SentEvent&)> on_event;  // called for every event, from the sender's thread

 private:
  StateRegistry state_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
  std::vector<int> exits_;
  std::vector<std::string> reloads_;
  std::vector<MenuItem> menu_;
  std::vector<HandedOver> handed_over_;
  std::vector<WindowModeChange> mode_changes_;
  std::map<std::string, std::shared_ptr<RecordingCanvas>, std::less<>> canvases_;
  std::set<std::string, std::less<>> attached_;
};

}  // namespace qv::testing
