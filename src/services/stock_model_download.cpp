/*
 * Downloads a 3D model with its included files into a temporary folder, checks each file's size
 * and MD5 against the manifest, and imports the result into the asset store.
 * begin_stock_model_download reserves the single slot and creates the cancel flag;
 * cancel_stock_model sets that flag, run_stock_model_download watches it, and the slot's
 * destructor frees the place. stock_model_files_for_resolution turns the manifest into a checked
 * file list, both for the download and for the sizes that stock_model_variants reports.
 */
#include "services/stock_model_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "scene3d/model_import.hpp"
#include "services/http_request.hpp"
#include "services/stock_models.hpp"
#include "utils/atomic_file.hpp"
#include "utils/owned_fd.hpp"
#include "utils/try.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::services {

namespace {

namespace fs = std::filesystem;

// 512 MiB, applied to each file alone and again to the whole package.
constexpr std::uint64_t kFileLimit = 512ull << 20;
constexpr std::size_t kIncludeLimit = 256;
// Smallest first: this is the order of the variants list, and the earlier one wins when two
// packages are equally large.
constexpr std::string_view kResolutions[] = {"1k", "2k", "4k", "8k"};
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Shared by the download and whoever cancels it. The mutex guards the map; the flags are atomic
// and are read without it.
struct Registry {
  std::mutex mutex;
  std::map<std::string, CancelFlag, std::less<>> active;  // at most one entry
};

Registry& registry() {
  static Registry r;
  return r;
}

Err<std::string> fail(const char* text) { return Err{std::string(text)}; }

// Empty text passes, so callers check the length first.
bool is_hex(std::string_view s) {
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

// Checks segment by segment. "textures/a.jpg" passes; "/a", "a//b" and "a/" fail for an empty
// segment, and "." and ".." fail because they end in a dot. Without this a manifest could place
// files outside the download folder.
bool safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 240 || path.find_first_of("%:\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment.back() == '.' || segment.back() == ' ') return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Turns one manifest entry into a file to fetch, or names the first thing wrong with it.
Result<StockModelFile> parse_stock_model_file(const std::string& relative_path, const json::Value& entry) {
  const json::Value* url = entry.find("url");
  if (!url || !url->is_string()) return fail("Missing model URL.");
  const auto address = parse_web_address(*url->as_string());
  if (!address) return fail("Invalid model URL.");
  const json::Value* size = entry.find("size");
  const auto bytes = size ? size->as_u64() : std::nullopt;
  if (!bytes || *bytes == 0 || *bytes > kFileLimit) return fail("Model file exceeds the download limit.");
  const json::Value* md5 = entry.find("md5");
  if (!md5 || !md5->is_string() || md5->as_string()->size() != 32 || !is_hex(*md5->as_string()))
    return fail("Missing model checksum.");
  // The host test is narrower than the general URL check: model files come from the download host
  // alone.
  if (!safe_relative_path(relative_path) || !is_allowed_stock_model_url(*url->as_string()) ||
      address->host != stock_model_hosts().download)
    return fail("Unsafe model file path or URL.");
  return StockModelFile{relative_path, *url->as_string(), *md5->as_string(), *bytes};
}

std::uint64_t total_size(const std::vector<StockModelFile>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;  // each at most 512 MiB, at most 257 of them
  return total;
}

// The folder and everything in it go when the download ends, however it ends.
struct PrivateFolder {
  // Empty until the folder exists, so an earlier return removes nothing.
  std::string path;
  ~PrivateFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// hex() finalizes the context, so it is called once, after the last add().
struct Md5 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Md5() { EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr); }
  void add(std::string_view data) { EVP_DigestUpdate(ctx.get(), data.data(), data.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // High half first: the byte 0x0f becomes "0f".
    for (unsigned i = 0; i < n; ++i) (out += kHex[digest[i] >> 4]) += kHex[digest[i] & 15];
    return out;
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One counter runs through all files of a package, so progress is measured against the package's
// total and not per file.
struct Counter {
  std::uint64_t downloaded = 0, total = 0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// Fetches one file and verifies it. On failure a partial file stays behind; the caller's
// PrivateFolder removes it with the rest.
Status<> fetch_file(const StockModelFile& file, const fs::path& folder, const CancelFlag& cancel,
                    const DownloadProgressSink& progress, Counter& counter) {
  const fs::path target = folder / file.relative_path;
  if (!target.has_parent_path() || !target.has_filename()) return fail("Invalid model path.");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("Could not create model folder.");
  // O_EXCL makes a second file under the same path fail instead of overwriting the first.
  OwnedFd fd{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (fd.get() < 0) return fail("Could not save model file.");
  Md5 md5;
  std::uint64_t received = 0;
  const char* error = nullptr;
  HttpRequest request;
  request.method = "GET";
  request.url = file.url;
  request.timeout_seconds = 180;
  request.connect_timeout_seconds = 15;
  request.user_agent = stock_model_user_agent();
  request.body_limit = std::size_t(file.size) + 1;  // one byte more tells a long body from a short one
  request.keep_going = [&] { return !cancel->load(); };
  request.on_body_data = [&](std::string_view chunk) {
    if (cancel->load()) return (error = "Download cancelled."), false;
    // Checked before writing, so the file on disk never grows past its declared size.
    if (received + chunk.size() > file.size) return (error = "Model size does not match its manifest."), false;
    received += chunk.size();
    md5.add(chunk);
    if (!write_all(fd.get(), chunk)) return (error = "Could not save model file."), false;
    counter.downloaded += chunk.size();
    const auto now = std::chrono::steady_clock::now();
    // At most about ten messages a second, but the last byte is always reported, so the display
    // reaches the total even when the whole package arrives within 100 ms.
    if (now - counter.last >= kProgressInterval || counter.downloaded == counter.total) {
      counter.last = now;
      json::Value::Object message;
      message["downloaded"] = json::Value(counter.downloaded);
      message["total"] = json::Value(counter.total);
      // A sink that returns false ends the download just as the cancel flag does.
      if (!progress(json::Value(std::move(message)))) return (error = "Download cancelled."), false;
    }
    return true;
  };
  auto response = send_request(request);
  // The callback's own text goes first, since the failed transfer is only its consequence.
  if (error) return Err{std::string(error)};
  if (!response.ok()) {
    const auto& e = response.error();
    if (e.kind == HttpFailure::Stopped) return fail("Download cancelled.");
    if (e.kind == HttpFailure::TooLarge) return fail("Model size does not match its manifest.");
    if (e.kind == HttpFailure::Network && e.head_arrived) return fail("Model download interrupted.");
    return fail("Model download failed.");
  }
  if (response->status < 200 || response->status > 299) return fail("Model download failed.");
  // A body that is too long was stopped in the callback, so this catches a short or altered one.
  // The manifest may write its checksum in capitals, while hex() gives small letters.
  if (received != file.size || md5.hex() != lower(file.md5)) return fail("Model checksum verification failed.");
  return ok_unit;
}

Result<AssetMeta> download_stock_model_package(const std::string& id, const std::optional<std::string>& resolution,
                                               const CancelFlag& cancel, const DownloadProgressSink& progress,
                                               AssetStore& store) {
  const auto keep_going = [&] { return !cancel->load(); };
  QV_TRY(manifest, fetch_stock_model_json("files/" + id, keep_going));
  std::vector<StockModelFile> files;
  if (resolution) {
    QV_TRY(chosen, stock_model_files_for_resolution(*manifest, *resolution));
    files = std::move(*chosen);
  } else {
    // Without a chosen resolution the smallest usable package is taken: with 1k at 8 MiB and 2k at
    // 30 MiB, 1k wins. A resolution that is missing or invalid is passed over.
    for (auto r : kResolutions)
      if (auto f = stock_model_files_for_resolution(*manifest, r);
          f.ok() && (files.empty() || total_size(*f) < total_size(files)))
        files = std::move(*f);
    if (files.empty()) return fail("No supported model preview package is available.");
  }
  // Declared before the descriptors below, so it is destroyed after them and the folder goes once
  // they are closed.
  PrivateFolder folder;
  std::string pattern = temp_root() + "/quorvane-stock-model-XXXXXX";
  // mkdtemp replaces the six X in place and creates the folder for this user only, so pattern then
  // holds the real path.
  if (!::mkdtemp(pattern.data())) return fail("Could not create model download folder.");
  folder.path = pattern;
  Counter counter;
  counter.total = total_size(files);
  for (const auto& file : files) {
    if (cancel->load()) return fail("Download cancelled.");
    if (auto fetched = fetch_file(file, folder.path, cancel, progress, counter); !fetched.ok())
      return Err{std::move(fetched).error()};
  }
  // The last point at which a cancel stops the work: the import is not given the flag.
  if (cancel->load()) return fail("Download cancelled.");
  OwnedFd main{::open((folder.path + "/model.gltf").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (main.get() < 0) return fail("Could not save model file.");
  QV_TRY(bytes, scene3d::read_model_file(main.get(), "Failed to read model file: "));
  OwnedFd dir{::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  return scene3d::import_model_bytes(store, std::move(*bytes), "model.gltf", dir.get());
}

}  // namespace

// Puts the main file first under the fixed name "model.gltf", the name the import later opens, and
// then the included ones. One bad entry rejects the whole resolution.
Result<std::vector<StockModelFile>> stock_model_files_for_resolution(const json::Value& manifest,
                                                                     std::string_view resolution) {
  bool known = false;
  for (auto r : kResolutions) known = known || r == resolution;
  if (!known) return fail("Unsupported texture resolution.");
  // Descends through "gltf", the resolution and "gltf" again. A missing or wrong step stops the
  // descent, and all such cases end in the one error below.
  const json::Value* main = manifest.find("gltf");
  if (main && main->is_object()) main = main->find(resolution);
  if (main && main->is_object()) main = main->find("gltf");
  if (!main || !main->is_object()) return fail("Missing model URL.");
  std::vector<StockModelFile> files;
  QV_TRY(first, parse_stock_model_file("model.gltf", *main));
  files.push_back(std::move(*first));
  // Includes are optional: a model without them is a single file.
  if (const json::Value* include = main->find("include"); include && include->is_object()) {
    if (include->as_object()->size() > kIncludeLimit) return fail("Too many model files.");
    for (const auto& [path, entry] : *include->as_object()) {
      // The main file already has this name.
      if (path == "model.gltf") return fail("Duplicate model path.");
      QV_TRY(file, parse_stock_model_file(path, entry));
      files.push_back(std::move(*file));
    }
  }
  // Files that pass one by one can still be too much together, such as two of 300 MiB.
  if (total_size(files) > kFileLimit) return fail("Model package exceeds 512 MiB.");
  return files;
}

// Lists only the resolutions that can really be downloaded; if none can, the answer is "[]". One 1
// MiB package gives [{"resolution":"1k","bytes":1048576}].
Result<std::string> stock_model_variants(std::string_view id) {
  if (!is_valid_stock_model_id(id)) return fail("Invalid model id.");
  QV_TRY(manifest, fetch_stock_model_json("files/" + std::string(id)));
  std::string out = "[";
  for (auto r : kResolutions)
    if (auto files = stock_model_files_for_resolution(*manifest, r); files.ok())
      out += (out.size() > 1 ? ",{\"resolution\":\"" : "{\"resolution\":\"") + std::string(r) +
             "\",\"bytes\":" + std::to_string(total_size(*files)) + "}";
  return out + "]";
}

// Accepts 32 hex digits or the dashed form of 36, either of them after "urn:uuid:", and the dashed
// form in braces, which makes 38 characters.
bool is_uuid_text(std::string_view t) {
  if (t.starts_with("urn:uuid:"))
    t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}')
    t = t.substr(1, 36);
  if (t.size() == 32) return is_hex(t);
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    // The dashes separate groups of 8, 4, 4, 4 and 12 digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// A slot with an empty id holds no place. Otherwise this is what lets the next download begin, so
// the slot must live as long as its download.
StockModelDownloadSlot::~StockModelDownloadSlot() {
  if (request_id_.empty()) return;
  std::lock_guard lock(registry().mutex);
  registry().active.erase(request_id_);
}

Result<StockModelDownloadSlot> begin_stock_model_download(const std::string& request_id) {
  if (!is_uuid_text(request_id)) return fail("Invalid model request.");
  // The test for a running download and the new entry share one lock; otherwise two callers could
  // both find the registry empty.
  std::lock_guard lock(registry().mutex);
  if (!registry().active.empty()) return fail("A model download is already running.");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  registry().active.emplace(request_id, flag);
  return StockModelDownloadSlot(request_id, std::move(flag));
}

// Only raises the flag; the download stops at its next check. An id that is unknown or already
// finished is ignored.
void cancel_stock_model(std::string_view request_id) {
  std::lock_guard lock(registry().mutex);
  if (auto it = registry().active.find(request_id); it != registry().active.end()) it->second->store(true);
}

Result<AssetMeta> run_stock_model_download(const std::string& id, const std::optional<std::string>& resolution,
                                           const CancelFlag& cancel, const DownloadProgressSink& progress,
                                           AssetStore& store) {
  auto result = download_stock_model_package(id, resolution, cancel, progress, store);
  // A cancel wins over the failure of the transfer it abandoned; a finished import stands.
  if (!result.ok() && cancel->load()) return fail("Download cancelled.");
  return result;
}

}  // namespace qv::services
