// The finished offline analyses kept in memory (at most four, least recently used evicted) and
// the runs in progress, each with its own cancel flag, so that a repeat is answered from memory
// and a newer request for the same file stops the older run. Runs are told apart by the
// identity of their flag, never its value.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/analysis_results.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv::audio {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using SharedAnalysis = std::shared_ptr<const AudioAnalysisResult>;

inline constexpr std::size_t kKeptAnalyses = 4;

class AudioAnalysisStore {
 public:
  // Locked in this order only: running, then results, then recency.
  Guarded<std::map<std::string, std::pair<std::string, CancelFlag>>> running{"audio analysis runs poisoned"};
  Guarded<std::map<std::string, SharedAnalysis>> results{"audio analysis results poisoned"};
  Guarded<std::deque<std::string>> recency{"audio analysis recency poisoned"};
};

// Stops every run of that key or path and registers this one.
void begin_analysis_run(AudioAnalysisStore& store, const std::string& key, const std::string& path,
                        const CancelFlag& flag);
// A stored result, counted as used.
SharedAnalysis find_stored_analysis(AudioAnalysisStore& store, const std::string& key);
// The result when this run is still current (kept unless a part of the store is poisoned);
// none when it was cancelled or superseded; the store's own text when its runs are poisoned.
Result<std::optional<SharedAnalysis>> store_analysis_result(AudioAnalysisStore& store, const std::string& key,
                                                            const CancelFlag& flag, AudioAnalysisResult result);
// Removes the run's entry if it is still this run's.
void finish_running_analysis(AudioAnalysisStore& store, const std::string& key, const CancelFlag& flag);
void cancel_audio_analyses_of(AudioAnalysisStore& store, const std::string& path);
void clear_audio_analysis_store(AudioAnalysisStore& store);

}  // namespace qv::audio
