#include "render/probe_registry.hpp"

namespace qv {

Result<std::uint64_t> RenderPathProbeRegistry::register_probe(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return Err{"render-path probe id " + id + " is already active or awaiting collection"};
  while (entries_.size() >= kCapacity) {
    if (completed_.empty()) return Err{"too many active render-path probes"};
    const std::string oldest = std::move(completed_.front());
    completed_.pop_front();
    if (auto it = entries_.find(oldest); it != entries_.end() && it->second.diagnostics) entries_.erase(it);
  }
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
  if (auto it = entries_.find(id); it != entries_.end() && !it->second.diagnostics && it->second.token == token)
    entries_.erase(it);
}

std::vector<RenderPathDiagnostics> RenderPathProbeRegistry::take_completed() {
  std::lock_guard lock(mutex_);
  std::vector<RenderPathDiagnostics> out;
  for (const std::string& id : completed_)
    if (auto it = entries_.find(id); it != entries_.end() && it->second.diagnostics) {
      out.push_back(std::move(*it->second.diagnostics));
      entries_.erase(it);
    }
  completed_.clear();
  return out;
}

RenderPathProbeRegistry& render_path_probe_registry() {
  static RenderPathProbeRegistry registry;
  return registry;
}

}  // namespace qv
