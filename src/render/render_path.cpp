#include "render/render_path.hpp"

namespace qv {

void set_render_path_walker(RenderPathProbe& probe, std::string_view label) {
  auto lock = probe.walker.lock_ignoring_poison();
  *lock = std::string(label);
}

std::string stale_pump_run_error(std::uint64_t run_id) {
  return "could not finalize stale prepared Live render pump run " + std::to_string(run_id);
}

}  // namespace qv
