/*
 * Locates the two models' manifests and files, parses and checks the manifests, picks the
 * execution providers and compares files with their digests. A ModelLocations goes through
 * find_model_resource for every lookup, so the resource folder wins over the development folder
 * file by file. A manifest has to be loaded before its model files can be found, because it
 * supplies their names. The finders only test that a file exists; comparing its content is a
 * separate call to check_model_digest.
 */
#include "smart_mask/models.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::smart_mask {

// The pointer parameter only selects the overload by type and is not read. The description is
// built on the first call and shared from then on.
const json::RecordDesc& record_desc(const SmartMaskModelManifest*) {
  using R = SmartMaskModelManifest;
  using json::field;
  // The fields marked defaulted() have a usable initial value in the struct, such as "input_image"
  // for inputTensor. The input size, mean and std have none and are left unmarked.
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskModelManifest",
      {field<&R::id>("id"), field<&R::modelFile>("modelFile"), field<&R::inputTensor>("inputTensor").defaulted(),
       field<&R::outputTensor>("outputTensor").defaulted(), field<&R::inputWidth>("inputWidth"),
       field<&R::inputHeight>("inputHeight"), field<&R::mean>("mean"), field<&R::std>("std"),
       field<&R::outputActivation>("outputActivation").defaulted(), field<&R::source>("source"),
       field<&R::license>("license"), field<&R::modelSha256>("modelSha256")});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskSamModelManifest*) {
  using R = SmartMaskSamModelManifest;
  using json::field;
  // Here the tensor names and maxInputDimension (1536) carry usable initial values and are marked,
  // while the id and the two file names are not.
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskSamModelManifest",
      {field<&R::id>("id"), field<&R::encoderFile>("encoderFile"), field<&R::decoderFile>("decoderFile"),
       field<&R::imageInputTensor>("imageInputTensor").defaulted(),
       field<&R::embeddingTensor>("embeddingTensor").defaulted(),
       field<&R::pointCoordsTensor>("pointCoordsTensor").defaulted(),
       field<&R::pointLabelsTensor>("pointLabelsTensor").defaulted(),
       field<&R::origImageSizeTensor>("origImageSizeTensor").defaulted(),
       field<&R::outputMasksTensor>("outputMasksTensor").defaulted(),
       field<&R::iouPredictionsTensor>("iouPredictionsTensor").defaulted(),
       field<&R::maxInputDimension>("maxInputDimension").defaulted(), field<&R::source>("source"),
       field<&R::license>("license"), field<&R::baseRepository>("baseRepository"),
       field<&R::encoderSha256>("encoderSha256"), field<&R::decoderSha256>("decoderSha256")});
  return d;
}

ModelLocations default_model_locations() {
  ModelLocations at;
  std::error_code ec;
  // On Linux this link points at the running binary. The error_code overload turns a failed read
  // into an unset resources folder instead of an exception.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Relative to the binary's own folder, so the install tree can be moved: a binary in /opt/q/bin
  // looks in /opt/q/bin/../lib/quorvane.
  if (!ec) at.resources = exe.parent_path() / ".." / "lib" / "quorvane";
#ifdef QV_SMART_MASK_DEV_DIR
  at.development = std::filesystem::path(QV_SMART_MASK_DEV_DIR);
#endif
  return at;
}

// Nothing is checked on disk here. A location that is not set adds no entry, so the list may be
// empty.
std::vector<std::filesystem::path> resolve_model_resource_dirs(const ModelLocations& at, const std::string& folder,
                                                               const std::string& file) {
  std::vector<std::filesystem::path> out;
  if (at.resources) out.push_back(*at.resources / (folder + "/" + file));
  if (at.development) out.push_back(*at.development / folder / file);
  return out;
}

namespace {

std::optional<std::filesystem::path> find_model_resource(const ModelLocations& at, const std::string& folder,
                                                         const std::string& file) {
  for (const auto& c : resolve_model_resource_dirs(at, folder, file)) {
    // A candidate that cannot be examined, for instance for lack of permission, counts as absent
    // and the next one is tried.
    std::error_code ec;
    if (!ec && std::filesystem::exists(c, ec)) return c;
  }
  return std::nullopt;
}

Result<std::string> read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Err{std::string(std::strerror(errno))};
  std::ostringstream s;
  // An empty file sets the fail bit of s, not of in, so it comes back as empty text and is left to
  // the JSON parser.
  s << in.rdbuf();
  if (in.bad()) return Err{std::string(std::strerror(errno))};
  return s.str();
}

// What differs between the two models when a manifest is loaded, so that one template serves both.
// The messages are fragments: code comes first, and the folder, path or parser error is added at
// the end.
struct ManifestTexts {
  const char* code;
  const char* folder;
  const char* missing;
  const char* unreadable;
  const char* invalid;
  std::string_view id;
};
constexpr ManifestTexts kAutoTexts{"SMART_MASK_MODEL:", "models/birefnet", "Smart Mask manifest missing from ",
                                   "could not read Smart Mask manifest at ", "invalid Smart Mask manifest: ",
                                   kAutoModelId};
