// Windows beside the editor's (Canvas Output): opened on a page of the asset table, shown,
// navigated and switched to fullscreen for the backend, which calls from any thread.
#include <chrono>
#include <future>

#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/protocol.hpp"

namespace qv::shell {

namespace {

// How long a caller on another thread waits for its task. It must stay well above
// kFullscreenBoundMs, or a slow fullscreen change would be reported as no answer.
constexpr auto kMainThreadBound = std::chrono::seconds(10);
// The window system confirms fullscreen with notify::fullscreened; a window manager that never
// does (or none at all) must not hold the caller, so the wait is bounded and the mode read back.
constexpr guint kFullscreenBoundMs = 2000;

// Asks which thread owns the default context, so it is true only while the calling thread is
// running or has acquired that context.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Waits for a future the main thread fulfils; on the main thread itself by running its loop.
template <class T>
T wait_main(std::future<T>& f, T timed_out) {
  // Blocking here would stop the very loop that fulfils the future. Each iteration sleeps until a
  // source is ready and may dispatch unrelated events, so other handlers can run before the caller
  // resumes. `timed_out` is not used on this path.
  if (on_main_thread()) {
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    return f.get();
  }
  // Giving up does not cancel the task: it may still run later, so this error does not prove that
  // nothing happened.
  if (f.wait_for(kMainThreadBound) != std::future_status::ready) return timed_out;
  return f.get();
}

// Runs `fn` on the main thread with the window of that label and hands its result back. The label
// is copied and the promise shared because the task can outlive a caller that timed out. T must be
// constructible from Err, for a missing window and for the timeout.
template <class T>
T on_main(GtkShell& shell, std::string label, std::function<T(GtkShell::Window&)> fn) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  invoke_on_main([&shell, label, fn = std::move(fn), done] {
    auto* w = shell.find_window(label);
    done->set_value(w ? fn(*w) : T(Err{"no window labelled " + label}));
  });
  return wait_main(f, T(Err{"the window system did not answer"}));
}

// One pending fullscreen change, allocated on the heap and deleted by itself. The signal and the
// timer both run on the main loop, and whichever comes first ends the wait. The window reference
// keeps the pointer valid until the handler is disconnected.
struct FullscreenWait {
  std::shared_ptr<std::promise<Status<>>> done;
  GRef<GtkWindow> window;
  gulong notify = 0;
  guint timer = 0;

  // Both sources are detached before the delete, so neither can fire with a freed pointer. A
  // timeout also answers ok; window_fullscreen tells which mode was reached.
  static void finish(FullscreenWait* wait) {
    g_signal_handler_disconnect(wait->window.get(), wait->notify);
    if (wait->timer) g_source_remove(wait->timer);
    wait->done->set_value(ok_unit);
    delete wait;
  }
  static void changed(GObject*, GParamSpec*, gpointer data) { finish(static_cast<FullscreenWait*>(data)); }
  static gboolean timed_out(gpointer data) {
    auto* wait = static_cast<FullscreenWait*>(data);
    // Returning G_SOURCE_REMOVE already ends this source, so the id is cleared to keep finish from
    // removing it a second time.
    wait->timer = 0;
    finish(wait);
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

Status<> GtkShell::open_window(const WindowSpec& spec) {
  WindowConfig config;
  config.label = spec.label;
  config.page = spec.page;
  config.title = spec.title;
  config.width = spec.width;
  config.height = spec.height;
  config.min_width = spec.min_width;
  config.min_height = spec.min_height;
  config.hidden_title = false;
  config.transparent = false;
  config.drag_drop = false;
  auto done = std::make_shared<std::promise<Status<>>>();
  auto f = done->get_future();
  // The label is looked up in the same main-thread task that creates the window, so two callers
  // racing with one label cannot both find it free.
  invoke_on_main([this, config, done] {
    done->set_value(find_window(config.label) ? Status<>(Err{"a window labelled " + config.label + " exists"})
                                              : create_window(*this, config));
  });
  return wait_main(f, Status<>(Err{"the window system did not answer"}));
}

Status<> GtkShell::show_window(std::string_view label) {
  return on_main<Status<>>(*this, std::string(label), [](Window& w) -> Status<> {
    gtk_widget_set_visible(GTK_WIDGET(w.window), TRUE);
    return ok_unit;
  });
}

Result<std::string> GtkShell::window_page(std::string_view label) {
  return on_main<Result<std::string>>(*this, std::string(label), [](Window& w) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri) return Err{"the window has no page"};
    // Copied because the text belongs to the view and may change with its next load.
    return std::string(uri);
  });
}

Status<> GtkShell::navigate_window(std::string_view label, std::string_view page) {
  return on_main<Status<>>(*this, std::string(label), [page = std::string(page)](Window& w) -> Status<> {
    if (!page.starts_with(kPageOrigin)) return Err{"not a page of the application: " + page};
    webkit_web_view_load_uri(w.view, page.c_str());
    return ok_unit;
  });
}

Status<> GtkShell::set_window_fullscreen(std::string_view label, bool fullscreen) {
  auto done = std::make_shared<std::promise<Status<>>>();
  auto f = done->get_future();
  invoke_on_main([this, label = std::string(label), fullscreen, done] {
    auto* w = find_window(label);
    if (!w) return done->set_value(Err{"no window labelled " + label});
    // Without a change of mode no notification would come, and the caller would wait out the full
    // 2000 ms.
    if (bool(gtk_window_is_fullscreen(w->window)) == fullscreen) return done->set_value(ok_unit);
    // Handler and timer are in place before the change is requested, so a notification sent during
    // the request itself is not missed.
    auto* wait = new FullscreenWait{done, GRef<GtkWindow>::retain(w->window)};
    wait->notify = g_signal_connect(w->window, "notify::fullscreened", G_CALLBACK(FullscreenWait::changed), wait);
    wait->timer = g_timeout_add(kFullscreenBoundMs, FullscreenWait::timed_out, wait);
    // `wait` may already be deleted when this returns and must not be touched afterwards.
    fullscreen ? gtk_window_fullscreen(w->window) : gtk_window_unfullscreen(w->window);
  });
  return wait_main(f, Status<>(Err{"the window system did not answer"}));
}

// Reads the window's present mode, not the last one requested, so it can differ from the argument
// of an earlier set_window_fullscreen.
Result<bool> GtkShell::window_fullscreen(std::string_view label) {
  return on_main<Result<bool>>(*this, std::string(label),
                               [](Window& w) -> Result<bool> { return bool(gtk_window_is_fullscreen(w.window)); });
}

}  // namespace qv::shell
