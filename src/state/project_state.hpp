// Managed state of project files and of documents handed over by the system.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document/project.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv {

// The open project: the document as last loaded, created or saved, its archive path and
// whether the page changed it since. Lock order: project, path, dirty.
class ProjectManager {
 public:
  Guarded<std::optional<document::QuorvaneProject>> project{
      "Failed to lock project: poisoned lock: another task failed inside"};
  Guarded<std::optional<std::string>> path{"Failed to lock project path: poisoned lock: another task failed inside"};
  Guarded<bool> dirty{"Failed to lock dirty flag: poisoned lock: another task failed inside", false};

  // Frees a document that was replaced or closed on a thread of its own, so a command does not
  // wait for a large document's teardown; one at a time, and the manager's end waits for it.
  void discard(std::optional<document::QuorvaneProject> previous);

 private:
  std::mutex discard_lock_;
  std::future<void> discarding_;
};

// Makes the document the open project with that path, not dirty; nothing changes on a
// poisoned lock.
Status<> set_current_project(ProjectManager& manager, document::QuorvaneProject project,
                             std::optional<std::string> path);
Status<> set_project_dirty(ProjectManager& manager, bool dirty);

// Paths the system asked the editor to open, kept until the page drains them.
class DocumentOpenState {
 public:
  Guarded<std::vector<std::string>> pending{"DocumentOpenState poisoned"};
};

}  // namespace qv
