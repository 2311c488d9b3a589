/*
 * Mixes a colour look into an image, on the CPU through apply_lut_effect or on the GPU through
 * record_lut_kernel. Both hold the strength to 0..1, hand the input back when there is nothing to
 * apply, and then ask resolve_lut_preset for a table from a built-in look or a granted file. They
 * differ on failure: the CPU path returns an error text, while the GPU path yields no buffer for a
 * preset that does not resolve.
 */
#include "effects/colour/lut.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "effects/colour/lut/apply.hpp"
#include "effects/colour/lut/looks.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "state/file_grants.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LutParameters*) {
  using R = LutParameters;
  static const json::RecordDesc d =
      json::record<R>("LutParameters", {json::field<&R::preset>("preset").defaulted(),
                                        json::field<&R::customPath>("customPath").defaulted(),
                                        json::field<&R::strength>("strength").defaulted()});
  return d;
}

Result<LutParameters, json::JsonError> lut_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LutParameters>(parameters);
}

namespace {

bool identity_domain(const CubeLut& lut) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(lut.domain_min[c]) > 1e-6f || std::abs(lut.domain_max[c] - 1) > 1e-6f) return false;
  return true;
}

// Strips ASCII white space only, so a custom path made of blanks counts as no path.
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

ResolvedLut resolve_lut_preset(const LutParameters& p, FileGrants* grants) {
  if (p.preset == "custom") {
    const std::string path = p.customPath.value_or("");
    // The outcome starts as a refusal, so without grants no file is opened and the error path
    // below is taken.
    Result<GrantedFile, FileRefusal> file = Err{FileRefusal{}};
    if (grants) file = grants->open_to_read(path, FileKind::Lut);
    if (!file.ok()) {
      const FileRefusal& refusal = file.error();
      if (refusal.why == FileRefusal::Why::Denied)
        return {ResolvedLut::Kind::Denied,
                {},
                path,
                "FILE_ACCESS_DENIED: the LUT file " + path + " was not chosen by the user"};
      const std::string why = refusal.why == FileRefusal::Why::System ? refusal.text : "not a regular file";
      return {ResolvedLut::Kind::LoadFailed, {}, path, format_cube_lut_error(cube_error::Io{path + ": " + why})};
    }
    // The descriptor that the grant opened is read, and the path is not opened again; it serves
    // the messages.
    auto lut = load_cube_lut_file(file->fd.get(), path);
    if (!lut.ok()) return {ResolvedLut::Kind::LoadFailed, {}, path, format_cube_lut_error(lut.error())};
    // With a domain of -1..1 an entry of 0 becomes 0.5. The floor of 1e-6 keeps an empty or
    // reversed domain from dividing by zero or by a negative number. The domain fields keep the
    // file's values, so the table must not be rescaled a second time. An identity domain skips the
    // whole step, clamp included.
    if (!identity_domain(*lut))
      for (CubeRow& row : lut->rows)
        for (int c = 0; c < 3; ++c)
          row[c] = std::clamp((row[c] - lut->domain_min[c]) / std::max(lut->domain_max[c] - lut->domain_min[c], 1e-6f),
                              0.0f, 1.0f);
    return {ResolvedLut::Kind::Table, std::make_shared<const CubeLut>(std::move(*lut)), path, {}};
  }
  // The empty owner makes this an aliasing pointer without a reference count, so dropping it does
  // not delete the look.
  if (const CubeLut* look = builtin_lut_look(p.preset))  // the built-in tables live as long as the process
    return {ResolvedLut::Kind::Table, std::shared_ptr<const CubeLut>(std::shared_ptr<void>(), look), std::nullopt, {}};
  return {ResolvedLut::Kind::UnknownPreset, {}, std::nullopt, p.preset};
}

