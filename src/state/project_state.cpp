/*
 * Swaps in a new open document and gets rid of the old one without holding up the caller. The
 * replaced document is moved out while all three guards are held, and goes to `discard` once they
 * are released, so its teardown blocks no other user of the state.
 */
#include "state/project_state.hpp"

#include <system_error>
#include <utility>

namespace qv {

Status<> set_current_project(ProjectManager& manager, document::QuorvaneProject project,
                             std::optional<std::string> path) {
  std::optional<document::QuorvaneProject> previous;
  {
    // All three locks are taken before the first write, so an early return leaves document, path
    // and flag consistent.
    auto p = manager.project.lock();
    if (!p.ok()) return Err{p.error()};
    auto pa = manager.path.lock();
    if (!pa.ok()) return Err{pa.error()};
    auto d = manager.dirty.lock();
    if (!d.ok()) return Err{d.error()};
    previous = std::exchange(**p, std::move(project));
    **pa = std::move(path);
    **d = false;
  }
  manager.discard(std::move(previous));
  return ok_unit;
}

void ProjectManager::discard(std::optional<document::QuorvaneProject> previous) {
  if (!previous) return;
  std::lock_guard lock(discard_lock_);
  // std::async would start the new thread before the assignment waited on the old future, so this
  // wait keeps teardowns from overlapping.
  if (discarding_.valid()) discarding_.wait();
  try {
    discarding_ = std::async(std::launch::async, [doc = std::move(previous)]() mutable { doc.reset(); });
  } catch (const std::system_error&) {
    // No thread to spare: the document is freed here instead, as the lambda unwinds.
  }
}

Status<> set_project_dirty(ProjectManager& manager, bool dirty) {
  auto d = manager.dirty.lock();
  if (!d.ok()) return Err{d.error()};
  **d = dirty;
  return ok_unit;
}

}  // namespace qv
