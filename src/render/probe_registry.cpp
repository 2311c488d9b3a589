/*
 * Keeps render probes from registration through completion to a single collection, and describes
 * the JSON form of their records. The token handed out at registration ties a later completion or
 * release to that registration, so a render that has lost its id cannot touch a newer entry of the
 * same name. An entry counts as completed once it holds diagnostics, and its id then waits in a
 * queue ordered by completion, from which room is made. One mutex guards the map, the queue and
 * the token counter together.
 */
#include "render/probe_registry.hpp"

#include <algorithm>

#include "json/record.hpp"

namespace qv {

using json::field;
using json::record;

// The pointer only picks the overload and is not read. The description is built on the first call
// and shared afterwards.
const json::RecordDesc& record_desc(const RenderPathEffectEntry*) {
  using E = RenderPathEffectEntry;
  static const json::RecordDesc d =
      record<E>("RenderPathEffectEntry",
                {field<&E::effect_id>("effectId"), field<&E::effect_type>("effectType"), field<&E::path>("path"),
                 field<&E::input_residency>("inputResidency"), field<&E::output_residency>("outputResidency")});
  return d;
}

const json::RecordDesc& record_desc(const RenderPathDiagnostics*) {
  using D = RenderPathDiagnostics;
  static const json::RecordDesc d = record<D>(
      "RenderPathDiagnostics",
      {field<&D::probe_id>("probeId"), field<&D::walker>("walker"), field<&D::effects>("effects"),
       field<&D::cpu_fallbacks>("cpuFallbacks"), field<&D::cpu_to_gpu_layer_transitions>("cpuToGpuLayerTransitions"),
       field<&D::gpu_to_cpu_intermediate_transitions>("gpuToCpuIntermediateTransitions"),
       field<&D::rgba_readbacks>("rgbaReadbacks"), field<&D::tail_readbacks>("tailReadbacks"),
       field<&D::recoverable_walker_fallbacks>("recoverableWalkerFallbacks")});
  return d;
}

Result<std::uint64_t> RenderPathProbeRegistry::register_probe(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return Err{"render-path probe id " + id + " is already active or awaiting collection"};
  // Only completed entries give way: with 15 pending and 1 completed the completed one goes, with
  // 16 pending the call fails. The duplicate check stands before this loop, so a refused id evicts
  // nothing.
  while (entries_.size() >= kCapacity) {
    if (completed_.empty()) return Err{"too many active render-path probes"};
    const std::string oldest = std::move(completed_.front());
    completed_.pop_front();
    if (auto it = entries_.find(oldest); it != entries_.end() && it->second.diagnostics) entries_.erase(it);
  }
  // Tokens count up from 1, so an id registered again gets a different token from its earlier
  // entry.
  const std::uint64_t token = next_token_++;
  entries_.emplace(id, Entry{std::nullopt, token});
  return token;
}

Status<> RenderPathProbeRegistry::complete(const std::string& id, std::uint64_t token,
                                           RenderPathDiagnostics diagnostics) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return Err{"render-path probe id " + id + " is no longer registered"};
  if (it->second.diagnostics) return Err{"render-path probe id " + id + " was already completed"};
  if (it->second.token != token) return Err{"render-path probe id " + id + " changed ownership"};
  it->second.diagnostics = std::move(diagnostics);
  completed_.push_back(id);
  return ok_unit;
}

void RenderPathProbeRegistry::release_pending(const std::string& id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  // Does nothing once the probe is completed, so a release after a successful complete leaves the
  // diagnostics for take.
  if (auto it = entries_.find(id); it != entries_.end() && !it->second.diagnostics && it->second.token == token)
    entries_.erase(it);
}

Result<RenderPathDiagnostics> RenderPathProbeRegistry::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && !it->second.diagnostics) return Err{"render-path probe " + id + " is still active"};
  if (it == entries_.end()) return Err{"no completed render-path diagnostics for probe " + id};
  RenderPathDiagnostics out = std::move(*it->second.diagnostics);
  entries_.erase(it);
  // The id must leave the queue too: left at the front, it would get a later probe of the same id
  // evicted ahead of its turn.
  completed_.erase(std::remove(completed_.begin(), completed_.end(), id), completed_.end());
  return out;
}

RenderPathProbeRegistry& render_path_probe_registry() {
  static RenderPathProbeRegistry registry;
  return registry;
}

}  // namespace qv