constexpr ManifestTexts kSamTexts{"SMART_MASK_SAM_MODEL:", "models/efficientsam", "EfficientSAM manifest missing from ",
                                  "could not read EfficientSAM manifest at ", "invalid EfficientSAM manifest: ",
                                  kSamModelId};

// Finds, reads, parses and then compares the id, stopping at the first failure. With no manifest
// on disk the automatic model's error reads "SMART_MASK_MODEL:Smart Mask manifest missing from
// models/birefnet".
template <class M>
Result<M> load_manifest(const ModelLocations& at, const ManifestTexts& t) {
  auto path = find_model_resource(at, t.folder, "manifest.json");
  if (!path) return Err{std::string(t.code) + t.missing + t.folder};
  auto text = read_text_file(*path);
  if (!text.ok()) return Err{std::string(t.code) + t.unreadable + path->string() + ": " + text.error()};
  auto m = json::from_text<M>(*text);
  if (!m.ok()) return Err{std::string(t.code) + t.invalid + m.error().display()};
  // A well-formed manifest for a different model is refused here, before its file names and sizes
  // are put to use.
  if (m->id != t.id)
    return Err{std::string(t.code) + "manifest id " + m->id + " does not match expected " + std::string(t.id)};
  return std::move(*m);
}

}  // namespace

Result<SmartMaskModelManifest> load_birefnet_manifest(const ModelLocations& at) {
  return load_manifest<SmartMaskModelManifest>(at, kAutoTexts);
}

// Takes the file name from an already loaded manifest and looks for it in the model's folder in
// each location.
Result<std::filesystem::path> find_birefnet_model_file(const ModelLocations& at, const SmartMaskModelManifest& m) {
  if (auto p = find_model_resource(at, kAutoTexts.folder, m.modelFile)) return *p;
  return Err{"SMART_MASK_MODEL:Smart Mask ONNX model missing. Expected " + m.modelFile + " in " + kAutoTexts.folder};
}

// For manifest text already in memory. It checks only that the text parses; the id comparison
// belongs to load_manifest.
Result<SmartMaskSamModelManifest> read_smart_mask_sam_model_manifest(std::string_view text) {
  auto m = json::from_text<SmartMaskSamModelManifest>(text);
  if (!m.ok()) return Err{std::string(kSamTexts.code) + kSamTexts.invalid + m.error().display()};
  return std::move(*m);
}

Result<SmartMaskSamModelManifest> load_efficientsam_manifest(const ModelLocations& at) {
  return load_manifest<SmartMaskSamModelManifest>(at, kSamTexts);
}

Result<std::pair<std::filesystem::path, std::filesystem::path>> find_efficientsam_model_files(
    const ModelLocations& at, const SmartMaskSamModelManifest& m) {
  std::filesystem::path found[2];
  // Index 0 is the encoder and 1 the decoder, which is also the order of the returned pair. The
  // loop stops at the first file not found, so if both are absent the error names the encoder.
  const std::string* files[2] = {&m.encoderFile, &m.decoderFile};
  for (int i = 0; i < 2; ++i) {
    auto p = find_model_resource(at, kSamTexts.folder, *files[i]);
    if (!p)
      return Err{"SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected " + *files[i] + " in " +
                 kSamTexts.folder};
    found[i] = *p;
  }
  return std::pair{found[0], found[1]};
}

bool smart_mask_accelerators_enabled() {
  const char* v = std::getenv("QUORVANE_SMART_MASK_ACCELERATORS");
  if (!v) return false;
  std::string_view s(v);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // The comparison is exact, so a mixed-case "True" counts as no.
  for (std::string_view yes : {"1", "on", "ON", "yes", "YES", "true", "TRUE"})
    if (s == yes) return true;
  return false;
}

// "cpu" is in both lists, so turning accelerators on adds a provider without taking that one away.
std::vector<std::string> smart_mask_execution_providers() {
  if (smart_mask_accelerators_enabled()) return {"coreml", "cpu"};
  return {"cpu"};
}

Status<> check_model_digest(const std::filesystem::path& path, const std::optional<std::string>& sha256,
                            std::string_view code) {
  if (!sha256) return ok_unit;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err{std::string(code) + "could not read " + path.string() + ": " + std::strerror(errno)};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // The file is hashed in 64 KiB pieces, so a large model is not held in memory whole.
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    // The last read usually comes up short and sets the stream's fail bit, yet its bytes still
    // count. A file of 100000 bytes is hashed as 65536 and then 34464.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), std::size_t(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string got;
  // High half first: the byte 0xAF becomes "af". SHA-256 yields 32 bytes, hence 64 characters.
  for (unsigned i = 0; i < len; ++i) got += {hex[md[i] >> 4], hex[md[i] & 15]};
  std::string want = *sha256;
  // The computed text is lower case, so a manifest digest in upper case is brought to the same
  // form before comparing.
  for (char& c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (got != want)
    return Err{std::string(code) + "model file " + path.filename().string() +
               " does not match the SHA-256 its manifest gives (found " + got + ")"};
  return ok_unit;
}

}  // namespace qv::smart_mask
