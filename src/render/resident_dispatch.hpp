// One effect of a layer stack rendered on the GPU without leaving GPU memory. The frame is
// shared by every arm: GPU and size checks, the input buffer, the row the effect's type and
// family member name in the effect registry; the arm is the row's. An effect that has no
// resident form for its parameters is declined and runs on the CPU dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "render/resident_batch.hpp"
#include "state/effect_cache.hpp"

namespace qv {

class AppHandle;
class FileGrants;

struct ResidentOutcome {
  enum class Kind { Image, Declined, Error } kind = Kind::Declined;
  LayerImage image;
  std::string error;

  static ResidentOutcome of(LayerImage image) { return {Kind::Image, std::move(image), {}}; }
  static ResidentOutcome declined() { return {}; }
  static ResidentOutcome failed(std::string error) { return {Kind::Error, {}, std::move(error)}; }
};

struct ResidentEffectCall {
  std::string_view effect_type;  // as the stack item gives it
  const LayerImage& input;
  const json::Value& parameters;
  AppHandle* app = nullptr;
  // The files the user gave the editor, for effects that read a file the parameters name.
  FileGrants* grants = nullptr;
  std::string_view effect_id;
  float render_scale = 1;
  ResidentBatch& batch;
  EffectCache* effect_cache = nullptr;
  // Nothing reads the input image after this call: a per-pixel pass may join the run that wrote it.
  bool input_spent = false;
};

ResidentOutcome dispatch_effect_resident(const ResidentEffectCall& call);

}  // namespace qv
