// What the last render left behind: its picture (for the histogram) and the stack mirror, a
// copy of the stack it rendered, which parameter updates patch instead of receiving the
// whole stack again. A patch names the mirror generation and scale the page last saw and is
// refused when the mirror has moved on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/layer_composite.hpp"
#include "document/stack_item.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"

namespace qv {

struct LastRender {
  Bytes pixels;  // empty when the frame's own buffer went to native presentation
  std::uint32_t width = 0, height = 0;
};

class LastRenderState {
 public:
  // Keeps the frame's bytes shared with the render (the frame is never written again), so a
  // frame answered to the page costs no copy here; readers get their own copy.
  Status<> store_last_render(std::shared_ptr<const Bytes> pixels, std::uint32_t width, std::uint32_t height);
  Result<std::optional<LastRender>> read_last_render();
  // Forgets the last render (its image is gone), so its bytes can go back to the system.
  void clear_last_render();

 private:
  struct Stored {
    std::shared_ptr<const Bytes> pixels;  // null: the frame's buffer went to native presentation
    std::uint32_t width = 0, height = 0;
  };
  Guarded<std::optional<Stored>> last_{"LastRenderState poisoned"};
};

struct StackMirror {
  std::vector<document::StackItem> stack;
  std::uint64_t generation = 0;
  float scale = 0;
  std::uint32_t width = 0, height = 0;
};

struct ParamsPatch {
  std::string layer_id;
  json::Value params;
};
struct CompositePatch {
  std::string layer_id;
  document::LayerCompositeState composite;
};

class LastStackState {
 public:
  // Replaces the mirror under the next generation and returns it.
  Result<std::uint64_t> seed_stack_mirror(std::vector<document::StackItem> stack, float scale, std::uint32_t width,
                                          std::uint32_t height);
  Result<std::optional<StackMirror>> read_stack_mirror();
  // Checks the caller's view, applies the patches in order, raises the generation and answers a
  // copy of the patched stack with its scale and the new generation. A patch naming no layer
  // fails the whole batch: none of it is applied and the generation stays where it was.
  Result<StackMirror> patch_stack_mirror(std::uint64_t expected_generation, std::optional<float> expected_scale,
                                         const std::vector<ParamsPatch>& params,
                                         const std::vector<CompositePatch>& composites);

 private:
  struct Mirror {
    std::optional<std::vector<document::StackItem>> stack;
    std::uint64_t generation = 0;
    float scale = 0;
    std::uint32_t width = 0, height = 0;
  };
  Guarded<Mirror> mirror_{"LastStackState poisoned"};
  std::atomic<std::uint64_t> generation_counter_{0};
};

// Every effect (groups included) and every 3D-scene node with this id gets the new parameter
// object; true when at least one matched.
bool apply_params_patch(std::vector<document::StackItem>& stack, std::string_view layer_id, const json::Value& params);
// The first item with this id, depth first, gets the compositing settings (portals have no
// channel opacity); true when found.
bool apply_composite_patch(std::vector<document::StackItem>& stack, std::string_view layer_id,
                           const document::LayerCompositeState& composite);

}  // namespace qv
