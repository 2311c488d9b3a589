/*
 * Opens prepared WAV inputs and adds their samples to float blocks of a mix. Opening walks the
 * RIFF chunks as far as "data" and leaves the stream at the first sample. For each block,
 * read_frames works out which source frames fall inside it and loads their bytes, and
 * mix_file_input_into turns those bytes into scaled, faded floats. Both take their times from
 * input_times, so the cut and the fades agree. Between reads next_frame_ must match the stream's
 * real place, because a seek is skipped when it equals the wanted frame.
 */
#include "audio/file_mix.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::audio {

namespace {

constexpr double kRate = kPreparedRate;
constexpr std::size_t kStreamBuffer = 256 * 1024;
// Room in bytes for 4410 stereo 16-bit frames, a tenth of a second; a longer block makes the
// vector grow.
constexpr std::size_t kBlockCapacity = 4410 * 4;

std::string system_text() { return std::strerror(errno); }

// A file that ends early reads as a failure of its own, not as the last errno.
std::string read_failure(std::FILE* f) {
  return std::ferror(f) ? system_text() : std::string("failed to fill whole buffer");
}

Status<> read_exact(std::FILE* f, void* out, std::size_t n) {
  if (n == 0) return ok_unit;
  if (std::fread(out, 1, n, f) != n) return Err{read_failure(f)};
  return ok_unit;
}

Status<> skip(std::FILE* f, std::uint64_t n) {
  if (n == 0) return ok_unit;
  // Seeking past the end of a file succeeds, so a chunk cut short shows up only when the next
  // header is read.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) || ::fseeko(f, static_cast<off_t>(n), SEEK_CUR) != 0)
    return Err{system_text()};
  return ok_unit;
}

// The top byte is widened before its shift, since a value of 128 or more shifted by 24 does not
// fit in an int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// An absent value passes; NaN and infinities do not.
bool finite_in(const std::optional<double>& v, double lo, double hi) {
  return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
}

bool valid_input(const FileInput& in) {
  return !in.path.empty() && std::isfinite(in.offset_sec) && std::fabs(in.offset_sec) <= 14400 &&
         std::isfinite(in.mix.gain) && in.mix.gain >= 0 && in.mix.gain <= 1 && finite_in(in.clip_start_sec, 0, 14400) &&
         finite_in(in.clip_end_sec, 0, 14400) && finite_in(in.fade_in_sec, 0, 14400) &&
         finite_in(in.fade_out_sec, 0, 14400) && finite_in(in.fade_start_sec, -28800, 28800) &&
         finite_in(in.fade_end_sec, -28800, 28800);
}

// The block frame of mix time t in a block starting at x: times meant to fall on a frame snap
// to it, others take the first frame at or after them.
std::uint64_t frame_index(double t, double x) {
  double v = (t - x) * kRate;
  double r = std::round(v);
  // The rounding error of t - x grows with the size of the times, and so does the slack. A product
  // of 8820.000000000002 gives frame 8820, where ceil alone would give 8821 and lose a frame;
  // 8820.3 does give 8821.
  double slack = 4 * std::ldexp(1.0, -52) * kRate * std::max(1.0, std::fabs(x) + std::fabs(t));
  double idx = std::fabs(v - r) <= slack ? r : std::ceil(v);
  // Written as a negation so that NaN gives 0 too, like times before the block.
  if (!(idx > 0)) return 0;
  // Just below 2^64, about 1.845e19, past which the cast would be undefined.
  if (idx >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(idx);
}

bool envelope_active(const FileInput& in) {
  return (in.fade_in_sec && *in.fade_in_sec != 0) || (in.fade_out_sec && *in.fade_out_sec != 0);
}

}  // namespace

Status<> validate_audio_mix_inputs(std::span<const FileInput> inputs) {
  if (inputs.size() > kMaxMixInputs) return Err{"Too many audio inputs"};
  for (const FileInput& in : inputs)
    if (!valid_input(in)) return Err{"Invalid audio mix input"};
  return ok_unit;
}

// Source time is mix time plus offset. With a 10 second file, an offset of 2 makes it audible from
// 0 to 8, and an offset of -3 from 3 to 13, before the clip window narrows that. Fades run between
// the audible bounds unless the input sets its own.
InputTimes input_times(const FileInput& in, std::uint64_t total_frames) {
  InputTimes t;
  double duration = static_cast<double>(total_frames) / kRate;
  t.audible_start = std::max({in.clip_start_sec.value_or(0.0), -in.offset_sec, 0.0});
  t.audible_end = std::min(duration - in.offset_sec, in.clip_end_sec.value_or(std::numeric_limits<double>::infinity()));
  t.fade_from = in.fade_start_sec.value_or(t.audible_start);
  t.fade_to = in.fade_end_sec.value_or(t.audible_end);
  // A reversed or empty span has length 0, which also brings both fades to 0; a 5 second fade over
  // a 3 second span becomes 3 seconds.
  double length = std::max(t.fade_to - t.fade_from, 0.0);
  t.fade_in = std::min(in.fade_in_sec.value_or(0.0), length);
  t.fade_out = std::min(in.fade_out_sec.value_or(0.0), length);
  return t;
}

Result<PreparedWavReader> open_prepared_wav(const FileInput& input) {
  PreparedWavReader r;
  r.input_ = input;
  // The "e" asks for close-on-exec, so a program started later does not inherit the file.
  r.file_.reset(std::fopen(input.path.c_str(), "rbe"));
  if (!r.file_) return Err{system_text()};
  std::FILE* f = r.file_.get();
  r.stream_buffer_ = std::make_unique<char[]>(kStreamBuffer);
  // setvbuf has to come before the first read. The array lives on the heap, so its address holds
  // when the reader is moved.
  std::setvbuf(f, r.stream_buffer_.get(), _IOFBF, kStreamBuffer);

  std::uint8_t riff[12];
  if (auto s = read_exact(f, riff, 12); !s.ok()) return Err{s.error()};
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return Err{"Invalid prepared audio file"};

  bool accepted = false;
  for (;;) {
    std::uint8_t head[8];
    if (auto s = read_exact(f, head, 8); !s.ok()) return Err{s.error()};
    std::uint32_t size = le32(head + 4);
    // RIFF pads chunks to an even length that the size field leaves out: a size of 5 takes 6
    // bytes.
    std::uint64_t padded = size + (size & 1u);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) return Err{"Invalid WAV format"};
      std::uint8_t fmt[16];
      if (auto s = read_exact(f, fmt, 16); !s.ok()) return Err{s.error()};
      // Plain PCM (tag 1), two channels, the prepared rate and 16 bits. A mismatch is only
      // remembered here and reported on reaching the data chunk.
      accepted = le16(fmt) == 1 && le16(fmt + 2) == 2 && le32(fmt + 4) == kPreparedRate && le16(fmt + 14) == 16;
      // WAVEFORMATEX (18 bytes) and EXTENSIBLE (40 bytes) carry more after the common part.
      if (auto s = skip(f, padded - 16); !s.ok()) return Err{s.error()};
    } else if (std::memcmp(head, "LIST", 4) == 0 && size <= 65536) {
      // The size limit in the condition bounds this allocation; larger LIST chunks fall through to
      // the plain skip.
      std::vector<std::uint8_t> payload(padded);
      if (auto s = read_exact(f, payload.data(), payload.size()); !s.ok()) return Err{s.error()};
      if (payload.size() >= 4 && std::memcmp(payload.data(), "INFO", 4) == 0) {
        r.extra_.insert(r.extra_.end(), head, head + 8);
        r.extra_.insert(r.extra_.end(), payload.begin(), payload.end());
      }
    } else if (std::memcmp(head, "data", 4) == 0) {
      // Also the answer when the data comes before any format chunk.
      if (!accepted) return Err{"Prepared audio must be stereo PCM16 at 44100 Hz"};
      off_t at = ::ftello(f);
      if (at < 0) return Err{system_text()};
      r.data_start_ = static_cast<std::uint64_t>(at);
      // Four bytes a frame, so an incomplete last frame is dropped. The stream now stands at frame
      // 0, which is what next_frame_ starts with.
      r.total_frames_ = size / 4;
      r.block_.reserve(kBlockCapacity);
      return r;
    } else if (auto s = skip(f, padded); !s.ok()) {
      return Err{s.error()};
    }
  }
}

