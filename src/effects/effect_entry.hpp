// One row of the effect registry: everything the dispatchers, the planner and the page check
// need to know of an effect. Rows are written with the builder of effects/effect_row.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "effects/effect_call.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/layer_buffer.hpp"
#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv {
class AppHandle;
class FileGrants;
}

namespace qv::gpu {
struct GpuContext;
struct GpuPipelineRegistry;
class CommandEncoder;
}  // namespace qv::gpu

namespace qv::effects {

struct EffectEntry;
struct ResidentEffectFields;

// What a kernel of an effect's own records its pass with on the resident path: the layer's
// buffer in, a new layer buffer of the same size out, recorded into the frame's open encoder.
struct ResidentKernelCall {
  const gpu::GpuContext& ctx;
  const gpu::GpuPipelineRegistry& registry;
  gpu::CommandEncoder& encoder;
  const gpu::BufferHandle& input;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The pass graph built at the render's quality tier, for an effect that is one.
  const EffectExecutionPlan* plan = nullptr;
  FileGrants* grants = nullptr;  // the files the user gave the editor, for effects that read one
  float render_scale = 1;
  // The plan's declared fields, resolved on the GPU for this call; none without a plan or fields.
  const ResidentEffectFields* fields = nullptr;
  // Submits what the frame's encoder holds and waits for the device, answering the encoder to go
  // on with: a long lane's batch boundary (see gpu::StepBatches). None: one encoder throughout.
  std::function<Result<gpu::CommandEncoder*>()> settle;
  // The running application, for effects that tell the page about their render; none in tests.
  AppHandle* app = nullptr;
  std::string_view effect_id;
};

// The per-pixel set-up's answer: a block to run, the input unchanged, or no GPU form for these
// parameters (the CPU entry runs instead).
struct PerPixelSetup {
  enum class Kind { Run, Unchanged, Unsupported } kind = Kind::Run;
  gpu::PerPixelParams params;
};

// Each function reads the effect's record from the parameters itself (a reader error answers
// "Invalid <message name> parameters: <reader's text>") and then calls the effect's own code.
using ReadParametersFn = Status<> (*)(const EffectEntry& entry, const json::Value& parameters);
using CpuEffectFn = Result<CpuEffectOutput> (*)(const EffectEntry& entry, const CpuEffectCall& call);
using PerPixelSetupFn = Result<PerPixelSetup> (*)(const EffectEntry& entry, const json::Value& parameters,
                                                  std::uint32_t width, std::uint32_t height, float render_scale);
// The effect's own kernel passes, recorded into the call's encoder; none (nothing recorded) when
// these parameters have no GPU form at this size, so the CPU entry runs instead.
using ResidentKernelOutput = std::optional<gpu::GpuLayerBuffer>;
using ResidentKernelFn = Result<ResidentKernelOutput> (*)(const EffectEntry& entry, const json::Value& parameters,
                                                          const ResidentKernelCall& call);
// Whether the effect takes the resident path for these parameters (reads nothing else).
using ResidentEligibleFn = bool (*)(const json::Value& parameters);

enum class TierSet : std::uint8_t { A, B, C };

// The shape of an execution plan: its passes in order, the field inputs they bind, and the set
// of quality values its tiers take.
struct PassShape {
  std::string_view name;
  std::string_view inputs[2] = {};
  std::uint32_t divisor = 1;
  std::int8_t texel_kind = -1;  // -1: keeps no intermediate
};
struct FieldShape {
  std::string_view key;
  FieldKind kind = FieldKind::Coverage;
  bool optional = true;
};
struct PlanShape {
  std::span<const PassShape> passes;
  std::span<const FieldShape> fields;
  TierSet tiers = TierSet::B;
};

struct EffectEntry {
  std::string_view id;                          // "bit_plane"; empty for a family's catch-all row
  std::string_view family;                      // "data_corruption", or empty for a type of its own
  std::string_view message_name;                // "bit plane", as the parameter errors name it
  std::string_view resident_message_name = {};  // where the resident path's texts name it otherwise
  // The record: its reader (none while the record is not written) and its field table.
  ReadParametersFn read = nullptr;
  const json::RecordDesc& (*record)() = nullptr;
  // The pass graph it runs as, when it is one; only for the effective type `plan_only_for` when
  // that is set (a family row whose members differ).
  const PlanShape* plan = nullptr;
  std::string_view plan_only_for = {};
  CpuEffectFn cpu = nullptr;              // none: known, not rendered by this build yet
  PerPixelSetupFn per_pixel = nullptr;    // resident through the shared per-pixel kernel
  ResidentKernelFn kernel = nullptr;      // resident through a kernel of its own
  ResidentEligibleFn resident = nullptr;  // none: never resident

  // The name its texts use on the resident path.
  std::string_view resident_name() const {
    return resident_message_name.empty() ? message_name : resident_message_name;
  }
};

}  // namespace qv::effects
