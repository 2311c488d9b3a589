// The whole offline analysis of one audio file: two streamed ffmpeg decodes (44,100 Hz for the
// level, band and onset frames; 22,050 Hz for the beat spectrogram), then the beat model and
// beat tracking. Stops at its cancel flag's next check with "audio analysis cancelled".
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/analysis_results.hpp"
#include "audio/beat_spectrogram.hpp"
#include "audio/beat_tracking.hpp"
#include "document/audio.hpp"
#include "utils/result.hpp"

namespace qv::audio {

inline constexpr std::string_view kAnalysisCancelledText = "audio analysis cancelled";

struct AudioAnalysisRequest {
  std::string ffmpeg_path;
  std::string source_path;  // the page's text, for messages and progress
  int source_fd = -1;       // the opened source, which ffmpeg reads as descriptor 3
  double probed_duration_secs = 0;
  std::optional<std::string> genre;
  std::shared_ptr<const std::atomic<bool>> cancel_flag;
  document::MusicCategory requested_category = document::MusicCategory::Auto;
  std::function<void(double)> progress;  // fractions below 1; may be empty
  std::filesystem::path model_path;      // empty: the offline model in beat_model_dir()
  std::chrono::milliseconds decode_timeout{std::chrono::minutes(30)};
};

Result<AudioAnalysisResult> run_offline_audio_analysis(const AudioAnalysisRequest& request);

document::MusicCategory music_category_from_genre(const std::string& tag);

// Serialised across the process by the beat model session lock, whose wait polls the flag
// every 10 ms; the session stays cached while the model path stays the same.
Result<BeatTrackingResult> run_offline_beat_model(const BeatSpectrogramOutput& spectrogram,
                                                  document::MusicCategory category,
                                                  const std::filesystem::path& model_path,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(double)>& progress);

}  // namespace qv::audio
