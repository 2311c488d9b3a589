// The benchmark probes of render requests: a request that names a probe id registers it as
// pending, fills the probe while it renders and completes it; completed probes wait for
// collection. At most 16 entries are held; the oldest completed ones make room.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv {

// One effect the walker visited: which path it took and where its input and output lived.
struct RenderPathEffectEntry {
  std::string effect_id;
  std::string effect_type;
  std::string path;
  std::string input_residency;
  std::string output_residency;
};

struct RenderPathDiagnostics {
  std::string probe_id;
  std::uint64_t owner_token = 0;  // not written
  std::optional<std::string> walker;
  std::vector<RenderPathEffectEntry> effects;
  std::uint32_t cpu_fallbacks = 0;
  std::uint32_t cpu_to_gpu_layer_transitions = 0;
  std::uint32_t gpu_to_cpu_intermediate_transitions = 0;
  std::uint32_t rgba_readbacks = 0;
  std::uint32_t tail_readbacks = 0;
  std::uint32_t recoverable_walker_fallbacks = 0;
};

const json::RecordDesc& record_desc(const RenderPathEffectEntry*);
const json::RecordDesc& record_desc(const RenderPathDiagnostics*);

class RenderPathProbeRegistry {
 public:
  static constexpr std::size_t kCapacity = 16;

  // The owner token of the new pending entry. `id` is used as given (the caller trims it).
  Result<std::uint64_t> register_probe(const std::string& id);
  Status<> complete(const std::string& id, std::uint64_t token, RenderPathDiagnostics diagnostics);
  // Drops the entry when it is still pending under this token.
  void release_pending(const std::string& id, std::uint64_t token);
  // The completed record of `id`, removed: a record is handed out once.
  Result<RenderPathDiagnostics> take(const std::string& id);

 private:
  struct Entry {
    std::optional<RenderPathDiagnostics> diagnostics;  // none while pending
    std::uint64_t token = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> completed_;
  std::uint64_t next_token_ = 1;
};

RenderPathProbeRegistry& render_path_probe_registry();

}  // namespace qv