Result<PreparedWavReader> open_wav_audio_input(const FileInput& input) {
  if (auto v = validate_audio_mix_inputs(std::span<const FileInput>(&input, 1)); !v.ok()) return Err{v.error()};
  return open_prepared_wav(input);
}

Result<PreparedWavReader::Frames> PreparedWavReader::read_frames(std::uint64_t n, double x) {
  const FileInput& in = input_;
  InputTimes t = input_times(in, total_frames_);
  // For a block of 4410 frames at x = 1, a clip from 1.05 to 1.08 gives first = 2205 and end =
  // 3528. The end of the file is not applied here but limits count below.
  std::uint64_t first = frame_index(t.audible_start, x);
  std::uint64_t end = in.clip_end_sec ? std::min(n, frame_index(*in.clip_end_sec, x)) : n;
  if (first >= end) return Frames{};
  float gain = in.mix.gain;
  // Silent inputs return without reading, so next_frame_ stays behind and the next audible block
  // seeks to its place.
  if (in.mix.muted || !std::isfinite(gain) || std::clamp(gain, 0.0f, 1.0f) == 0) return Frames{};

  // Rounds to the nearest source frame: x = 1, first = 2205 and an offset of 2 give 3.05 seconds,
  // frame 134505.
  double q = std::round((x + static_cast<double>(first) / kRate + in.offset_sec) * kRate);
  std::uint64_t source = q > 0 ? static_cast<std::uint64_t>(q) : 0;
  // The comparison comes first because total_frames_ - source would wrap for a source past the
  // end.
  std::uint64_t count = source < total_frames_ ? std::min(end - first, total_frames_ - source) : 0;
  if (count == 0) return Frames{};

  std::FILE* f = file_.get();
  if (source != next_frame_) {
    if (::fseeko(f, static_cast<off_t>(data_start_ + 4 * source), SEEK_SET) != 0) return Err{system_text()};
    next_frame_ = source;
  }
  block_.resize(4 * count);
  if (auto s = read_exact(f, block_.data(), block_.size()); !s.ok()) {
    // The stream's place is unknown now; the next read seeks.
    next_frame_ = std::numeric_limits<std::uint64_t>::max();
    return Err{s.error()};
  }
  next_frame_ = source + count;
  return Frames{first, count};
}

