#include "render/render_path.hpp"

#include "effects/image_composite.hpp"

namespace qv {

std::atomic<bool>& gpu_residency_enabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

void set_render_path_walker(RenderPathProbe& probe, std::string_view label) {
  auto lock = probe.walker.lock_ignoring_poison();
  *lock = std::string(label);
}

Bytes place_frame_on_canvas(std::uint32_t rw, std::uint32_t rh, const Bytes& frame, std::uint32_t fw, std::uint32_t fh,
                            const json::Transform& t) {
  Bytes canvas(std::size_t(std::uint64_t(rw) * rh * 4), 0);
  if (frame.size() != std::uint64_t(fw) * fh * 4) return canvas;
  return composite_image_asset(std::move(canvas), rw, rh, frame, fw, fh, fw, fh, t);
}

std::string stale_pump_run_error(std::uint64_t run_id) {
  return "could not finalize stale prepared Live render pump run " + std::to_string(run_id);
}

}  // namespace qv
