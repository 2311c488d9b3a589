/*
 * Does the quick set-up on the calling thread and hands the slow probes to a detached thread. The
 * crash hook and that thread both hold the app handle by reference, so it has to outlive them. A
 * step that fails does not stop the ones after it.
 */
#include "app/setup_step.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "animation/encoder_caps.hpp"
#include "animation/sidecar.hpp"
#include "app/gpu_probe.hpp"
#include "commands/errors.hpp"
#include "commands/project_save.hpp"
#include "gpu/crash_hook.hpp"
#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "menu/editor_menu.hpp"
#include "state/auth_deeplink.hpp"
#include "state/document_open.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

constexpr std::string_view kStartupTarget = "quorvane::startup";
constexpr int kProbeNice = 10;

// The hook is replaced while its lock is held; if the lock is refused, the hook stays as it was
// and nothing is logged.
void install_renderer_crash_hook(AppHandle& app) {
  auto slot = renderer_crash_hook().lock();
  if (!slot.ok()) return;
  **slot = [&app](std::string_view source, std::string_view error) {
    report_renderer_crash(app, {std::string(error), std::string(source), std::nullopt});
  };
}

void install_menu_bar(AppHandle& app) {
  auto installed = app.install_menu(build_editor_menu({}, {}));
  if (!installed.ok()) {
    log::warn(kStartupTarget, "failed to install macOS menu bar", {{"error", installed.error()}});
    return;
  }
  log::info(kStartupTarget, "macOS menu bar installed");
}

std::string caps_field(const std::optional<std::string>& name) { return name ? "Some(\"" + *name + "\")" : "None"; }

// Each argument is tried as a document and as a sign-in link, and both lists keep command-line
// order. The document test gets the raw bytes because a Linux path need not be UTF-8; only the
// link parser gets the repaired text.
void queue_command_line(AppHandle& app, const std::vector<std::string>& args) {
  std::vector<std::string> documents, callbacks;
  for (const auto& a : args) {
    if (auto path = normalize_startup_document_argument(a)) documents.push_back(std::move(*path));
    if (auto url = parse_auth_callback_url(to_valid_utf8(a))) callbacks.push_back(std::move(*url));
  }
  enqueue_document_open_paths(app, documents);
  queue_auth_callback_urls(app, callbacks);
}

}  // namespace

void probe_ffmpeg_encoders() {
  auto ffmpeg = resolve_bundled_sidecar("ffmpeg");
  if (!ffmpeg) {
    log::warn(kStartupTarget, "no ffmpeg binary resolved — animation export disabled until a sidecar is available");
    return;
  }
  EncoderCaps caps;
  if (auto cached = encoder_caps_if_cached()) {
    caps = *cached;
  } else if (auto probed = probe_encoder_caps(*ffmpeg); probed.ok()) {
    caps = store_encoder_caps_once(*probed);
  } else {
    // Nothing is stored here, so a later call can probe again; caps keeps its default values for
    // the log line below.
    log::warn("quorvane::encoder_caps", "ffmpeg encoder probe failed; leaving caps cache empty",
              {{"error", probed.error()}});
  }
  log::info(
      kStartupTarget, "ffmpeg encoder probe complete",
      {{"h264", caps_field(caps.h264)}, {"h265", caps_field(caps.h265)}, {"prores", caps.prores}, {"vp9", caps.vp9}});
}

void run_setup_step(AppHandle& app, const std::vector<std::string>& process_args) {
  install_renderer_crash_hook(app);
  install_menu_bar(app);
  queue_command_line(app, process_args);
}

void run_startup_probes() {
  probe_gpu_at_startup();
  probe_ffmpeg_encoders();
}

void start_startup_probes(AppHandle& app) {
  // Called before the thread exists, so the report precedes the probe's own work.
  report_gpu_preparation(app);
  // The thread gets its own copy of this closure, since this function returns while the probes
  // still run. The result of the clean-up is dropped on purpose with the void cast.
  auto work = [&app] {
    run_startup_probes();
    (void)commands::remove_stale_saves_of_recent_projects(app.state());
  };
  try {
    std::thread([work] {
      // Linux gives each thread its own nice value; a thread of its own, so no pool thread keeps it.
      if (::setpriority(PRIO_PROCESS, ::gettid(), kProbeNice) != 0)
        log::debug(kStartupTarget, "start-up probes run at normal priority", {{"error", std::strerror(errno)}});
      work();
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started. The probes then block the
    // caller until they end, at its normal priority.
    log::warn(kStartupTarget, "could not start the start-up probe thread; probing on this thread",
              {{"error", e.what()}});
    work();
  }
}

}  // namespace qv
