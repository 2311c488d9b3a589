#include "state/project_state.hpp"

namespace qv {

Status<> set_current_project(ProjectManager& manager, document::QuorvaneProject project,
                             std::optional<std::string> path) {
  auto p = manager.project.lock();
  if (!p.ok()) return Err{p.error()};
  auto pa = manager.path.lock();
  if (!pa.ok()) return Err{pa.error()};
  auto d = manager.dirty.lock();
  if (!d.ok()) return Err{d.error()};
  **p = std::move(project);
  **pa = std::move(path);
  **d = false;
  return ok_unit;
}

Status<> set_project_dirty(ProjectManager& manager, bool dirty) {
  auto d = manager.dirty.lock();
  if (!d.ok()) return Err{d.error()};
  **d = dirty;
  return ok_unit;
}

}  // namespace qv
