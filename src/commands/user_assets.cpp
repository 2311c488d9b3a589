/*
 * Keeps a library of files on disk, one folder per asset, and brings its assets back into the
 * running application. Adding checks a file by importing or probing it against a throwaway store,
 * then writes the content and, last of all, the record entry.json. Listing goes by those records,
 * so a folder without one does not appear. Preparing reads the record and either registers
 * pictures and models in the application's store or makes a cached copy of a video and grants it
 * to the page. An id coming from the page passes the UUID check before it becomes part of a path.
 */
#include "commands/user_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "animation/sidecar.hpp"
#include "commands/asset_thumbnail.hpp"
#include "commands/page_path.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "scene3d/model_import.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "text/svg_asset.hpp"
#include "utils/atomic_file.hpp"
#include "utils/base64.hpp"
#include "utils/random.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"
#include "video/media_probe.hpp"

namespace qv::commands {

namespace fs = std::filesystem;

// The same description writes entry.json, reads it back and shapes the replies, so a changed key
// also affects libraries already on disk.
const json::RecordDesc& record_desc(const UserAsset*) {
  using U = UserAsset;
  using namespace json;
  static const RecordDesc d = record<U>("UserAsset", {
                                                         field<&U::id>("id"),
                                                         field<&U::title>("title"),
                                                         field<&U::kind>("kind"),
                                                         field<&U::filename>("filename"),
                                                         field<&U::createdAt>("createdAt"),
                                                         field<&U::thumbnailUrl>("thumbnailUrl").defaulted(),
                                                         field<&U::assets>("assets"),
                                                     });
  return d;
}

namespace {

constexpr std::uint32_t kThumbnailSide = 192;
// 512 × 2^20 = 536870912 bytes; a file of exactly that size still passes. The limit guards
// read_all, which holds the whole file in memory, and not the streamed copies.
constexpr std::uint64_t kMaxLibraryFileBytes = 512ull << 20;

// The default argument is evaluated at each call, so errno is the caller's current one. Call it
// straight after the failed system call, before another can overwrite errno.
std::string sys_error(int e = errno) { return std::strerror(e); }

// The text after the last dot of the name; none for "..", no dot, or a leading dot only.
std::optional<std::string> extension_of(std::string_view name) {
  // "Clip.Final.MP4" gives "mp4", and "name." gives an empty text rather than none. The cast to
  // unsigned char keeps tolower defined for bytes above 127.
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

Result<std::string> library_root() {
  QV_TRY(data, app_data_dir(kAppIdentifier));
  return *data + "/user-assets";
}

// Only an identifier in one of the standard UUID forms names a folder, so no folder operation
// leaves the library.
Result<std::string> user_asset_dir(const std::string& root, const std::string& id) {
  static const std::regex uuid(
      "([0-9a-fA-F]{32})|([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})|"
      "(\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\})|"
      "(urn:uuid:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})");
  // regex_match demands that the whole text fits, so "../x" or a UUID with a tail fails. The id is
  // used as spelled, without bringing the accepted forms to one.
  if (!std::regex_match(id, uuid)) return Err{std::string("Invalid library asset ID")};
  return root + "/" + id;
}

// A whole file of the library or of the page (its descriptor), bounded.
Result<Bytes> read_all(int fd) {
  // Reading begins at the descriptor's current position, so it has to stand at the start for a
  // whole file. The size is taken once: bytes appended later are not read, and a file that shrinks
  // gives a shorter result.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{sys_error()};
  if (std::uint64_t(st.st_size) > kMaxLibraryFileBytes) return Err{std::string("the file exceeds the 512 MiB limit")};
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{sys_error()};
    if (n == 0) break;
    got += std::size_t(n);
  }
  data.resize(got);
  return data;
}

Result<Bytes> read_path(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so a link put in
  // place of a library file isn't read.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return Err{sys_error()};
  return read_all(fd.get());
}

// Streams the open file into `target`, created exclusively, so nothing already there is replaced.
Status<> copy_into_new_file(int from, const std::string& target) {
  OwnedFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (to.get() < 0) return Err{sys_error()};
  // The descriptor may already have been read to its end, as read_all does with a picture being
  // added; without the rewind the copy would be empty.
  if (::lseek(from, 0, SEEK_SET) < 0) return Err{sys_error()};
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{sys_error()};
    if (n == 0) break;
    // A write may take fewer bytes than asked. If 1000000 of 1048576 are taken, the next round
    // writes the other 48576 from that offset.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to.get(), chunk.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Err{sys_error()};
      done += w;
    }
  }
  // Success is reported only once the data is flushed to the device. On an error a partial target
  // stays behind, and the callers remove it.
  if (::fsync(to.get()) != 0) return Err{sys_error()};
  return ok_unit;
}

