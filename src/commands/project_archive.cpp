/*
 * Works out which assets a layer stack refers to, builds and checks names and paths for project
 * archives, and reads zip entries within size limits. ArchiveEntries opens a zip through list(),
 * which checks every name before the object exists, so an entry can be read or extracted only from
 * an archive that passed. The reading methods share one running total besides each entry's own
 * limit, and read_error_text words their failures. The path helpers work on text alone and do not
 * look at the disk.
 */
#include "commands/project_archive.hpp"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <span>
#include <type_traits>
#include <variant>

#include "json/from_value.hpp"

namespace qv::commands {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The views returned by this and by segments() point into the caller's text, which must outlive
// them.
std::string_view trim_space(std::string_view s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Components of a path split at both separators, empty ones dropped.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is stored by the same branch. "a//b"
  // gives "a" and "b": at the second slash start equals i, so nothing is added.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A name that would lead anywhere but below the folder it is extracted into.
std::optional<std::string> unsafe_entry_name(const std::string& name) {
  // Backslashes are refused first, so the split below can only happen at "/". Whole components are
  // compared: "a..b" passes, while "a/../b" is refused although it would stay inside.
  if (name.find('\\') != std::string::npos)
    return "Project archive is corrupt: entry " + name + " uses a backslash as separator";
  if (name.starts_with('/')) return "Project archive is corrupt: entry " + name + " has an absolute name";
  for (auto s : segments(name))
    if (s == "..") return "Project archive is corrupt: entry " + name + " climbs out of its folder";
  return std::nullopt;
}

// Almost every key ends in another letter, which settles it before any comparison.
bool asset_id_key(std::string_view key) {
  // Takes "assetId" and names such as "normalMapAssetId", but not "maskAssetId". Case counts.
  return !key.empty() && key.back() == 'd' && (key == "assetId" || key.ends_with("MapAssetId"));
}

// Walks arrays and objects to any depth. A string counts only under a matching key of an object,
// so one that sits directly in an ordinary array is passed over. The set drops duplicates.
void collect_ids(const json::Value& v, std::set<std::string>& ids) {
  auto nested = [](const json::Value& m) { return m.is_array() || m.is_object(); };
  if (const auto* a = v.as_array()) {
    for (const auto& e : *a)
      if (nested(e)) collect_ids(e, ids);
  } else if (const auto* o = v.as_object()) {
    for (const auto& [key, member] : *o) {
      // An imported model names the pictures it was imported with; they travel with it.
      if (key == "relatedAssetIds" && member.is_array()) {
        for (const auto& e : *member.as_array())
          if (const std::string* text = e.as_string(); text && !text->empty()) ids.insert(*text);
        // The list has been dealt with here. A "relatedAssetIds" that is no array goes on to the
        // general rules below.
        continue;
      }
      if (nested(member)) {
        collect_ids(member, ids);
      } else if (const std::string* text = member.as_string(); text && !text->empty() && asset_id_key(key)) {
        ids.insert(*text);
      }
    }
  }
}

// Of the records only the opaque values can hold such keys, and a 3D layer's nodes and
// environment, which are walked in their value form.
void collect_item_ids(std::span<const document::StackItem> items, std::set<std::string>& ids) {
  for (const auto& item : items)
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, document::Scene3DDescriptor>) {
            // Walking the value form takes the place of the member-by-member steps below, hence
            // the early return.
            collect_ids(json::to_value(d), ids);
            return;
          }
          if (d.mask) collect_item_ids(d.mask->children, ids);
          if constexpr (std::is_same_v<T, document::EffectDescriptor>) collect_ids(d.parameters, ids);
          if constexpr (std::is_same_v<T, document::GroupDescriptor>) {
            if (d.macro) collect_ids(*d.macro, ids);
            collect_item_ids(d.children, ids);
          }
        },
        static_cast<const document::StackItem::variant&>(item));
}

// Narrower than collect_item_ids: of the 3D layers' nodes only imported meshes count, with their
// own id and their related ones, and effect parameters are not searched. Empty ids can get in
// here; collect_model_asset_ids takes them out.
void collect_model_ids(std::span<const document::StackItem> items, std::set<std::string>& ids) {
  for (const auto& item : items)
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if (d.mask) collect_model_ids(d.mask->children, ids);
          if constexpr (std::is_same_v<T, document::GroupDescriptor>) collect_model_ids(d.children, ids);
          if constexpr (std::is_same_v<T, document::Scene3DDescriptor>)
            for (const auto& node : d.children) {
              if (node.node_type != "importedMesh") continue;
              if (const json::Value* id = node.parameters.find("assetId"); id && id->as_string())
                ids.insert(*id->as_string());
              if (const json::Value* related = node.parameters.find("relatedAssetIds"); related && related->as_array())
                for (const auto& e : *related->as_array())
                  if (const std::string* text = e.as_string()) ids.insert(*text);
            }
        },
        static_cast<const document::StackItem::variant&>(item));
}

}  // namespace

