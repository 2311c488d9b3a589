/*
 * Finds out which video encoders can be used by running ffmpeg, and keeps one result for the whole
 * process. probe_encoder_caps reads the encoder list, then has probe_hardware_encoders try the
 * H.264 and H.265 candidates in order with a real encode. Probing does not touch the cache: the
 * caller passes the result to store_encoder_caps_once, and the cached getters return copies.
 */
#include "animation/encoder_caps.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "logging/logging.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

// Guards cache; the accessors below hold it just for the copy or store, not while ffmpeg runs.
std::mutex cache_mutex;
std::optional<EncoderCaps> cache;

// These limits apply per process. With five candidates in each of two lists, a probe may wait up
// to 20 + 10 * 15 = 170 seconds.
constexpr std::chrono::seconds kListTimeout{20};
constexpr std::chrono::seconds kTestEncodeTimeout{15};

}  // namespace

// The pieces are views into line, so the text behind it must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Trailing whitespace leaves an empty piece at the end, which is dropped here.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

namespace {

// Being listed only shows that ffmpeg was built with the encoder; the driver or device may still
// be missing, so one frame is really encoded. The MP4 is fragmented because a pipe cannot be
// rewound to complete the header.
bool test_encode(const std::string& ffmpeg, std::string_view encoder) {
  std::vector<std::string> argv = {ffmpeg,      "-hide_banner",
                                   "-loglevel", "error",
                                   "-f",        "rawvideo",
                                   "-pix_fmt",  "rgba",
                                   "-s",        "256x256",
                                   "-r",        "30",
                                   "-i",        "pipe:0",
                                   "-frames:v", "1",
                                   "-c:v",      std::string(encoder),
                                   "-f",        "mp4",
                                   "-movflags", "frag_keyframe+empty_moov",
                                   "pipe:1"};
  ProcessOptions options;
  // Exactly one RGBA frame: 256 * 256 * 4 = 262144 bytes.
  options.stdin_bytes = std::string(256 * 256 * 4, '\0');
  options.timeout = kTestEncodeTimeout;
  auto run = run_process(argv, options);
  return run.ok() && run->success() && !run->out.empty();
}

}  // namespace

EncoderCaps cached_encoder_caps() {
  std::lock_guard lock(cache_mutex);
  return cache.value_or(EncoderCaps{});
}

std::optional<EncoderCaps> encoder_caps_if_cached() {
  std::lock_guard lock(cache_mutex);
  return cache;
}

EncoderCaps store_encoder_caps_once(const EncoderCaps& caps) {
  std::lock_guard lock(cache_mutex);
  // The first store wins, so the value returned may differ from caps.
  if (!cache) cache = caps;
  return *cache;
}

std::optional<std::string> parse_encoder_line(std::string_view line) {
  auto f = split_fields(line);
  // An encoder line starts with a six-character flags field, as in "V..... libx264". The legend
  // line "V..... = Video" passes this test too and is dropped by the next one.
  if (f.size() < 2 || f[0].size() != 6) return std::nullopt;
  if (f[1].starts_with("---") || f[1].starts_with("=")) return std::nullopt;
  return std::string(f[1]);
}

std::optional<std::string> probe_hardware_encoders(const std::vector<std::string>& names,
                                                   const std::array<std::string_view, 5>& candidates,
                                                   const std::string& ffmpeg) {
  // The order of candidates is the order of preference, and the search ends at the first that
  // works.
  for (auto candidate : candidates) {
    if (std::find(names.begin(), names.end(), candidate) == names.end()) continue;
    if (test_encode(ffmpeg, candidate)) return std::string(candidate);
    log::warn("quorvane::encoder_caps", "hardware encoder failed its runtime check", {{"encoder", candidate}});
  }
  return std::nullopt;
}

Result<EncoderCaps> probe_encoder_caps(const std::string& ffmpeg) {
  ProcessOptions options;
  options.timeout = kListTimeout;
  auto run = run_process({ffmpeg, "-hide_banner", "-encoders"}, options);
  if (!run.ok()) return Err{"failed to spawn ffmpeg for encoder probe: " + run.error()};
  // Tested before the exit status, so a run that was stopped for time is reported as such.
  if (run->timed_out)
    return Err{"ffmpeg -encoders did not finish within " + std::to_string(kListTimeout.count()) + " s"};
  if (!run->success())
    return Err{"ffmpeg -encoders returned non-zero exit " +
               (run->exit_code ? "Some(" + std::to_string(*run->exit_code) + ")" : std::string("None"))};
  std::vector<std::string> names;
  std::string text = to_valid_utf8(run->out);
  std::size_t start = 0;
  // The last line needs no newline: when none is found the rest of the text is parsed and the loop
  // ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (auto name = parse_encoder_line(line)) names.push_back(std::move(*name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EncoderCaps caps;
  caps.h264 = probe_hardware_encoders(names, kH264Candidates, ffmpeg);
  caps.h265 = probe_hardware_encoders(names, kH265Candidates, ffmpeg);
  // These two are software encoders, so being listed is taken as enough and no test encode is run.
  caps.prores = std::find(names.begin(), names.end(), "prores_ks") != names.end();
  caps.vp9 = std::find(names.begin(), names.end(), "libvpx-vp9") != names.end();
  return caps;
}

}  // namespace qv
