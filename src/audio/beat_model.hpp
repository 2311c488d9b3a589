// The beat model: a file checked against the digest compiled into the program, opened as an
// inference session from the verified bytes, and run over long spectrograms in overlapping
// chunks whose seams fall where neither chunk's edge frames are used.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "inference/session.hpp"
#include "utils/result.hpp"

namespace qv::audio {

inline constexpr std::string_view kBeatModelFolder = "models/beat-this";
inline constexpr std::string_view kOfflineBeatModelFile = "beat-this-final0.onnx";
inline constexpr std::string_view kLiveBeatModelFile = "beat-this-small1.onnx";
// The digests of the model files the build places beside the program.
extern const std::string_view kOfflineBeatModelSha256;
extern const std::string_view kLiveBeatModelSha256;

inline constexpr std::size_t kBeatMelBands = 128;
inline constexpr std::int64_t kBeatChunkFrames = 1500;
inline constexpr std::int64_t kBeatChunkBorder = 6;  // frames at each end whose answers are dropped

// The resource folder's "models/beat-this" (beside the program: ../lib/quorvane); a development
// build falls back to the models it generated when the resource folder has none.
std::filesystem::path beat_model_dir();

Result<std::shared_ptr<inference::Session>> load_beat_model_session(const std::filesystem::path& path,
                                                                    std::string_view expected_sha256,
                                                                    int intra_op_threads);

// The first frame of each chunk (negative for the first, which starts with zero padding).
std::vector<std::int64_t> beat_chunk_starts(std::size_t frames);

// One logit per frame of `values` (frames × 128), chunk by chunk from the last to the first so
// that where chunks overlap the earlier chunk's answers stay. `progress` gets 0.25 .. 0.99.
Result<std::vector<float>> infer_beat_activations(inference::Session& session, std::span<const float> values,
                                                  const std::atomic<bool>& cancel,
                                                  const std::function<void(double)>& progress);

}  // namespace qv::audio