Status<> mix_file_input_into(PreparedWavReader& reader, std::span<float> mix, double x) {
  auto got = reader.read_frames(mix.size() / 2, x);
  if (!got.ok()) return Err{got.error()};
  if (got->count == 0) return ok_unit;
  const FileInput& in = reader.input();
  // 2^-15 maps 16-bit samples to floats: -32768 becomes -1 at full gain.
  const float g = std::clamp(in.mix.gain, 0.0f, 1.0f) * 0x1p-15f;
  const bool shaped = envelope_active(in);
  const InputTimes t = input_times(in, reader.total_frames());
  const std::uint8_t* src = reader.block().data();
  float* out = mix.data() + 2 * got->first;
  for (std::uint64_t i = 0; i < got->count; ++i) {
    float e = 1;
    if (shaped) {
      double time = x + static_cast<double>(got->first + i) / kRate;
      // A fade of zero length leaves its side at 1. With a 2 second fade-in from 10, time 10.5
      // gives a = 0.25. The lower of the two ramps wins, so overlapping fades do not multiply, and
      // times outside the fade span clamp to silence.
      double a = t.fade_in > 0 ? (time - t.fade_from) / t.fade_in : 1;
      double b = t.fade_out > 0 ? (t.fade_to - time) / t.fade_out : 1;
      e = static_cast<float>(std::clamp(std::min(a, b), 0.0, 1.0));
    }
    float k = g * e;
    // The cast restores the sign: 0xFFFF reads as -1.
    auto left = static_cast<std::int16_t>(le16(src + 4 * i));
    auto right = static_cast<std::int16_t>(le16(src + 4 * i + 2));
    out[2 * i] += static_cast<float>(left) * k;
    out[2 * i + 1] += static_cast<float>(right) * k;
  }
  return ok_unit;
}

}  // namespace qv::audio
