// The two models' manifests and files, found in "models/birefnet" and "models/efficientsam" of
// the resource folder (or the development folder), and the execution providers the sessions ask
// for. Every failure is a text that starts with its code.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record_desc.hpp"
#include "smart_mask/runtime.hpp"
#include "utils/result.hpp"

namespace qv::smart_mask {

struct SmartMaskModelManifest {
  std::string id;
  std::string modelFile;
  std::string inputTensor = "input_image";
  std::string outputTensor = "output_image";
  std::uint32_t inputWidth = 0;
  std::uint32_t inputHeight = 0;
  std::array<float, 3> mean{};
  std::array<float, 3> std{};
  std::string outputActivation = "sigmoid";
  std::optional<std::string> source;
  std::optional<std::string> license;
  // Lower-case hex SHA-256 of the model file; checked before a session is built from it.
  std::optional<std::string> modelSha256;
};
const json::RecordDesc& record_desc(const SmartMaskModelManifest*);

struct SmartMaskSamModelManifest {
  std::string id;
  std::string encoderFile;
  std::string decoderFile;
  std::string imageInputTensor = "batched_images";
  std::string embeddingTensor = "image_embeddings";
  std::string pointCoordsTensor = "batched_point_coords";
  std::string pointLabelsTensor = "batched_point_labels";
  std::string origImageSizeTensor = "orig_im_size";
  std::string outputMasksTensor = "output_masks";
  std::string iouPredictionsTensor = "iou_predictions";
  std::uint32_t maxInputDimension = 1536;
  std::optional<std::string> source;
  std::optional<std::string> license;
  std::optional<std::string> baseRepository;
  std::optional<std::string> encoderSha256;
  std::optional<std::string> decoderSha256;
};
const json::RecordDesc& record_desc(const SmartMaskSamModelManifest*);

// The candidates for a file of a model folder, in order of preference.
std::vector<std::filesystem::path> resolve_model_resource_dirs(const ModelLocations& at, const std::string& folder,
                                                               const std::string& file);

Result<SmartMaskModelManifest> load_birefnet_manifest(const ModelLocations& at);
Result<std::filesystem::path> find_birefnet_model_file(const ModelLocations& at, const SmartMaskModelManifest& m);
Result<SmartMaskSamModelManifest> read_smart_mask_sam_model_manifest(std::string_view text);
Result<SmartMaskSamModelManifest> load_efficientsam_manifest(const ModelLocations& at);
Result<std::pair<std::filesystem::path, std::filesystem::path>> find_efficientsam_model_files(
    const ModelLocations& at, const SmartMaskSamModelManifest& m);

// Read on every call: QUORVANE_SMART_MASK_ACCELERATORS, trimmed, one of the seven yes-words.
bool smart_mask_accelerators_enabled();
// What the sessions request: ["coreml", "cpu"] with accelerators, else ["cpu"].
std::vector<std::string> smart_mask_execution_providers();

// A file against the digest its manifest gives (nothing given passes); `code` starts the text.
Status<> check_model_digest(const std::filesystem::path& path, const std::optional<std::string>& sha256,
                            std::string_view code);

}  // namespace qv::smart_mask
