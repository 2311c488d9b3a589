// One effect on an image in CPU memory, as the CPU dispatcher calls an effect's entry, and the
// entry's answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/plan_types.hpp"
#include "json/value.hpp"
#include "state/temporal_frame.hpp"
#include "utils/bytes.hpp"

namespace qv {

class AppHandle;
class AssetStore;
class FileGrants;
class ImageStateManager;
class VideoSourceStore;
struct RenderProgressReporter;
namespace effects {
struct EffectFields;
}

struct CpuEffectCall {
  std::string_view effect_type;
  const Bytes& pixels;  // straight RGBA8, row-major
  std::uint32_t width = 0, height = 0;
  std::uint32_t reference_width = 0, reference_height = 0;
  float render_scale = 1;
  double timeline_time = 0;
  std::uint64_t time_given = 0;  // 1 when `timeline_time` is the frame's timeline time
  const json::Value& parameters;
  // The project's assets and canvas image, for effects that draw them; none outside a project.
  AssetStore* assets = nullptr;
  ImageStateManager* images = nullptr;
  // The files the user gave the editor, for effects that read a file the parameters name.
  FileGrants* grants = nullptr;
  // The registered videos, for video layers; a realtime render is never made to wait for a
  // decoder.
  VideoSourceStore* videos = nullptr;
  bool realtime = false;
  RenderProgressReporter* progress = nullptr;
  // The running application, for effects that tell the page about their render; none in tests.
  AppHandle* app = nullptr;
  std::string_view effect_id;
  std::uint64_t source_frame = 0;
  // Set by the dispatcher for the effect's entry: the pass graph built at the render scale's
  // quality tier, or none for an effect that is not one.
  const EffectExecutionPlan* plan = nullptr;
  // Set by the dispatcher: the plan's declared field inputs resolved at the call's size.
  const effects::EffectFields* fields = nullptr;
  // A temporal effect's earlier frames of its site, newest first (empty on a site's first frame
  // and outside a temporal render).
  std::span<const TemporalFrame> history;
};

struct CpuEffectOutput {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

}  // namespace qv
