/*
 * Tracks running analyses beside a small cache of finished ones. A run has to be registered by
 * begin_analysis_run before store_analysis_result will accept its result; finish_running_analysis
 * then drops the entry, since storing leaves it in place. Setting a flag only asks a run to stop,
 * but removing its entry already makes a late result unwelcome. The cache map holds the results
 * and the deque their order of use, oldest at the front.
 */
#include "audio/analysis_store.hpp"

#include <algorithm>

namespace qv::audio {

namespace {

void forget_first(std::deque<std::string>& order, const std::string& key) {
  if (auto it = std::find(order.begin(), order.end(), key); it != order.end()) order.erase(it);
}

}  // namespace

void begin_analysis_run(AudioAnalysisStore& store, const std::string& key, const std::string& path,
                        const CancelFlag& flag) {
  auto running = store.running.lock();
  if (!running.ok()) return;
  auto& runs = **running;
  for (auto it = runs.begin(); it != runs.end();) {
    // Entries with the same key must go before the emplace below, which would otherwise leave the
    // old run in place and not register the new one.
    if (it->first == key || it->second.first == path) {
      it->second.second->store(true, std::memory_order_release);
      it = runs.erase(it);
    } else {
      ++it;
    }
  }
  runs.emplace(key, std::make_pair(path, flag));
}

SharedAnalysis find_stored_analysis(AudioAnalysisStore& store, const std::string& key) {
  auto results = store.results.lock();
  if (!results.ok()) return nullptr;
  auto it = (*results)->find(key);
  if (it == (*results)->end()) return nullptr;
  SharedAnalysis found = it->second;
  // The shared pointer is already in hand, so a poisoned recency list costs only the refresh of
  // the key's place, not the answer.
  if (auto recency = store.recency.lock(); recency.ok()) {
    forget_first(**recency, key);
    (*recency)->push_back(key);
  }
  return found;
}

Result<std::optional<SharedAnalysis>> store_analysis_result(AudioAnalysisStore& store, const std::string& key,
                                                            const CancelFlag& flag, AudioAnalysisResult result) {
  // Held until the return, so no newer run can take over between the check of the flag and the
  // insertion.
  auto running = store.running.lock();
  if (!running.ok()) return Err{running.error()};
  auto it = (*running)->find(key);
  if (flag->load(std::memory_order_acquire) || it == (*running)->end() || it->second.second != flag)
    return std::optional<SharedAnalysis>();
  auto shared = std::make_shared<const AudioAnalysisResult>(std::move(result));
  auto results = store.results.lock();
  if (!results.ok()) return std::optional<SharedAnalysis>(shared);
  auto recency = store.recency.lock();
  if (!recency.ok()) return std::optional<SharedAnalysis>(shared);
  auto& kept = **results;
  auto& order = **recency;
  // A key may stand in the order only once; a stale second entry would later evict the fresh
  // result too early.
  if (kept.count(key)) forget_first(order, key);
  kept[key] = shared;
  order.push_back(key);
  while (kept.size() > kKeptAnalyses && !order.empty()) {
    kept.erase(order.front());
    order.pop_front();
  }
  return std::optional<SharedAnalysis>(shared);
}

void finish_running_analysis(AudioAnalysisStore& store, const std::string& key, const CancelFlag& flag) {
  auto running = store.running.lock();
  if (!running.ok()) return;
  // A superseded run that ends late finds the newer run's flag under its key and leaves that entry
  // alone.
  if (auto it = (*running)->find(key); it != (*running)->end() && it->second.second == flag) (*running)->erase(it);
}

void cancel_audio_analyses_of(AudioAnalysisStore& store, const std::string& path) {
  auto running = store.running.lock();
  if (!running.ok()) return;
  for (auto it = (*running)->begin(); it != (*running)->end();) {
    if (it->second.first == path) {
      it->second.second->store(true, std::memory_order_release);
      it = (*running)->erase(it);
    } else {
      ++it;
    }
  }
}

void clear_audio_analysis_store(AudioAnalysisStore& store) {
  // Each lock is released before the next is taken, and a poisoned part is skipped while the
  // others are still cleared.
  if (auto running = store.running.lock(); running.ok()) {
    for (auto& [key, run] : **running) run.second->store(true, std::memory_order_release);
    (*running)->clear();
  }
  if (auto results = store.results.lock(); results.ok()) (*results)->clear();
  if (auto recency = store.recency.lock(); recency.ok()) (*recency)->clear();
}

}  // namespace qv::audio
