/*
 * Starts, reports on, marks and closes the one open project held by the application's
 * ProjectManager. The manager's project, path and dirty flag sit behind separate locks, and a
 * failed lock comes back as the command's error. Creating and closing both stop the control input
 * service before the project is replaced or removed. Closing also empties the asset store, except
 * for one staged asset the caller may name to carry over.
 */
#include "commands/project_commands.hpp"

#include <chrono>
#include <utility>

#include "control_input/service.hpp"
#include "document/project.hpp"
#include "logging/logging.hpp"
#include "logging/logging_format.hpp"
#include "state/asset_store.hpp"
#include "state/live_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "utils/random.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kTarget = "quorvane::commands::project";

ProjectManager& manager(const CommandCall& call) { return call.app.state().get<ProjectManager>(); }

}  // namespace

// Builds the document in memory and installs it without a path, since no file stands behind it
// yet. The reply is the serialized document itself, so the caller gets the generated id and
// timestamps without a second call.
CommandResult create_new_project(const CommandCall& call) {
  auto name = arg<std::string>(call, "name");
  if (!name.ok()) return Err{name.error()};
  document::QuorvaneProject p;
  p.version = "1.0.0";
  p.id = "project-" + uuid_v4();
  p.name = *name;
  // One clock reading serves both fields, so a new project has equal creation and update times.
  p.created_at = p.updated_at = log::rfc3339_micros(std::chrono::system_clock::now());
  p.media.primary.type = document::MediaAssetType::Image;
  p.media.primary.reference_type = document::MediaReferenceType::Filepath;
  p.media.primary.filename = "untitled";
  p.media.primary.mime_type = "image/png";
  p.animation.enabled = false;
  p.animation.preview_mode = document::AnimationPreviewMode::Still;
  control_input::stop_control_input_service(call.app.state().get<control_input::ControlInputState>());
  if (auto ok = set_current_project(manager(call), p, std::nullopt); !ok.ok()) return Err{ok.error()};
  log::info(kTarget, "create_new_project: ok", {{"name", p.name}, {"id", p.id}});
  return Reply(JsonText{document::serialize_project_document(p)});
}

CommandResult get_current_project(const CommandCall& call) {
  // The document is copied under the lock and serialized after the lock is released, so a large
  // project does not block other commands while its text is built.
  std::optional<document::QuorvaneProject> copy;
  {
    auto project = manager(call).project.lock();
    if (!project.ok()) return Err{project.error()};
    copy = **project;
  }
  // No open project is a normal answer, a JSON null, not an error.
  if (!copy) return Reply(json::Value());
  return Reply(JsonText{document::serialize_project_document_in_runs(*copy)});
}

CommandResult is_project_dirty(const CommandCall& call) {
  auto dirty = manager(call).dirty.lock();
  if (!dirty.ok()) return Err{dirty.error()};
  return Reply(json::Value(**dirty));
}

CommandResult mark_project_dirty(const CommandCall& call) {
  if (auto ok = set_project_dirty(manager(call), true); !ok.ok()) return Err{ok.error()};
  return Reply();
}

// Order matters here: the staged id is checked first, then the service stops, then the project
// state is cleared, and the asset store is emptied last.
CommandResult close_current_project(const CommandCall& call) {
  auto staged = arg<std::optional<std::string>>(call, "stagedAssetId");
  if (!staged.ok()) return Err{staged.error()};
  auto& store = call.app.state().get<AssetStore>();
  // Checked before anything changes, so a wrong id leaves the project open and its assets in
  // place.
  if (*staged) {
    auto entries = store.entries->lock();
    if (!entries.ok() || !(**entries).contains(**staged)) return Err{"Staged image asset is missing"};
  }
  control_input::stop_control_input_service(call.app.state().get<control_input::ControlInputState>());
  std::optional<document::QuorvaneProject> closed;
  {
    auto& m = manager(call);
    // All three locks are held before the first change; a failure on any of them returns with
    // project, path and flag as they were.
    auto project = m.project.lock();
    if (!project.ok()) return Err{project.error()};
    auto path = m.path.lock();
    if (!path.ok()) return Err{path.error()};
    auto dirty = m.dirty.lock();
    if (!dirty.ok()) return Err{dirty.error()};
    closed = std::exchange(**project, std::nullopt);
    (*path)->reset();
    **dirty = false;
  }
  // Handed over only after the three locks above have been released.
  manager(call).discard(std::move(closed));
  auto entries = store.entries->lock();
  if (*staged) {
    if (!entries.ok()) return Err{"Asset store poisoned"};
    // Looked up again because the store was unlocked since the first check and the entry may have
    // gone meanwhile.
    auto it = (**entries).find(**staged);
    if (it == (**entries).end()) return Err{"Staged image asset is missing"};
    // The staged entry moves into a new map that replaces the old one, which drops the other
    // assets in one step.
    AssetMap kept;
    kept.insert(std::move(*it));
    **entries = std::move(kept);
  } else if (entries.ok()) {
    // Counted before clearing, for the log line; an already empty store logs nothing.
    const std::size_t cleared = (**entries).size();
    (**entries).clear();
    if (cleared) log::info("quorvane::assets", "asset store cleared", {{"cleared", (unsigned long long)cleared}});
  }
  log::info(kTarget, "close_current_project: ok");
  return Reply();
}

}  // namespace qv::commands
