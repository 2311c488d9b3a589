/*
 * Finds, verifies and runs the beat model. load_beat_model_session turns a model file into a
 * session, and infer_beat_activations feeds that session a spectrogram piece by piece, at the
 * places beat_chunk_starts lays out. The chunk layout and the order in which the chunks run belong
 * together: the last chunk is shifted back over its predecessor, and running backwards lets the
 * predecessor overwrite the shared frames. Failures come back as error texts, and a cancelled run
 * returns no partial activations.
 */
#include "audio/beat_model.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "beat_model_digests.hpp"
#include "utils/digest.hpp"

namespace qv::audio {

// The extern declarations in the header give these constants external linkage, which a
// namespace-scope const would otherwise lack.
const std::string_view kOfflineBeatModelSha256 = kOfflineBeatModelDigest;
const std::string_view kLiveBeatModelSha256 = kLiveBeatModelDigest;

std::filesystem::path beat_model_dir() {
  std::error_code ec;
  // A program at /opt/app/bin/x gives /opt/app/bin/../lib/quorvane. If the link can't be read, the
  // path stays empty and the model folder is taken relative to the working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path resources = ec ? std::filesystem::path() : exe.parent_path() / ".." / "lib" / "quorvane";
  std::filesystem::path dir = resources / kBeatModelFolder;
#ifdef QV_BEAT_MODELS_DEV_DIR
  if (!std::filesystem::exists(dir, ec)) return std::filesystem::path(QV_BEAT_MODELS_DEV_DIR) / kBeatModelFolder;
#endif
  return dir;
}

namespace {

constexpr std::string_view kBeatCancelledText = "audio analysis cancelled";

Result<std::vector<std::uint8_t>> read_model_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err{"Beat model unavailable: " + std::string(std::strerror(errno))};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err{"Beat model unavailable: " + std::string(std::strerror(errno))};
  return bytes;
}

}  // namespace

Result<std::shared_ptr<inference::Session>> load_beat_model_session(const std::filesystem::path& path,
                                                                    std::string_view expected_sha256,
                                                                    int intra_op_threads) {
  auto bytes = read_model_bytes(path);
  if (!bytes) return Err{bytes.error()};
  // The session is created from these same bytes, not from a second read, so a file replaced in
  // the meantime can't slip past the check. The comparison is of text, so the expected digest must
  // have the form and letter case that sha256_hex produces.
  if (sha256_hex(*bytes) != expected_sha256) return Err{"Beat model failed integrity verification"};
  inference::SessionOptions options;
  // All four setters run before the loop looks at the first outcome; the earliest error in the
  // list is the one reported. With spinning off, idle worker threads sleep instead of using up
  // processor time.
  for (auto step : {options.set_graph_optimization_level(3), options.set_intra_op_threads(intra_op_threads),
                    options.set_inter_op_threads(1), options.add_config_entry("session.intra_op.allow_spinning", "0")})
    if (!step) return Err{step.error()};
  options.sequential_execution = true;
  auto session = inference::Session::create_from_bytes(inference::environment(), options, *bytes);
  if (!session) return Err{"Beat model initialization failed: " + session.error()};
  return *session;
}

// Each full chunk answers for 1500 - 2 * 6 = 1488 frames, which is the step. For 3000 frames the
// starts are -6, 1482 and 2970, and the last is moved to 3000 - 1494 = 1506, so that it is full
// and its usable part ends at frame 2999. Up to 1488 frames need one chunk, and no frames give an
// empty list.
std::vector<std::int64_t> beat_chunk_starts(std::size_t frames) {
  const auto n = std::int64_t(frames);
  const std::int64_t step = kBeatChunkFrames - 2 * kBeatChunkBorder;
  std::vector<std::int64_t> starts;
  for (std::int64_t i = 0; i * step < n; ++i) starts.push_back(i * step - kBeatChunkBorder);
  if (n > step) starts.back() = n - (kBeatChunkFrames - kBeatChunkBorder);
  return starts;
}

Result<std::vector<float>> infer_beat_activations(inference::Session& session, std::span<const float> values,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(double)>& progress) {
  const auto n = std::int64_t(values.size() / kBeatMelBands);
  // Minus infinity marks a frame without an answer; track_beats skips values that are not finite.
  std::vector<float> activations(std::size_t(n), -std::numeric_limits<float>::infinity());
  const auto starts = beat_chunk_starts(std::size_t(n));
  const std::vector<std::string> outputs{"beat"};
  std::size_t done = 0;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    // Checked once per chunk, so an inference already under way finishes before a cancel takes
    // effect.
    if (cancel.load(std::memory_order_acquire)) return Err{std::string(kBeatCancelledText)};
    const std::int64_t s = *it;
    // Not only the first chunk can start before frame 0: 1489 frames give the starts -6 and -5,
    // and the second then needs five frames of padding.
    const std::int64_t front = std::max<std::int64_t>(-s, 0);
    const std::int64_t first = std::max<std::int64_t>(s, 0), end = std::min(n, s + kBeatChunkFrames);
    // Padding at the end is capped at the border, so a short input gets a shorter tensor: 1000
    // frames make 6 + 1000 + 6 = 1012, not 1500.
    const std::int64_t back = std::min<std::int64_t>(std::max<std::int64_t>(s + kBeatChunkFrames - n, 0), kBeatChunkBorder);
    const std::int64_t t = front + (end - first) + back;
    auto input = std::make_shared<std::vector<float>>(std::size_t(t) * kBeatMelBands, 0.0f);
    std::copy(values.begin() + first * std::int64_t(kBeatMelBands), values.begin() + end * std::int64_t(kBeatMelBands),
              input->begin() + front * std::int64_t(kBeatMelBands));
    auto tensor = inference::make_tensor({1, t, std::int64_t(kBeatMelBands)}, std::move(input));
    if (!tensor) return Err{tensor.error()};
    const std::vector<inference::Session::Input> inputs{{"spectrogram", std::move(*tensor)}};
    auto answer = session.run(std::make_shared<inference::RunOptions>(), inputs, outputs);
    if (!answer) return Err{"Beat inference failed: " + answer.error()};
    const auto& beat = answer->at(0);
    if (!beat) return Err{std::string("Beat model returned invalid predictions")};
    // The copy below indexes by t, so the answer must have exactly one value for each frame sent,
    // padding included.
    if (beat->shape.size() != 2 || beat->shape[0] != 1 || beat->shape[1] != t ||
        !std::all_of(beat->values->begin(), beat->values->end(), [](float v) { return std::isfinite(v); }))
      return Err{std::string("Beat model returned invalid predictions")};
    // Frames 6 .. T-7 of the chunk are frames s+6 .. s+T-7 of the input.
    for (std::int64_t k = kBeatChunkBorder; k <= t - kBeatChunkBorder - 1; ++k)
      if (s + k >= 0 && s + k < n) activations[std::size_t(s + k)] = (*beat->values)[std::size_t(k)];
    ++done;
    // Two chunks report 0.62 and then 0.99.
    if (progress) progress(0.25 + 0.74 * double(done) / double(starts.size()));
  }
  return activations;
}

}  // namespace qv::audio
