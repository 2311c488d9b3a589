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

#include "utils/result.hpp"

namespace qv {

struct RenderPathDiagnostics {
  std::string probe_id;
  std::optional<std::string> walker;
};

class RenderPathProbeRegistry {
 public:
  static constexpr std::size_t kCapacity = 16;

  // The owner token of the new pending entry. `id` is used as given (the caller trims it).
  Result<std::uint64_t> register_probe(const std::string& id);
  Status<> complete(const std::string& id, std::uint64_t token, RenderPathDiagnostics diagnostics);
  // Drops the entry when it is still pending under this token.
  void release_pending(const std::string& id, std::uint64_t token);
  // The completed entries in completion order, removed from the registry.
  std::vector<RenderPathDiagnostics> take_completed();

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
