// What the audio commands and the live audio session send to the page: the latest live
// analysis frame, the session's performance counters, the capture devices, an offline
// analysis and a prepared audio file. Only written, compact, keys in the order the page reads
// them; a number that is not finite is written as null, so the page takes null for any of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/audio.hpp"
#include "json/record_desc.hpp"

namespace qv::audio {

inline constexpr std::size_t live_band_count = 8;
inline constexpr std::size_t detailed_band_count = 32;
using DetailedBands = std::array<float, detailed_band_count>;

struct LiveAudioOnset {
  std::uint64_t index = 0;  // running number in the session
  float age_secs = 0;
  float strength = 0;
  DetailedBands detailed_bands{};
  float kick_strength = 0;
  float snare_strength = 0;
  float hihat_strength = 0;
};

struct LiveAudioBeat {
  std::uint64_t index = 0;
  float age_secs = 0;
  float strength = 0;
};

struct LiveTempoEstimate {
  float bpm = 0;
  float confidence = 0;
  float interval_secs = 0;
  float phase_secs = 0;
  bool locked = false;
};

struct LiveAudioAnalysisFrame {
  float rms = 0;
  std::array<float, live_band_count> bands{};
  DetailedBands detailed_bands{};
  std::vector<float> detailed_band_edges_hz;
  std::vector<LiveAudioOnset> recent_onsets;
  std::vector<LiveAudioBeat> recent_beats;
  std::optional<LiveTempoEstimate> tempo;
  float peak = 0;
  double analysis_time_secs = 0;
  double t_ms = 0;
};

// Both null before the first frame.
struct LiveAudioFrame {
  std::optional<LiveAudioAnalysisFrame> frame;
  std::optional<std::string> error;
};

// The device keys are null while no capture device is open.
struct LiveAudioPerformanceSnapshot {
  bool active = false;
  bool performance_enabled = false;
  std::optional<std::string> session_token;
  double elapsed_millis = 0;
  std::optional<std::string> device_id;
  std::optional<std::uint32_t> device_sample_rate;
  std::optional<std::uint16_t> device_channels;
  std::optional<std::string> device_sample_format;
  bool tempo_grid_enabled = false;
  bool monitor_playback_enabled = false;
  bool take_recording_active = false;
  std::uint64_t tempo_grid_enablements = 0;
  std::uint64_t monitor_playback_enablements = 0;
  std::uint64_t take_recording_starts = 0;
  std::uint64_t input_callbacks = 0;
  std::uint64_t input_samples = 0;
  std::uint64_t input_mono_samples = 0;
  double input_callback_total_micros = 0;
  double input_callback_max_micros = 0;
  std::uint64_t ring_pushed_samples = 0;
  std::uint64_t ring_push_drops = 0;
  std::uint64_t drain_iterations = 0;
  std::uint64_t drain_iterations_with_samples = 0;
  std::uint64_t drained_samples = 0;
  std::uint64_t analysis_input_samples = 0;
  std::uint64_t analyzer_produced_hops = 0;
  std::uint64_t frame_emits = 0;
  std::uint64_t throttle_suppressions = 0;
  double drain_analysis_total_micros = 0;
  double drain_analysis_max_micros = 0;
  double emit_callback_total_micros = 0;
  double emit_callback_max_micros = 0;
};

struct AudioInputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};

// `leaseId` keeps a prepared timeline audio file alive until it is released; null without one.
struct PreparedAudioFile {
  std::string path;
  std::optional<std::string> lease_id;
};

// Also a drum hit. `time` in seconds into the audio.
struct AudioOnset {
  double time = 0;
  float strength = 0;
};

struct DrumHits {
  std::vector<AudioOnset> kick;
  std::vector<AudioOnset> snare;
  std::vector<AudioOnset> hihat;
};

struct AudioBeat {
  double time = 0;
  float strength = 0;
  std::uint32_t index = 0;
};

// Unlike the live estimate: no lock, and 64-bit times.
struct TempoEstimate {
  double bpm = 0;
  float confidence = 0;
  double interval_secs = 0;
  double phase_secs = 0;
};

struct BeatGridCandidate {
  double bpm = 0;
  float confidence = 0;
  float support = 0;
  float coverage = 0;
  std::uint32_t windows = 0;
};

struct BeatGridDiagnostics {
  std::vector<BeatGridCandidate> candidates;
  std::uint32_t window_count = 0;
};

struct AudioAnalysisResult {
  std::uint32_t sample_rate = 0;
  std::uint32_t window_size = 0;
  std::uint32_t hop_size = 0;
  double rate_hz = 0;
  double duration_secs = 0;
  std::uint32_t frame_count = 0;
  std::vector<float> rms;
  std::vector<std::vector<float>> bands;
  std::vector<float> band_edges_hz;
  std::vector<std::vector<float>> detailed_bands;
  std::vector<float> detailed_band_edges_hz;
  std::vector<AudioOnset> onsets;
  DrumHits drum_hits;
  std::vector<AudioBeat> beats;
  std::optional<TempoEstimate> tempo;
  BeatGridDiagnostics beat_grid_diagnostics;
  document::MusicCategory requested_music_category = document::MusicCategory::Auto;
  document::MusicCategory music_category = document::MusicCategory::Auto;
  std::optional<std::string> genre;
  std::vector<float> spectral_flux;
  std::vector<float> peaks;
  float rms_max = 0;
  std::vector<float> band_maxes;
  std::vector<float> detailed_band_maxes;
  float spectral_flux_max = 0;
};

const json::RecordDesc& record_desc(const LiveAudioOnset*);
const json::RecordDesc& record_desc(const LiveAudioBeat*);
const json::RecordDesc& record_desc(const LiveTempoEstimate*);
const json::RecordDesc& record_desc(const LiveAudioAnalysisFrame*);
const json::RecordDesc& record_desc(const LiveAudioFrame*);
const json::RecordDesc& record_desc(const LiveAudioPerformanceSnapshot*);
const json::RecordDesc& record_desc(const AudioInputDevice*);
const json::RecordDesc& record_desc(const PreparedAudioFile*);
const json::RecordDesc& record_desc(const AudioOnset*);
const json::RecordDesc& record_desc(const DrumHits*);
const json::RecordDesc& record_desc(const AudioBeat*);
const json::RecordDesc& record_desc(const TempoEstimate*);
const json::RecordDesc& record_desc(const BeatGridCandidate*);
const json::RecordDesc& record_desc(const BeatGridDiagnostics*);
const json::RecordDesc& record_desc(const AudioAnalysisResult*);

// The event payload of each published frame and the answer of the frame query.
std::string serialize_live_audio_frame(const LiveAudioFrame& f);
std::string serialize_live_audio_performance_snapshot(const LiveAudioPerformanceSnapshot& s);
// One entry of the device list, whose array the command writes.
std::string serialize_audio_input_device(const AudioInputDevice& d);
std::string serialize_prepared_audio_file(const PreparedAudioFile& f);
std::string serialize_audio_analysis_result(const AudioAnalysisResult& r);

}  // namespace qv::audio
