/*
 * Implements an application shell held in memory: window calls change plain sets and maps, and
 * what callers send or request is appended to records that accessors return as copies. One mutex
 * guards the private records, and emit() wakes wait_for_event() through a condition variable once
 * the record is in place. Calls that consult failing_window_ops do so before they look for the
 * label, so a scripted refusal wins over an unknown window.
 */
#include "testing/fake_app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/managed_state.hpp"

namespace qv::testing {

FakeApp::FakeApp() {
  // A constructor has no Status to return, so a failed registration prints its error and ends the
  // process.
  if (auto r = register_managed_state(state_); !r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::abort();
  }
}

Status<> FakeApp::emit(std::string_view event, std::string payload, std::optional<std::string_view> window) {
  // A refused event returns here, before the record, the wake-up and on_event, so none of them
  // sees it.
  if (failing_events.contains(event)) return Err{"webview is gone"};
  SentEvent e{std::string(event), std::move(payload), window ? std::optional<std::string>(*window) : std::nullopt};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  changed_.notify_all();
  // Runs after the lock is released, so the callback may call events() or emit() again; under the
  // lock that would deadlock, as std::mutex is not recursive.
  if (on_event) on_event(e);
  return ok_unit;
}

Status<> FakeApp::send_channel(std::string_view window, std::uint64_t id, std::string payload) {
  // Id 7 is recorded as "channel:7", the name to use in wait_for_event() or failing_events.
  return emit("channel:" + std::to_string(id), std::move(payload), window);
}

void FakeApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

Status<> FakeApp::reload_webview(std::string_view window) {
  std::lock_guard lock(mutex_);
  if (!windows.contains(window)) return Err{"no webview " + std::string(window)};
  reloads_.emplace_back(window);
  return ok_unit;
}

bool FakeApp::has_window(std::string_view window) { return windows.contains(window); }

Result<AppHandle::WindowFocus> FakeApp::read_window_focus(std::string_view window) {
  if (!windows.contains(window)) return Err{"no window labelled " + std::string(window)};
  bool focused = focused_windows.contains(window);
  return WindowFocus{focused, focused};
}

Status<> FakeApp::close_window(std::string_view window) {
  if (failing_window_ops.contains("close")) return Err{"window system refused"};
  auto it = windows.find(window);
  if (it == windows.end()) return Err{"no window " + std::string(window)};
  // Only the label goes. Calls gated by fake_window_op() test it first, so a closed window is
  // answered as unknown although its page entry remains.
  windows.erase(it);
  return ok_unit;
}

namespace {
Status<> fake_window_op(const FakeApp& app, std::string_view op, std::string_view window) {
  if (app.failing_window_ops.contains(op)) return Err{"window system refused"};
  if (!app.windows.contains(window)) return Err{"no window " + std::string(window)};
  return ok_unit;
}
}  // namespace

Status<> FakeApp::open_window(const WindowSpec& spec) {
  if (failing_window_ops.contains("open")) return Err{"window system refused"};
  // A duplicate label stops here, leaving opened and pages as they were and on_page uncalled.
  if (!windows.insert(spec.label).second) return Err{"a window " + spec.label + " already exists"};
  opened.push_back(spec);
  pages[spec.label] = "quorvane-ui://localhost/" + spec.page;
  // The address is stored before the callback runs, so window_page() called from inside it already
  // answers with the new page.
  if (on_page) on_page(spec.label, pages[spec.label]);
  return ok_unit;
}

Status<> FakeApp::show_window(std::string_view window) { return fake_window_op(*this, "show", window); }
Status<> FakeApp::focus_window(std::string_view window) {
  if (auto s = fake_window_op(*this, "focus", window); !s.ok()) return s;
  focused_windows.emplace(window);
  return ok_unit;
}

Result<std::string> FakeApp::window_page(std::string_view window) {
  if (auto s = fake_window_op(*this, "page", window); !s.ok()) return Err{s.error()};
  // A label in windows without a page, such as "main" at the start, gets an empty entry here and
  // answers with an empty string.
  return pages[std::string(window)];
}

Status<> FakeApp::navigate_window(std::string_view window, std::string_view page) {
  if (auto s = fake_window_op(*this, "navigate", window); !s.ok()) return Err{s.error()};
  // The address is kept exactly as given, without the prefix that open_window() puts before a
  // page.
  auto& current = pages[std::string(window)];
  current = std::string(page);
  if (on_page) on_page(window, current);
  return ok_unit;
}

Status<> FakeApp::set_window_fullscreen(std::string_view window, bool on) {
  if (auto s = fake_window_op(*this, "fullscreen", window); !s.ok()) return Err{s.error()};
  // This set is separate from the fullscreen flag in native_windows: change_window_mode() alters
  // that flag and leaves this set alone.
  if (on)
    fullscreen.insert(std::string(window));
  else
    fullscreen.erase(std::string(window));
  return ok_unit;
}

Result<bool> FakeApp::window_fullscreen(std::string_view window) {
  if (auto s = fake_window_op(*this, "page", window); !s.ok()) return Err{s.error()};
  return fullscreen.contains(window);
}

namespace {
// Callers hold mutex_, since the first use of a label inserts into the map. The returned reference
// survives later inserts because std::map does not move its nodes.
AppHandle::NativeWindowState& fake_native_window(FakeApp& app, std::string_view window) {
  auto it = app.native_windows.find(window);
  if (it == app.native_windows.end()) {
    AppHandle::NativeWindowState fresh;
    fresh.focused = fresh.visible = true;
    fresh.occlusion_visible = true;
    fresh.inner_width = fresh.outer_width = 1600;
    fresh.inner_height = 1170;
    fresh.outer_height = 1200;
    it = app.native_windows.emplace(std::string(window), fresh).first;
  }
  return it->second;
}
}  // namespace

Result<AppHandle::NativeWindowState> FakeApp::read_native_window(std::string_view window) {
  if (auto s = fake_window_op(*this, "native read", window); !s.ok()) return Err{"read fullscreen state: " + s.error()};
  std::lock_guard lock(mutex_);
  auto& state = fake_native_window(*this, window);
  // The hook changes the stored state, so its effect adds up: one that adds 10 to inner_width
  // yields 1610 on the first read and 1620 on the second. It runs with mutex_ held and must not
  // call accessors that lock it, such as events().
  if (native_drift) native_drift(state);
  return state;
}

Status<> FakeApp::change_window_mode(std::string_view window, WindowModeChange change) {
  if (auto s = fake_window_op(*this, "mode change", window); !s.ok()) return s;
  std::lock_guard lock(mutex_);
  // Recorded before the check below, so mode_changes() also lists requests that were ignored.
  mode_changes_.push_back(change);
  if (mode_changes_ignored) return ok_unit;
  auto& state = fake_native_window(*this, window);
  switch (change) {
    case WindowModeChange::FullscreenOff:
      state.fullscreen = false;
      break;
    case WindowModeChange::FullscreenOn:
      state.fullscreen = true;
      break;
    case WindowModeChange::Maximize:
      state.maximized = true;
      break;
    case WindowModeChange::Unmaximize:
      state.maximized = false;
      break;
  }
  return ok_unit;
}

std::vector<AppHandle::WindowModeChange> FakeApp::mode_changes() const {
  std::lock_guard lock(mutex_);
  return mode_changes_;
}

Status<> FakeApp::install_menu(const std::vector<MenuItem>& menubar) {
  std::lock_guard lock(mutex_);
  menu_ = menubar;
  return ok_unit;
}

Status<> FakeApp::hand_over_to_page(std::string_view window, std::uint8_t slot, std::size_t size,
                                    const FileWriter& write) {
  if (!takes_hand_over) return Err{"this shell hands nothing over to its pages"};
  Bytes bytes(size);
  // The writer fills the buffer before the lock is taken, so it may use this app itself; if it
  // fails, its status is returned and nothing is recorded.
  if (auto s = write(bytes); !s.ok()) return s;
  std::lock_guard lock(mutex_);
  handed_over_.push_back({std::string(window), slot, std::move(bytes)});
  return ok_unit;
}

Bytes flatten_native_picture(const NativeCanvasPicture& picture) {
  if (!picture.well_formed()) return {};
  // Works on a copy, because the surroundings are shared and must stay unchanged.
  Bytes out = *picture.surroundings;
  // Rows of the rectangle replace the pixels beneath them, four bytes each, without blending. With
  // width 64, x 2 and y 1, the first row lands at (1 * 64 + 2) * 4 = 264. The arithmetic is
  // widened to size_t first, so it does not wrap at 32 bits.
  const std::size_t row = std::size_t{picture.rect_width} * 4;
  for (std::uint32_t y = 0; y < picture.rect_height; ++y)
    std::copy_n(picture.rect_rgba.data() + y * row, row,
                out.data() + ((std::size_t{picture.y} + y) * picture.width + picture.x) * 4);
  return out;
}

void RecordingCanvas::show(NativeCanvasPicture picture) {
  if (!picture.well_formed()) return;
  {
    std::lock_guard lock(mutex_);
    pictures_.push_back({picture.width, picture.height, flatten_native_picture(picture), picture.surroundings});
  }
  changed_.notify_all();
}

NativeCanvas::Tally RecordingCanvas::tally() const {
  std::lock_guard lock(mutex_);
  return {pictures_.size(), 0, pictures_.size(), 0, {}};
}

std::vector<RecordingCanvas::Picture> RecordingCanvas::pictures() const {
  std::lock_guard lock(mutex_);
  return pictures_;
}

bool RecordingCanvas::wait_for_pictures(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so pictures already shown count; on a timeout its
  // last result is returned.
  return changed_.wait_for(lock, timeout, [&] { return pictures_.size() >= count; });
}

Result<std::shared_ptr<NativeCanvas>> FakeApp::attach_native_canvas(std::string_view window) {
  if (failing_window_ops.contains("canvas")) return Err{"window system refused"};
  std::lock_guard lock(mutex_);
  if (!windows.contains(window)) return Err{"no window " + std::string(window)};
  auto& canvas = canvases_[std::string(window)];
  // A second attach returns the same canvas, with the pictures it already holds.
  if (!canvas) canvas = std::make_shared<RecordingCanvas>();
  attached_.insert(std::string(window));
  return std::shared_ptr<NativeCanvas>(canvas);
}

void FakeApp::detach_native_canvas(std::string_view window) {
  std::lock_guard lock(mutex_);
  // Looked up first because std::set erases by a string_view key only from C++23 on; a label that
  // is not attached is ignored.
  if (auto it = attached_.find(window); it != attached_.end()) attached_.erase(it);
}

std::shared_ptr<RecordingCanvas> FakeApp::canvas(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = canvases_.find(window);
  return it == canvases_.end() ? nullptr : it->second;
}

std::set<std::string, std::less<>> FakeApp::attached_canvases() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

std::vector<HandedOver> FakeApp::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

std::vector<SentEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SentEvent> FakeApp::take_events() {
  std::lock_guard lock(mutex_);
  // Copying and clearing happen under one lock, so no event sent in between is lost.
  return std::exchange(events_, {});
}

bool FakeApp::wait_for_event(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Scans the whole record, so an event sent earlier ends the wait at once; call take_events()
  // first to wait for a new one.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

std::vector<std::string> FakeApp::reloads() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

std::vector<MenuItem> FakeApp::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

}  // namespace qv::testing
