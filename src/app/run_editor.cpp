#include "app/run_editor.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/crash_reporting.hpp"
#include "app/editor_app.hpp"
#include "app/managed_state.hpp"
#include "app/task_runtime.hpp"
#include "gpu/pipeline_cache.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "live/native_present_lifecycle.hpp"
#include "logging/logging.hpp"
#include "shell/shell.hpp"

namespace qv {

namespace {

// The compiled-in context is built on a helper thread with a deep (8 MiB) stack.
Result<shell::ApplicationContext> build_context_on_deep_stack() {
  struct Job {
    std::optional<Result<shell::ApplicationContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result.emplace(shell::build_application_context());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to start the application context thread (error %d)\n", rc);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// GTK's cairo renderer creates and frees images the size of what it repaints on every paint of
// every window, and each Live picture is converted through buffers of its own size. By default
// glibc hands such blocks back to the kernel when they are freed, so every paint faulted in and
// zeroed fresh pages again: about a third of the main thread during a Live run, which delayed
// the Canvas Output window's takes past the next frame. Blocks up to 32 MiB now come from the
// heap, and up to 256 MiB of freed memory is kept for the next paint instead of being trimmed
// at once (a Live run's peak resident size stays as it was).
void keep_freed_memory_for_reuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

void run_editor(int argc, char** argv) {
  keep_freed_memory_for_reuse();
  // Before any thread reads the environment.
  const auto shader_cache = gpu::point_driver_shader_cache();
  start_crash_reporting(argc, argv);

  if (auto log_dir = log::init_logging())
    log::info("quorvane::startup", "logging initialised", {{"log_dir", *log_dir}, {"env_var", "SKELVARIN_LOG"}});
  if (shader_cache) log::info("quorvane::startup", "driver shader cache in the app's cache folder", {{"dir", *shader_cache}});

  shell::ShellOptions options;
  options.plugins = {"crash-reporter", "os", "opener", "dialog", "store", "updater", "process", "deep-link"};

  // Everything here lives until the process ends; nothing is torn down at exit, so a task
  // still running cannot hold the exit up.
  auto& state = *new StateRegistry;
  if (auto registered = register_managed_state(state); !registered.ok()) {
    std::fprintf(stderr, "%s\n", registered.error().c_str());
    std::abort();
  }

  auto& runtime = *new TaskRuntime;
  auto& hooks = *new EditorApp(runtime, process_arguments(argc, argv));
  log::info("quorvane::startup", "state and task runtime ready");

  auto context = build_context_on_deep_stack();
  if (!context.ok()) {
    std::fprintf(stderr, "error while building the application context: %s\n", context.error().c_str());
    std::exit(101);
  }
  log::info("quorvane::startup", "application context built");

  auto built = shell::build_shell(std::move(*context), hooks, state, std::move(options));
  if (!built.ok()) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    std::abort();
  }
  log::info("quorvane::startup", "display opened");
  auto& app = *std::move(built).value().release();
  hooks.attach(app);
  int code = app.run(argc, argv);
  // The state is never torn down, so the Live render pump's threads are ended and joined here:
  // none is left rendering or posting while the process exits.
  shut_down_live_render_pump(state.get<LiveRenderPumpRuntimeState>());
  disable_native_presentation(nullptr);
  std::exit(code);
}

}  // namespace qv
