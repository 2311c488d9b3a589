// The video encoders ffmpeg offers on this machine, probed once at start-up and cached.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv {

struct EncoderCaps {
  std::optional<std::string> h264;
  std::optional<std::string> h265;
  bool prores = false;
  bool vp9 = false;
};

// Hardware encoders first, then the software encoders that work on every Linux machine.
inline constexpr std::array<std::string_view, 5> kH264Candidates = {"h264_videotoolbox", "h264_nvenc", "h264_qsv",
                                                                    "h264_amf", "libx264"};
inline constexpr std::array<std::string_view, 5> kH265Candidates = {"hevc_videotoolbox", "hevc_nvenc", "hevc_qsv",
                                                                    "hevc_amf", "libx265"};

// A copy of the cached capabilities, or the empty value while nothing is cached.
EncoderCaps cached_encoder_caps();
// Stores caps unless the cache is already filled; returns what the cache then holds.
EncoderCaps store_encoder_caps_once(const EncoderCaps& caps);
// Whether the cache holds capabilities.
std::optional<EncoderCaps> encoder_caps_if_cached();

// The whitespace-separated pieces of one line of ffmpeg's output.
std::vector<std::string_view> split_fields(std::string_view line);

// The encoder name of one line of `ffmpeg -encoders`, or nothing.
std::optional<std::string> parse_encoder_line(std::string_view line);

// The first candidate that ffmpeg lists and that passes a one-frame test encode.
std::optional<std::string> probe_hardware_encoders(const std::vector<std::string>& names,
                                                   const std::array<std::string_view, 5>& candidates,
                                                   const std::string& ffmpeg);

// Runs `ffmpeg -hide_banner -encoders` and the test encodes; fails with the probe's text.
Result<EncoderCaps> probe_encoder_caps(const std::string& ffmpeg);

}  // namespace qv