std::string entry_count_error(std::uint64_t count, const ArchiveLimits& limits) {
  return "zip: project contains " + std::to_string(count) + " entries; max is " + std::to_string(limits.entries);
}

// "photo.PNG" gives "PNG" with its case kept, and "a.tar.gz" gives "gz". ".hidden", "name." and an
// ending longer than 16 characters or with anything but ASCII letters and digits give "bin".
std::string media_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "bin";
  auto ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return "bin";
  if (!std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return c < 128 && std::isalnum(c); })) return "bin";
  return std::string(ext);
}

std::string archive_safe_file_name(std::string_view path, std::string_view fallback) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = trim_space(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return std::string(name);
}

// The MIME type wins over the name: "image/jpeg" with "scan.jpeg" gives "jpg". It is compared
// exactly, so a type with parameters falls through to the file name.
std::string file_extension_for_media(std::string_view mime, std::string_view file_name) {
  static const std::pair<std::string_view, std::string_view> kByMime[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/gif", "gif"},     {"image/bmp", "bmp"},
      {"image/webp", "webp"}, {"image/tiff", "tiff"}, {"image/svg+xml", "svg"}, {"image/vnd.radiance", "hdr"}};
  for (const auto& [m, ext] : kByMime)
    if (mime == m) return std::string(ext);
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "bin";
  return std::string(file_name.substr(dot + 1));
}

// Cuts at the last dot only: "a.b.png" gives "a.b", and a name without a dot is returned whole.
std::string entry_id(std::string_view rest) {
  auto dot = rest.rfind('.');
  return std::string(dot == std::string_view::npos ? rest : rest.substr(0, dot));
}

// With the project at "/work/demo/p.qv", the reference "../media/a.png" becomes
// "/work/media/a.png". An absolute reference is returned unchanged, without removing its dots.
Result<std::string> resolve_project_relative_path(std::string_view reference, std::string_view project_path) {
  if (reference.starts_with('/')) return std::string(reference);
  // The project file's folder: everything before its last name.
  auto parts = segments(project_path);
  bool absolute = project_path.starts_with('/');
  if (parts.empty()) return Err{"Invalid project path"};
  parts.pop_back();
  std::vector<std::string_view> out;
  auto append = [&](std::string_view s) {
    if (s == ".") return;
    if (s == "..") {
      // A ".." that was kept must not be cancelled by the next one: from "p.qv", the reference
      // "../../a.png" has to stay "../../a.png".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(s);  // a relative result keeps leading ".."; the root swallows it
      }
      return;
    }
    out.push_back(s);
  };
  for (auto s : parts) append(s);
  for (auto s : segments(reference)) append(s);
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  return result;
}

// Succeeds only when `path` is `folder` plus one name. The comparison is textual, so both must be
// spelled alike apart from slashes at the folder's end.
Status<> ensure_direct_child_path(const std::string& folder, const std::string& path, std::string_view label) {
  auto slash = path.rfind('/');
  bool ok = slash != std::string::npos && slash + 1 < path.size() && path.starts_with(folder);
  if (ok) {
    // The prefix test alone would let "/a/bc/x" pass for the folder "/a/b", so the parent is
    // compared as a whole. A slash at position 0 means that the parent is the root itself.
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    auto name = std::string_view(path).substr(slash + 1);
    ok = parent == f && name != "." && name != "..";
  }
  if (!ok) return Err{std::string(label) + " escaped its containing directory"};
  return ok_unit;
}

std::vector<std::string> collect_referenced_asset_ids(const std::vector<document::StackItem>& items) {
  // A long layer list is walked in runs on the pool's threads: the walk waits on memory.
  constexpr std::size_t kItemsPerRun = 64;
  // Each run fills a set of its own, so the threads share nothing they write to. Sets sort and
  // drop duplicates, which makes the result the same however the range was split.
  const std::set<std::string> ids = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, items.size(), kItemsPerRun), std::set<std::string>{},
      [&](const tbb::blocked_range<std::size_t>& r, std::set<std::string> found) {
        collect_item_ids(std::span(items).subspan(r.begin(), r.size()), found);
        return found;
      },
      [](std::set<std::string> a, std::set<std::string> b) {
        // Moves nodes across without copying the strings; ids that `a` already has stay behind in
        // `b`.
        a.merge(b);
        return a;
      });
  return {ids.begin(), ids.end()};
}

std::vector<std::string> collect_model_asset_ids(const std::vector<document::StackItem>& items) {
  std::set<std::string> ids;
  collect_model_ids(items, ids);
  // collect_model_ids does not filter out empty strings, and an empty id names no asset.
  ids.erase("");
  return {ids.begin(), ids.end()};
}

Result<ArchiveEntries> ArchiveEntries::open(const Bytes& archive, const ArchiveLimits& limits) {
  return list(ZipReader::open(archive), limits);
}

Result<ArchiveEntries> ArchiveEntries::open_file(int fd, const ArchiveLimits& limits) {
  return list(ZipReader::open_file(fd), limits);
}

