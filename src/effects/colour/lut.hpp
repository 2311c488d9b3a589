// The LUT effect's parameters: a built-in look or a LUT file, mixed in by a strength.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "effects/colour/lut/cube_parser.hpp"
#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {
class FileGrants;
}

namespace qv::effects {

// The preset is free: the effect decides what a name it does not know means.
struct LutParameters {
  std::string preset = "kodakPortra400";
  std::optional<std::string> customPath;  // a LUT file; null is none
  float strength = 1;
};
const json::RecordDesc& record_desc(const LutParameters*);

Result<LutParameters, json::JsonError> lut_parameters_from_value(const json::Value& parameters);

// A table to apply (a built-in look, shared rather than copied for every frame, or a file with
// its values rescaled by its domain), or why there is none.
struct ResolvedLut {
  enum class Kind { Table, UnknownPreset, LoadFailed, Denied } kind = Kind::Table;
  std::shared_ptr<const CubeLut> table;
  std::optional<std::string> path;  // of a file
  std::string error;                // the preset text, or the file's error text
};
// A custom path is read only when the user granted it (Denied otherwise, and the effect fails
// with "FILE_ACCESS_DENIED: …").
ResolvedLut resolve_lut_preset(const LutParameters& params, FileGrants* grants);

// The effect on an image; `grants` are the files the user gave the editor (none: no file is read).
Result<Bytes> apply_lut_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const LutParameters& params, FileGrants* grants);
// The registry's entry: the call's image with the project's grants.
Result<CpuEffectOutput> run_lut_effect(const CpuEffectCall& call, const LutParameters& params);

// The table's rows as four floats each (red, green, blue, 0), as the kernel reads them.
std::vector<float> lut_entries_to_rgba(const CubeLut& lut);

// The resident pass: the input itself at strength 0 or for a custom LUT without a path; none
// (the CPU entry answers the error) when the preset does not resolve.
Result<std::optional<gpu::GpuLayerBuffer>> record_lut_kernel(const LutParameters& params,
                                                             const ResidentKernelCall& call);

}  // namespace qv::effects
