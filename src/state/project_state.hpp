// Managed state of project files and of documents handed over by the system.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/guarded.hpp"

namespace qv {

struct ProjectSlot {
  std::optional<std::string> current_project_json;  // compact manifest text
  std::optional<std::string> project_path;
  bool dirty = false;
};

class ProjectManager {
 public:
  Guarded<ProjectSlot> slot{"ProjectManager poisoned"};
};

// Paths the system asked the editor to open, kept until the page drains them.
class DocumentOpenState {
 public:
  Guarded<std::vector<std::string>> pending{"DocumentOpenState poisoned"};
};

struct AnimationExportSlot {
  bool running = false;
  std::optional<std::string> kept_session_id;
};

class AnimationExportState {
 public:
  Guarded<AnimationExportSlot> slot{"AnimationExportState poisoned"};
};

}  // namespace qv