Result<ArchiveEntries> ArchiveEntries::list(Result<ZipReader> zip, const ArchiveLimits& limits) {
  if (!zip.ok()) return Err{"Not a valid quorvane project (zip): " + zip.error()};
  ArchiveEntries entries(std::move(*zip), limits);
  const std::uint64_t count = entries.zip_.entry_count();
  // Checked before the loop, so an archive with too many entries is refused without going through
  // its names.
  if (count > limits.entries) return Err{entry_count_error(count, limits)};
  for (std::uint64_t i = 0; i < count; ++i) {
    auto name = entries.zip_.name(i);
    if (!name.ok()) return Err{"zip: invalid entry name at index " + std::to_string(i) + ": " + name.error()};
    if (auto unsafe = unsafe_entry_name(*name)) return Err{std::move(*unsafe)};
    if (entries.zip_.is_symlink(i)) return Err{"Project archive is corrupt: entry " + *name + " is a symbolic link"};
    // Added in index order and for each entry, so names_[i] belongs to entry i of the zip;
    // read_error_text relies on that.
    entries.names_.push_back(std::move(*name));
  }
  return entries;
}

std::string ArchiveEntries::read_error_text(std::uint64_t index, std::uint64_t limit, const std::string& open_text,
                                            const ZipReader::ReadError& e) const {
  const std::string& name = names_[index];
  switch (e.kind) {
    case ZipReader::ReadFailure::Open:
      return open_text + e.reason;
    case ZipReader::ReadFailure::Read:
      return "zip: read " + name + ": " + e.reason;
    case ZipReader::ReadFailure::EntryLimit:
      return "zip: entry " + name + " exceeds decompressed limit of " + std::to_string(limit) + " bytes";
    // Returned bare: extract() handles a failed write itself and puts its own text in front.
    case ZipReader::ReadFailure::Sink:
      return e.reason;
    case ZipReader::ReadFailure::TotalLimit:
      break;
  }
  return "zip: extracted data exceeds total limit of " + std::to_string(limits_.total) + " bytes";
}

// `limit` bounds this entry, while total_ and limits_.total bound what is taken from the archive
// as a whole.
Result<Bytes> ArchiveEntries::read(std::uint64_t index, std::uint64_t limit, const std::string& open_text) {
  auto bytes = zip_.read(index, limit, total_, limits_.total);
  if (!bytes.ok()) return Err{read_error_text(index, limit, open_text, bytes.error())};
  return std::move(*bytes);
}

Result<std::string> ArchiveEntries::read_text(std::uint64_t index, std::uint64_t limit, const std::string& open_text) {
  // A sound entry in one call; anything else is streamed, which finds the fault and its text.
  if (auto whole = zip_.inflate_whole(index, limit, total_, limits_.total)) return std::move(*whole);
  std::string text;
  // The stated size comes from the archive and need not be true, so the reservation is capped: an
  // entry that claims 4 GB under a limit of 1000 bytes reserves 1001.
  text.reserve(std::size_t(std::min(zip_.stated_size(index), limit + 1)));
  auto ok = zip_.stream(index, limit, total_, limits_.total, [&](std::span<const std::uint8_t> b) -> Status<> {
    text.append(reinterpret_cast<const char*>(b.data()), b.size());
    return ok_unit;
  });
  if (!ok.ok()) return Err{read_error_text(index, limit, open_text, ok.error())};
  return text;
}

Status<> ArchiveEntries::extract(std::uint64_t index, std::uint64_t limit, const std::string& open_text,
                                 const std::string& path, const std::string& write_text) {
  // O_EXCL makes the call fail if the path already exists, so the unlink below can only hit a file
  // created here. O_NOFOLLOW refuses a symbolic link as the last component, O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile, and 0600 leaves the file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err{write_text + std::strerror(errno)};
  auto ok = zip_.stream(index, limit, total_, limits_.total, [&](std::span<const std::uint8_t> b) -> Status<> {
    // write() may take only part of the data: if 4096 of 10000 bytes went out, the next call
    // starts at byte 4096. An interrupted call is repeated.
    for (std::size_t done = 0; done < b.size();) {
      ssize_t n = ::write(fd, b.data() + done, b.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err{std::string(std::strerror(errno))};
      done += std::size_t(n);
    }
    return ok_unit;
  });
  const int closed = ::close(fd);
  // Saved at once, because the unlink below may overwrite errno. A failed close matters, since it
  // can be the first report of data that was not stored.
  const int close_errno = errno;
  if (ok.ok() && closed == 0) return ok_unit;
  ::unlink(path.c_str());
  // The partial file is gone by now. Write failures carry write_text and faults in the entry their
  // own wording; the close error is reported only when streaming succeeded.
  if (!ok.ok() && ok.error().kind == ZipReader::ReadFailure::Sink) return Err{write_text + ok.error().reason};
  if (!ok.ok()) return Err{read_error_text(index, limit, open_text, ok.error())};
  return Err{write_text + std::strerror(close_errno)};
}

}  // namespace qv::commands
