// One effect item of the resident walk: the GPU-resident dispatcher where the effect has a
// resident form, else the CPU dispatcher on the image's bytes. Work of earlier items is
// submitted first, so every effect starts from settled pixels.
#pragma once

#include <string_view>

#include "json/value.hpp"
#include "render/resident_batch.hpp"
#include "render/stack_render.hpp"
#include "render_context/progress.hpp"

namespace qv {

struct ResidentGroupCall {
  std::string_view effect_type;
  const json::Value& parameters;
  std::string_view effect_id;
  const LayerImage& input;
  const StackRenderContext& ctx;
  ResidentBatch& batch;
  RenderProgressReporter* progress = nullptr;  // the item's share of the bar
  bool input_spent = false;                    // as the resident effect call's
};

// An image of the input's size (the CPU dispatcher may change it), or the effect's error.
Result<LayerImage> render_resident_group(const ResidentGroupCall& call);

}  // namespace qv
