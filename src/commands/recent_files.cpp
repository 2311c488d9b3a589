/*
 * Keeps the images and projects opened last in a key-value store and lets the page reopen a listed
 * project. The add and remove commands read, change and save the list inside one with_store
 * callback. Adding opens and reads the file before it touches the store, so an unreadable image or
 * manifest leaves the list as it was. Entries are matched by their path, exactly as the page sent
 * it. Granting relies on the order in which recent_projects lists the projects.
 */
#include "commands/recent_files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "commands/page_path.hpp"
#include "commands/project_archive.hpp"
#include "commands/project_files.hpp"
#include "document/project.hpp"
#include "document/wire_records.hpp"
#include "image/area_resize.hpp"
#include "image/decode.hpp"
#include "image/jpeg_round_trip.hpp"
#include "logging/logging.hpp"
#include "state/file_grants.hpp"
#include "state/key_value_stores.hpp"
#include "state/registry.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

using document::RecentFile;
using document::RecentFileKind;

constexpr std::string_view kRecentTarget = "quorvane_lib::commands::recent_files";
constexpr std::string_view kStore = "recent-files.json";
constexpr std::string_view kKey = "recent_files";
// Applied when an entry is pushed and again when the list is answered, so a longer stored list
// still yields at most 100 entries.
constexpr std::size_t kMaxEntries = 100;

// A list that does not read completely counts as empty, without a word: the next change
// replaces it.
std::vector<RecentFile> read_list(const Store& store) {
  const json::Value* value = store.get(kKey);
  if (!value) return {};
  auto list = document::recent_file_from_value(*value);
  return list.ok() ? std::move(*list) : std::vector<RecentFile>{};
}

Status<> write_list(Store& store, const std::vector<RecentFile>& list) {
  store.set(std::string(kKey), document::recent_files_to_value(list));
  if (auto saved = store.save(); !saved.ok()) return Err{"Failed to persist store: " + saved.error()};
  return ok_unit;
}

// Runs one read-change-save of the list as a single step.
template <class F>
Status<> change_list(const CommandCall& call, F&& change) {
  // The list is read afresh inside the callback, so a change never works on a copy from an earlier
  // call.
  return call.app.state().get<KeyValueStores>().with_store(kStore, [&](Store& store) -> Status<> {
    auto list = read_list(store);
    change(list);
    return write_list(store, list);
  });
}

