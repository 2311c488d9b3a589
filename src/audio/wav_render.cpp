/*
 * Writes a WAV in one forward pass: both sizes are worked out first, so the header goes out
 * complete and is not patched later. For each block the buffer is zeroed, every reader is mixed
 * into it in turn, and the sum becomes 16-bit samples that collect in a byte buffer, flushed to
 * the descriptor as it fills. The envelope check stands apart: write_mixed_wav does not run it.
 */
#include "audio/wav_render.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "utils/owned_fd.hpp"
#include "utils/process.hpp"

namespace qv::audio {

namespace {

constexpr std::uint64_t kRenderBlock = 4096;
constexpr std::size_t kWriteBuffer = 256 * 1024;

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_tag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// An absent value passes; NaN and infinities fail whatever the bounds.
bool within(const std::optional<double>& v, double lo, double hi) {
  return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> pcm16_stereo_riff_sizes(std::uint64_t frames, std::uint64_t extra) {
  const Err<std::string> refused{"Prepared audio exceeds RIFF capacity"};
  // Keeps the product below from wrapping: 2^62 frames times 4 is 2^64, which is 0 in 64 bits and
  // would pass the size test.
  if (frames >= (std::uint64_t{1} << 62)) return refused;
  std::uint64_t data = frames * 4;
  if (data > UINT32_MAX) return refused;
  std::uint64_t riff = 0;
  // The 36 bytes are the WAVE tag (4), the fmt chunk with its header (24) and the data chunk's
  // header (8). One frame with no extra chunks gives a data size of 4 and a RIFF size of 40.
  if (__builtin_add_overflow(extra, std::uint64_t{36} + data, &riff) || riff > UINT32_MAX) return refused;
  return std::pair{static_cast<std::uint32_t>(data), static_cast<std::uint32_t>(riff)};
}

std::int16_t pcm16_from_float(float x) {
  if (std::isnan(x)) return 0;
  float v = std::round(x * 32768.0f);
  // The clamp must come before the cast, as casting an out-of-range float is undefined. 1.0 scales
  // to 32768 and is held at 32767; -1.0 fits exactly.
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

Status<> write_mixed_wav(std::vector<PreparedWavReader>& readers, std::uint64_t frames, const std::string& path,
                         const RenderCheck& check) {
  if (readers.empty()) return Err{"no audio inputs to render"};
  const auto& extra = readers.front().extra_chunk_bytes();
  auto sizes = pcm16_stereo_riff_sizes(frames, extra.size());
  if (!sizes.ok()) return Err{sizes.error()};

  // Opened only after the sizes are accepted, so a refused render does not truncate a file already
  // at this path.
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Err{std::strerror(errno)};

  std::vector<std::uint8_t> out;
  out.reserve(kWriteBuffer + kRenderBlock * 4);
  put_tag(out, "RIFF");
  put32(out, sizes->second);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, kPreparedRate);
  put32(out, kPreparedRate * 4);
  put16(out, 4);
  put16(out, 16);
  out.insert(out.end(), extra.begin(), extra.end());
  put_tag(out, "data");
  put32(out, sizes->first);

  auto flush = [&]() -> Status<> {
    auto s = write_all_fd(fd.get(), out.data(), out.size());
    out.clear();
    return s;
  };
  std::vector<float> mix(2 * kRenderBlock);
  for (std::uint64_t at = 0; at < frames; at += kRenderBlock) {
    if (check)
      if (auto go = check(); !go.ok()) return go;
    std::uint64_t n = std::min(kRenderBlock, frames - at);
    std::span<float> block(mix.data(), 2 * n);
    std::fill(block.begin(), block.end(), 0.0f);
    // Taken from the frame index rather than summed block by block, so rounding errors do not
    // build up over a long render.
    double start = static_cast<double>(at) / kPreparedRate;
    for (auto& r : readers)
      if (auto s = mix_file_input_into(r, block, start); !s.ok()) return s;
    for (float x : block) put16(out, static_cast<std::uint16_t>(pcm16_from_float(x)));
    if (out.size() >= kWriteBuffer)
      if (auto s = flush(); !s.ok()) return s;
  }
  // Writes what is left below the threshold; with zero frames that is the header alone.
  return flush();
}

Status<> validate_source_time_envelope(const FileInput& in) {
  bool ok = !in.path.empty() && in.offset_sec == 0 && in.mix.gain == 1.0f && !in.mix.muted &&
            within(in.clip_start_sec, 0, 43200) && within(in.clip_end_sec, 0, 43200) &&
            !(in.clip_start_sec && in.clip_end_sec && *in.clip_end_sec < *in.clip_start_sec) &&
            within(in.fade_in_sec, 0, 14400) && within(in.fade_out_sec, 0, 14400) &&
            within(in.fade_start_sec, -43200, 43200) && within(in.fade_end_sec, -43200, 43200) &&
            !(in.fade_start_sec && in.fade_end_sec && *in.fade_end_sec < *in.fade_start_sec);
  if (!ok) return Err{"Invalid source-time audio envelope"};
  return ok_unit;
}

}  // namespace qv::audio
