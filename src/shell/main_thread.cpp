/*
 * Carries closures between the GLib main loop and worker threads. Each one runs inside a guard
 * that logs exceptions, because they must not unwind through GLib's C frames. Closures live on the
 * heap and are deleted by the destroy callback given to GLib along with them.
 */
#include "shell/main_thread.hpp"

#include <gio/gio.h>

#include <exception>

#include "logging/logging.hpp"

namespace qv::shell {

namespace {

void guarded(const std::function<void()>& fn, const char* what) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("quorvane::shell", what, {{"error", e.what()}});
  } catch (...) {
    log::error("quorvane::shell", what, {{"error", "unknown exception"}});
  }
}

gboolean run_once(gpointer data) {
  guarded(*static_cast<std::function<void()>*>(data), "main-thread task failed");
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

struct Job {
  std::function<void()> work, done;
};

}  // namespace

void invoke_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

// GTask runs `done` in the main context that was the thread default at this call, so call it from
// the main thread. `done` runs even if `work` threw, so it must cope with a missing result.
void run_off_main(std::function<void()> work, std::function<void()> done) {
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        guarded(job->done, "main-thread task failed");
      },
      nullptr);
  g_task_set_task_data(task, new Job{std::move(work), std::move(done)},
                       [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    guarded(static_cast<Job*>(data)->work, "background task failed");
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace qv::shell