Status<> push_recent_file(const CommandCall& call, RecentFile entry) {
  return change_list(call, [&](std::vector<RecentFile>& list) {
    // Dropping the old entry first means that reopening a file moves it to the front instead of
    // listing it twice. The comparison needs entry.path, so it must come before the move. With 100
    // entries and a new path the list grows to 101 and the last, oldest one is cut.
    std::erase_if(list, [&](const RecentFile& f) { return f.path == entry.path; });
    list.insert(list.begin(), std::move(entry));
    if (list.size() > kMaxEntries) list.resize(kMaxEntries);
  });
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, since a negative count would become a huge unsigned number.
  return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The last component of a path, as a path library gives it: trailing separators and "."
// components do not count; ".." and the root have none.
std::optional<std::string> last_component(std::string_view path) {
  // For "/a/b/./" the first pass drops the slash and then "/.", the second finds nothing more to
  // drop, and the answer is "b". The size check keeps a lone "/", which has no text after its
  // slash and so no name.
  while (!path.empty()) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::optional<std::string> valid_name(std::string_view path) {
  auto name = last_component(path);
  // A name that to_valid_utf8 would alter is refused, and the caller falls back to another name.
  if (name && to_valid_utf8(*name) == *name) return name;
  return std::nullopt;
}

Result<document::QuorvaneProject> read_manifest(int fd) {
  // Only the manifest is read, where it lies in the file.
  auto zip = ZipReader::open_file(fd);
  if (!zip.ok()) return Err{"Not a valid quorvane project (zip): " + zip.error()};
  auto index = zip->find(std::string(kManifestEntry));
  if (!index) return Err{std::string("manifest.json missing from project: no entry named manifest.json")};
  // The manifest is held to its own limit and to the archive's total, which starts at zero because
  // no other entry is read before it.
  std::uint64_t total = 0;
  const ArchiveLimits limits;
  auto manifest = zip->read(*index, limits.manifest, total, limits.total);
  if (!manifest.ok()) {
    const auto& e = manifest.error();
    if (e.kind == ZipReader::ReadFailure::Open) return Err{"manifest.json missing from project: " + e.reason};
    if (e.kind == ZipReader::ReadFailure::Read) return Err{"Failed to read manifest: " + e.reason};
    return Err{"Failed to read manifest: the entry is larger than " + std::to_string(limits.manifest) + " bytes"};
  }
  auto project = document::read_project_document(
      std::string_view(reinterpret_cast<const char*>(manifest->data()), manifest->size()));
  if (!project.ok()) return Err{"Failed to parse manifest: " + project.error().display()};
  return std::move(*project);
}

// Where the project's primary media lives on disk, when it lives on disk at all.
std::optional<std::string> primary_media_path(const document::QuorvaneProject& project,
                                              const std::string& project_path) {
  using document::MediaReferenceType;
  const auto& media = project.media.primary;
  if (media.reference_type == MediaReferenceType::Embedded || !media.path) return std::nullopt;
  if (media.reference_type == MediaReferenceType::Filepath) return *media.path;
  // A path of the remaining kind counts from the project's folder unless it starts with a slash:
  // "/p/show.qorvex" with "media/a.png" gives "/p/media/a.png".
  if (media.path->starts_with("/")) return *media.path;
  const auto slash = project_path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return to_valid_utf8(project_path.substr(0, slash + 1) + *media.path);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> recent_projects(StateRegistry& state, std::size_t count) {
  std::vector<std::pair<std::string, std::string>> out;
  (void)state.get<KeyValueStores>().with_store(kStore, [&](Store& store) -> Status<> {
    for (auto& entry : read_list(store)) {
      // Images are passed over without being counted, so position i in the result is the i-th
      // project, the numbering grant_recent_project checks against.
      if (entry.kind != RecentFileKind::Project || out.size() == count) continue;
      std::string name = entry.name;
      // The suffix is 7 bytes long, and a shorter name is kept whole. Only the copied tail is
      // lowercased: "Show.QORVEX" becomes "Show".
      std::string tail = name.size() >= 7 ? name.substr(name.size() - 7) : "";
      std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (tail == ".qorvex") name.resize(name.size() - 7);
      out.emplace_back(std::move(name), std::move(entry.path));
    }
    return ok_unit;
  });
  return out;
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const bool wide = width > height;
  const std::uint64_t shorter = wide ? height : width, longer = wide ? width : height;
  // The shorter side is scaled first and rounded down, then the longer one is derived from that
  // whole number to keep the ratio close: 1920 x 1080 gives 1080 * 200 / 1920 = 112, then 1920 *
  // 112 / 1080 = 199.1, so 199 x 112. The lower bound of 1 keeps a very thin image from losing a
  // side.
  const std::uint64_t new_short = std::max<std::uint64_t>(1, shorter * 200 / longer);
  const auto new_long = std::max<std::uint64_t>(1, std::uint64_t(std::llround(double(longer) * new_short / shorter)));
  return wide ? std::pair{std::uint32_t(new_long), std::uint32_t(new_short)}
              : std::pair{std::uint32_t(new_short), std::uint32_t(new_long)};
}

Result<std::string> make_thumbnail_data_url(int fd, const std::string& name) {
  auto decoded = image::decode_image_file(fd, name);
  if (!decoded.ok()) return Err{"Failed to open image: " + decoded.error()};
  const auto [w, h] = thumbnail_size(decoded->width, decoded->height);
  const Bytes rgb = image::area_resize_rgba_to_rgb(decoded->pixels, decoded->width, decoded->height, w, h);
  auto jpeg = image::jpeg_encode(rgb.data(), w, h, 3, 75);
  if (!jpeg.ok()) return Err{"Failed to encode JPEG: " + jpeg.error()};
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

CommandResult get_recent_files(const CommandCall& call) {
  auto list = call.app.state().get<KeyValueStores>().with_store(
      kStore, [](Store& store) -> Result<std::vector<RecentFile>> { return read_list(store); });
  if (!list.ok()) return Err{list.error()};
  if (list->size() > kMaxEntries) list->resize(kMaxEntries);
  std::string text = "[";
  for (const auto& entry : *list) text += (text.size() > 1 ? "," : "") + document::serialize_recent_file(entry);
  return Reply(JsonText{text + "]"});
}

CommandResult add_recent_file(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  // The thumbnail below is made from this open descriptor, so the path is not opened a second
  // time.
  QV_TRY(file, open_page_file(call, *path, FileKind::Image, "Failed to open image: "));
  auto width = arg<std::uint32_t>(call, "width");
  if (!width.ok()) return Err{width.error()};
  auto height = arg<std::uint32_t>(call, "height");
  if (!height.ok()) return Err{height.error()};
  auto thumbnail = make_thumbnail_data_url(file->fd.get(), file->path);
  if (!thumbnail.ok()) return Err{thumbnail.error()};
  // Width and height are the page's values, not those of the decoded image. The path is stored as
  // sent, so that remove_recent_file can match it by plain comparison.
  RecentFile entry{.path = *path,
                   .name = valid_name(*path).value_or(std::string("Unknown")),
                   .thumbnail = std::move(*thumbnail),
                   .last_opened = now_seconds(),
                   .width = *width,
                   .height = *height,
                   .kind = RecentFileKind::Image};
  if (auto pushed = push_recent_file(call, std::move(entry)); !pushed.ok()) return Err{pushed.error()};
  log::debug(kRecentTarget, "added recent", {{"path", *path}});
  return Reply();
}

CommandResult add_recent_project(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  QV_TRY(file, open_page_file(call, *path, FileKind::Project, "Failed to read project: "));
  auto given = arg<std::optional<std::string>>(call, "thumbnail");
  if (!given.ok()) return Err{given.error()};
  auto project = read_manifest(file->fd.get());
  if (!project.ok()) {
    log::warn(kRecentTarget, "add_recent_project: manifest read failed; skipping recents entry",
              {{"path", *path}, {"error", project.error()}});
    return Err{project.error()};
  }
  std::string thumbnail;
  // The first thumbnail that is not empty wins: the page's, then the manifest's, then one made
  // from the primary media.
  if (*given && !(*given)->empty()) {
    thumbnail = **given;
  } else if (project->thumbnail && !project->thumbnail->empty()) {
    thumbnail = *project->thumbnail;
  } else if (auto media = primary_media_path(*project, *path)) {
    // Media that cannot be opened or decoded leaves the thumbnail empty, and the project is still
    // listed.
    if (auto image = open_page_file(call, *media, FileKind::Image, ""); image.ok())
      if (auto made = make_thumbnail_data_url(image->fd.get(), image->path); made.ok()) thumbnail = std::move(*made);
  }
  const auto& size = project->media.primary.dimensions;
  RecentFile entry{.path = *path,
                   .name = valid_name(*path).value_or(project->name),
                   .thumbnail = std::move(thumbnail),
                   .last_opened = now_seconds(),
                   .width = size.width,
                   .height = size.height,
                   .kind = RecentFileKind::Project};
  if (auto pushed = push_recent_file(call, std::move(entry)); !pushed.ok()) return Err{pushed.error()};
  log::info(kRecentTarget, "added project to recents", {{"path", *path}});
  return Reply();
}

CommandResult clear_recent_files(const CommandCall& call) {
  // The old list is not read, so one that no longer reads is replaced as well.
  auto done =
      call.app.state().get<KeyValueStores>().with_store(kStore, [](Store& store) { return write_list(store, {}); });
  if (!done.ok()) return Err{done.error()};
  return Reply();
}

CommandResult remove_recent_file(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  auto done = change_list(call, [&](std::vector<RecentFile>& list) {
    // A path that is not listed is no error: the list is saved again unchanged.
    std::erase_if(list, [&](const RecentFile& f) { return f.path == *path; });
  });
  if (!done.ok()) return Err{done.error()};
  return Reply();
}

CommandResult grant_recent_project(const CommandCall& call) {
  auto index = arg<std::uint32_t>(call, "index");
  if (!index.ok()) return Err{index.error()};
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  // Asks for just enough projects to reach the index: index 2 needs at most 3. Widening before the
  // addition keeps the largest 32-bit index from wrapping to 0 where size_t has 64 bits.
  const auto listed = recent_projects(call.app.state(), std::size_t(*index) + 1);
  if (*index >= listed.size() || listed[*index].second != *path)
    return Err{"The recent project is no longer listed: " + *path};
  call.app.state().get<FileGrants>().grant_file(*path);
  log::info(kRecentTarget, "granted recent project", {{"path", *path}});
  return Reply(json::Value(*path));
}

}  // namespace qv::commands
