// What ffprobe reports about a media file: the facts of its video stream, or of its first audio
// stream, read from one run of ffprobe's JSON report.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv {

struct VideoMetadata {
  std::uint32_t width = 0, height = 0;
  std::uint32_t displayWidth = 0, displayHeight = 0;  // after the aspect ratio and a quarter turn
  double durationSecs = 0;
  double avgFrameRate = 0;  // the rate used: average, else base, else 30
  double rFrameRate = 0;
  std::uint64_t nbFrames = 1;
  bool nbFramesDerived = false;  // computed from rate and duration
  std::string pixFmt, colorRange, colorSpace, colorPrimaries, colorTransfer, profile;
  std::optional<std::uint8_t> bitsPerRawSample;
  std::uint8_t bitDepth = 8;
  std::int32_t rotation = 0;  // 0, 90, 180 or 270
  std::array<std::uint32_t, 2> sampleAspectRatio{1, 1};
  bool hasAudio = false;
  std::optional<std::string> audioCodec;
  std::string videoCodec;
  std::optional<double> keyframeIntervalSecs;  // filled when a video source is registered
  // The container's index lets ffmpeg seek to the keyframe before any frame (MP4/MOV, Matroska/
  // WebM), so a decode needs no pre-roll; not part of the page's record.
  bool seekIndexed = false;
};

struct AudioStreamProbe {
  std::string codec;
  std::string filename;
  std::optional<std::string> genre;
  double durationSecs = 0;
  std::uint32_t sampleRate = 0, channels = 0;
};

const json::RecordDesc& record_desc(const VideoMetadata*);
const json::RecordDesc& record_desc(const AudioStreamProbe*);

// The compact JSON form of the metadata with its keys in the record's order (a JSON value
// would sort them).
std::string video_metadata_json(const VideoMetadata& meta);

// Probes wait at most this long for ffprobe: a file on a stalled mount must not hold a thread.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// Runs ffprobe (its path given) on the open file, read as a single-file container; the error
// texts are the ones the page shows. `name` is the path the audio report names.
Result<VideoMetadata> probe_video_stream(const std::string& ffprobe, int fd,
                                         std::chrono::milliseconds timeout = kProbeTimeout);
Result<AudioStreamProbe> probe_audio_stream(const std::string& ffprobe, int fd, const std::string& name,
                                            std::chrono::milliseconds timeout = kProbeTimeout);
// The same for a file of the editor's own (a video source's working file), opened here.
Result<VideoMetadata> probe_video_stream(const std::string& ffprobe, const std::string& path,
                                         std::chrono::milliseconds timeout = kProbeTimeout);

// The readings of a parsed report, apart from the run.
Result<VideoMetadata> video_metadata_from_report(const json::Value& report);
Result<AudioStreamProbe> audio_probe_from_report(const json::Value& report, const std::string& path);

}  // namespace qv
