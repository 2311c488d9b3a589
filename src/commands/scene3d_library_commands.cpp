/*
 * Answers the preview text of one library entry as a JSON string, looked up by its kind and id.
 */
#include "commands/scene3d_library_commands.hpp"

#include "scene3d/library.hpp"

namespace qv::commands {

CommandResult generate_scene3d_library_preview(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(text, scene3d::render_scene3d_library_preview(*kind, *id));
  return Reply(json::Value(std::move(*text)));
}

}  // namespace qv::commands