Result<UserAsset> read_user_asset_entry(const std::string& folder) {
  QV_TRY(bytes, read_path(folder + "/entry.json"));
  auto entry = json::from_text<UserAsset>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!entry.ok()) return Err{entry.error().display()};
  return std::move(*entry);
}

// Pictures and SVG drawings alike go through the picture importer, which rasterises a drawing
// at its own size: the library places both as image layers, which draw only raster pictures.
Result<AssetMeta> import_library_picture(AssetStore& store, Bytes bytes, std::string file_name) {
  return import_image_asset_bytes(store, std::move(bytes), std::move(file_name));
}

// A model goes through the model importer into the private store; its entry keeps the model's
// description first, then one for each image it names, in the model's order.
Result<std::vector<AssetMeta>> import_library_model(AssetStore& store, const GrantedFile& file,
                                                    const std::string& name) {
  constexpr std::string_view kLibraryModelReadFailed = "Failed to read model file: ";
  QV_TRY(bytes, scene3d::read_model_file(file.fd.get(), kLibraryModelReadFailed));
  // Sidecars of a glTF are opened beneath the folder of the grant's real path and nowhere else.
  OwnedFd folder{::open(fs::path(file.path).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (folder.get() < 0) return Err{"Couldn't resolve GLTF folder: " + sys_error()};
  QV_TRY(meta, scene3d::import_model_bytes(store, std::move(*bytes), name, folder.get()));
  std::vector<AssetMeta> assets{*meta};
  for (const std::string& related : meta->relatedAssetIds) {
    // The position in this list later becomes the number in the "asset-<i>" file name, so a
    // missing image is an error and can't be skipped.
    auto m = asset_meta_from_store(store, related);
    if (!m) return Err{std::string("Missing model dependency")};
    assets.push_back(std::move(*m));
  }
  return assets;
}

// The stored bytes of each of a model entry's assets, as "asset-<i>".
Status<> write_library_model_files(AssetStore& store, const std::string& folder, const std::vector<AssetMeta>& assets) {
  // The index is the only link between a file and its description: prepare_user_asset reads
  // "asset-<i>" for the record's assets[i], so the two orders must stay equal.
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto stored = lookup_asset_bytes(store, assets[i].assetId);
    if (!stored || !stored->bytes) return Err{std::string("Missing asset bytes")};
    const Bytes& b = *stored->bytes;
    QV_TRY(written, write_file_atomically(folder + "/asset-" + std::to_string(i),
                                          std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
  return ok_unit;
}

std::uint64_t millis_now() {
  using namespace std::chrono;
  // Wall-clock time since the Unix epoch, which can step back when the clock is set; the listing
  // therefore sorts by it but doesn't rely on it being unique.
  return std::uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

// Only the name is looked at, not the content: "Photo.JPEG" gives "image" and "notes.txt" nothing.
// The import or probe that follows in add_user_asset is what tests the content.
std::optional<std::string> user_asset_kind(std::string_view file_name) {
  const auto ext = extension_of(file_name);
  if (!ext) return std::nullopt;
  for (std::string_view e : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"})
    if (*ext == e) return "image";
  if (*ext == "svg" || *ext == "svgz") return "svg";
  for (std::string_view e : {"mp4", "mov", "mkv", "m4v", "avi", "webm"})
    if (*ext == e) return "video";
  for (std::string_view e : {"glb", "gltf", "obj"})
    if (*ext == e) return "model";
  return std::nullopt;
}

Result<std::optional<std::string>> user_asset_thumbnail(AssetStore& store, const std::string& id) {
  QV_TRY(png, asset_thumbnail_png(store, id, kThumbnailSide));
  // Two outcomes are kept apart: a failed thumbnail is an error, while an asset without a picture
  // gives an empty optional.
  if (!*png) return std::optional<std::string>();
  return std::optional<std::string>("data:image/png;base64," + base64_encode(**png));
}

CommandResult list_user_assets(const CommandCall& call) {
  QV_TRY(root, library_root());
  std::error_code ec;
  // A library that nothing has been added to has no folder yet, which counts as an empty list and
  // not as an error.
  if (!fs::exists(*root, ec)) return Reply(json::Value(json::Value::Array{}));
  std::vector<UserAsset> all;
  for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().string() + "/entry.json";
    struct stat st {};
    // Folders without a regular entry.json are passed over, such as one whose asset is still being
    // written. A record that exists but can't be read fails the whole listing.
    if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    QV_TRY(record, read_user_asset_entry(it->path().string()));
    all.push_back(std::move(*record));
  }
  if (ec) return Err{ec.message()};
  // Newest first; equal times fall back to the id, so the order doesn't depend on how the
  // directory happens to be read.
  std::stable_sort(all.begin(), all.end(), [](const UserAsset& a, const UserAsset& b) {
    return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
  });
  return Reply(JsonText{json::to_compact(all)});
}

// Nothing is written to the library until the file has been imported or probed, so a refused file
// leaves no folder behind.
CommandResult add_user_asset(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  const std::string name = fs::path(*path).filename().string();
  const auto kind = user_asset_kind(name);
  if (!kind) return Err{std::string("Unsupported asset format")};
  if (name.empty() || to_valid_utf8(name) != name) return Err{std::string("Invalid filename")};
  QV_TRY(file, page_file_arg(call, FileKind::Any, ""));

  UserAsset record;
  record.kind = *kind;
  record.filename = name;
  // Cuts at the last dot, so "clip.final.mp4" becomes "clip.final". The dot is there, since a name
  // without one has no kind and was refused above.
  record.title = name.substr(0, name.rfind('.'));
  // The importers need a store to work in. A private one keeps the application's own store free of
  // assets that are only being added, not placed.
  std::shared_ptr<AssetStore> scratch = create_asset_store();
  if (*kind == "model") {
    QV_TRY(assets, import_library_model(*scratch, *file, name));
    record.assets = std::move(*assets);
  } else if (*kind == "video") {
    const auto ffprobe = resolve_bundled_sidecar("ffprobe");
    if (!ffprobe) return Err{std::string("bundled ffprobe not found")};
    // The probe serves purely as a test that the file has a readable video stream; its result
    // isn't kept in the record.
    QV_TRY(probed, probe_video_stream(*ffprobe, file->fd.get()));
  } else {
    QV_TRY(bytes, read_all(file->fd.get()));
    QV_TRY(meta, import_library_picture(*scratch, std::move(*bytes), name));
    QV_TRY(thumbnail, user_asset_thumbnail(*scratch, meta->assetId));
    record.thumbnailUrl = std::move(*thumbnail);
  }
  record.id = uuid_v4();
  record.createdAt = millis_now();

  QV_TRY(root, library_root());
  QV_TRY(folder, user_asset_dir(*root, record.id));
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return Err{ec.message()};
  // A fresh folder of its own: made here, never one that already exists.
  if (::mkdir(folder->c_str(), 0700) != 0) return Err{sys_error()};
  // The content goes first and entry.json last, so the record appears only when the files it
  // stands for are complete.
  auto written = [&]() -> Status<> {
    if (*kind == "model") {
      QV_TRY(stored, write_library_model_files(*scratch, *folder, record.assets));
    } else {
      QV_TRY(copied, copy_into_new_file(file->fd.get(), *folder + "/source"));
    }
    return write_file_atomically(*folder + "/entry.json", json::to_compact(record));
  }();
  if (!written.ok()) {
    // The folder was made by this call, so removing it whole can't touch another asset.
    fs::remove_all(*folder, ec);
    return Err{written.error()};
  }
  return Reply(JsonText{json::to_compact(record)});
}

CommandResult prepare_user_asset(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(root, library_root());
  QV_TRY(folder, user_asset_dir(*root, *id));
  QV_TRY(record, read_user_asset_entry(*folder));
  AssetStore& store = call.app.state().get<AssetStore>();
  json::Value::Object result;
  // The three keys are set up front, so the reply has the same shape for each kind, with null
  // where a value doesn't apply.
  result["kind"] = json::Value(record->kind);
  result["meta"] = json::Value(nullptr);
  result["path"] = json::Value(nullptr);
  if (record->kind == "model") {
    // Guards the front() below and a loop that would otherwise do nothing and seem to succeed.
    if (record->assets.empty()) return Err{std::string("Missing library model")};
    // The images first, the model last, each under its recorded identifier.
    for (std::size_t i = record->assets.size(); i-- > 0;) {
      // With three assets i runs 2, 1, 0: the test compares before it decrements, so the unsigned
      // index ends the loop without being used after wrapping. By the time the model is
      // registered, its images are in the store.
      QV_TRY(bytes, read_path(*folder + "/asset-" + std::to_string(i)));
      const AssetMeta& m = record->assets[i];
      if (i == 0) {
        // The model as the importer stored it: registered as it is, since the picture importer
        // cannot read it.
        const auto mime = scene3d::model_mime_from_path(m.filename);
        if (!mime) return Err{std::string("Unsupported 3D model format; use GLB, GLTF, or OBJ")};
        QV_TRY(model, register_asset_bytes(store, m.assetId, std::move(*bytes), m.filename, *mime, 0, 0, false,
                                           std::nullopt));
        continue;
      }
      QV_TRY(registered, import_named_asset_bytes(store, m.assetId, std::move(*bytes), m.filename));
    }
    result["meta"] = json::to_value(record->assets.front());
  } else if (record->kind == "video") {
    // One copy per asset, made once: every placement of the video reuses it.
    // The folder takes the checked identifier and the copy the record's last name component
    // alone, so an edited record cannot point the copy outside the cache.
    const std::string name = fs::path(record->filename).filename().string();
    // A name such as "../../a.mp4" has been cut to "a.mp4"; what remains to refuse is a name that
    // is empty or stands for a folder.
    if (name.empty() || name == "." || name == "..") return Err{std::string("Invalid filename")};
    QV_TRY(cache, app_cache_dir(kAppIdentifier));
    const std::string copy_folder = *cache + "/user-asset-imports/" + *id;
    const std::string copy = copy_folder + "/" + name;
    struct stat st {};
    // A regular file under this name is taken as complete without comparing it to the source. That
    // holds because the name is given only by the rename below, after a full copy.
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::error_code ec;
      fs::create_directories(copy_folder, ec);
      if (ec) return Err{ec.message()};
      OwnedFd source(::open((*folder + "/source").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (source.get() < 0) return Err{sys_error()};
      // The part file lies in the same folder, so the rename stays within one file system and
      // replaces the name in one step. Its fresh UUID keeps two preparations running at once from
      // writing to the same file.
      const std::string part = copy_folder + "/." + uuid_v4() + ".part";
      auto copied = copy_into_new_file(source.get(), part);
      if (copied.ok() && ::rename(part.c_str(), copy.c_str()) != 0) copied = Err{sys_error()};
      if (!copied.ok()) {
        ::unlink(part.c_str());
        return Err{copied.error()};
      }
    }
    // The copy is the editor's own file, which the page opens next as a video: granted for that.
    auto copied_file = open_regular_file_at_real_path(copy);
    if (!copied_file.ok()) return Err{copied_file.error().text};
    call.app.state().get<FileGrants>().grant_media_file(*copied_file, FileKind::Video);
    result["path"] = json::Value(to_valid_utf8(copy));
  } else {
    // Pictures and drawings are imported anew from the stored source on each call, this time into
    // the application's store.
    QV_TRY(bytes, read_path(*folder + "/source"));
    QV_TRY(meta, import_library_picture(store, std::move(*bytes), record->filename));
    result["meta"] = json::to_value(*meta);
  }
  return Reply(json::Value(std::move(result)));
}

CommandResult remove_user_asset(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(root, library_root());
  QV_TRY(folder, user_asset_dir(*root, *id));
  struct stat st {};
  // remove_all reports no error for a path that doesn't exist, so this test is what makes an
  // unknown id fail. Only the library folder is removed here; a cached video copy is not touched.
  if (::lstat(folder->c_str(), &st) != 0) return Err{sys_error()};
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec) return Err{ec.message()};
  return Reply();
}

}  // namespace qv::commands