Result<Bytes> apply_lut_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const LutParameters& p,
                               FileGrants* grants) {
  // Widened before multiplying, since 40000 x 30000 x 4 is 4.8 billion and would wrap in 32 bits.
  // The size checks come before the shortcuts, so a mismatched buffer fails even at strength 0.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() % 4 != 0)
    return Err{"LUT: buffer length " + std::to_string(pixels.size()) + " is not a multiple of 4"};
  if (pixels.size() != expected)
    return Err{"LUT: buffer length " + std::to_string(pixels.size()) + " does not match " + std::to_string(width) +
               "x" + std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  const float strength = std::clamp(p.strength, 0.0f, 1.0f);
  // Written as a negation so that a NaN strength, which passes through std::clamp, also leaves the
  // image unchanged.
  if (!(strength > 0)) return pixels;
  if (p.preset == "custom" && trimmed(p.customPath.value_or("")).empty()) return pixels;
  ResolvedLut resolved = resolve_lut_preset(p, grants);
  if (resolved.kind == ResolvedLut::Kind::UnknownPreset) return Err{"Unknown LUT preset `" + resolved.error + "`."};
  if (resolved.kind == ResolvedLut::Kind::Denied) return Err{resolved.error};
  if (resolved.kind == ResolvedLut::Kind::LoadFailed)
    return Err{"LUT file at " + resolved.path.value_or("") + " couldn't be loaded: " + resolved.error};
  static std::atomic<bool> logged{false};
  // The exchange lets a single call in the process log, even when several threads arrive together.
  if (!logged.exchange(true)) {
    const CubeLut& t = *resolved.table;
    log::info("quorvane::effects::lut", "first LUT dispatch",
              {{"preset", p.preset},
               {"kind", t.kind == CubeLutKind::Lut1d ? "1D" : "3D"},
               {"size", unsigned(t.size)},
               {"title", t.title},
               {"source", resolved.path ? std::string_view("file") : std::string_view("builtin")},
               {"strength", double(strength)}});
  }
  // An empty image returns only here, after the preset is resolved, so an unknown preset or an
  // unreadable file is still reported for it.
  if (width == 0 || height == 0) return Bytes{};
  Bytes out = pixels;
  apply_lut_pixels(out, *resolved.table, strength);
  return out;
}

Result<CpuEffectOutput> run_lut_effect(const CpuEffectCall& call, const LutParameters& params) {
  auto out = apply_lut_effect(call.pixels, call.width, call.height, params, call.grants);
  if (!out.ok()) return Err{std::move(out).error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

std::vector<float> lut_entries_to_rgba(const CubeLut& lut) {
  std::vector<float> out;
  out.reserve(lut.rows.size() * 4);
  for (const CubeRow& row : lut.rows) out.insert(out.end(), {row[0], row[1], row[2], 0.0f});
  return out;
}

Result<std::optional<gpu::GpuLayerBuffer>> record_lut_kernel(const LutParameters& p, const ResidentKernelCall& call) {
  const gpu::GpuLayerBuffer unchanged{call.input, call.width, call.height};
  const float strength = std::clamp(p.strength, 0.0f, 1.0f);
  if (!(strength > 0)) return std::optional(unchanged);
  if (p.preset == "custom" && trimmed(p.customPath.value_or("")).empty()) return std::optional(unchanged);
  const ResolvedLut resolved = resolve_lut_preset(p, call.grants);
  // A preset that does not resolve gives an empty optional, while a missing pipeline or a failed
  // dispatch below is an error.
  if (resolved.kind != ResolvedLut::Kind::Table) return std::optional<gpu::GpuLayerBuffer>();
  const auto* pipelines = call.registry.find("lut");
  if (!pipelines) return Err{std::string("LUT: the GPU kernel is not available")};
  const CubeLut& t = *resolved.table;
  const gpu::LutParams block{call.width, call.height, t.size, t.kind == CubeLutKind::Lut1d ? 1u : 0u, strength};
  auto out = gpu::dispatch_lut_kernel(*pipelines, call.ctx, call.encoder, block, call.input, lut_entries_to_rgba(t));
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
