/*
 * Builds media items from picture files and turns stored references back into usable paths. An
 * item's size, MIME type and checksum come from one read of the file; the commands then add either
 * the bytes as base64 or a path. Relative paths are worked out on text alone, by splitting both
 * paths into components and comparing them from the left. Extraction goes the other way: it
 * decodes the base64 into a new temporary file and grants the page access to it.
 */
#include "commands/media_references.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "commands/page_path.hpp"
#include "commands/project_archive.hpp"
#include "commands/project_files.hpp"
#include "document/media_asset.hpp"
#include "image/decode.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "state/file_grants.hpp"
#include "state/image_header.hpp"
#include "state/registry.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

using document::MediaReferenceType;

// Components as the file-name rule reads them: empty ones and "." after the first dropped.
std::vector<std::string> components(const std::string& path) {
  // A leading slash becomes a component of its own, which keeps absolute and relative paths apart:
  // "/a//b/./c" gives "/", "a", "b", "c".
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  // The loop runs one step past the last character so that a final part without a slash after it
  // is taken too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || (part == "." && !(out.empty() && i == part.size()))) continue;
    out.push_back(std::move(part));
  }
  return out;
}

// Skips the components both paths share, writes ".." for each one left in the base and appends the
// rest of the path. "/home/u/pics/a.png" against "/home/u/proj" gives "../pics/a.png". Equal paths
// give an empty string. The file system is not consulted, so links are not followed.
std::optional<std::string> relative_path(const std::string& p, const std::string& base) {
  bool pa = p.starts_with('/'), ba = base.starts_with('/');
  // An absolute path needs no base and is returned unchanged; a relative path cannot be placed
  // against an absolute base.
  if (pa != ba) {
    if (pa) return p;
    return std::nullopt;
  }
  auto pc = components(p), bc = components(base);
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i == pc.size() && j == bc.size()) break;
    if (j == bc.size()) {
      for (; i < pc.size(); ++i) out.push_back(pc[i]);
      break;
    }
    // The path ended first, so it lies above the base: "/a" against "/a/b" gives "..".
    if (i == pc.size()) {
      out.emplace_back("..");
      ++j;
      continue;
    }
    // Equal components are skipped only while nothing has been written; after the paths part,
    // equal names no longer mean the same folder.
    if (out.empty() && pc[i] == bc[j]) {
      ++i, ++j;
      continue;
    }
    if (bc[j] == ".") {
      out.push_back(pc[i]);
      ++i, ++j;
      continue;
    }
    // Going back up out of a ".." would need the name of the folder it left, which the text does
    // not hold.
    if (bc[j] == "..") return std::nullopt;
    out.emplace_back("..");
    for (++j; j < bc.size(); ++j) out.emplace_back("..");
    for (; i < pc.size(); ++i) out.push_back(pc[i]);
    break;
  }
  std::string r;
  for (std::size_t k = 0; k < out.size(); ++k) r += (k ? "/" : "") + out[k];
  return r;
}

// Drops the last component: "/p/a" gives "/p". An empty path and the root have no folder, while a
// bare file name gives an empty string, which is a valid answer and not a failure.
std::optional<std::string> project_folder(const std::string& project_path) {
  auto c = components(project_path);
  if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
  c.pop_back();
  std::string out;
  // The root component already is a slash, so none is added after it; otherwise "/p" would come
  // out as "//p".
  for (std::size_t k = 0; k < c.size(); ++k) out += (k && out != "/" ? "/" : "") + c[k];
  return out;
}

// The size of the picture as its decoder and the canvas would admit it, from the bytes read.
Result<std::pair<std::uint32_t, std::uint32_t>> image_file_dimensions(const std::string& path, const Bytes& bytes) {
  // The path alone decides the format, and the bytes are then read as that format.
  auto format = image::identify_image_format({}, path);
  if (!format) return Err{std::string("Failed to open image: The image format could not be determined")};
  auto size = image_header::admitted_dimensions(bytes, *format);
  if (!size.ok()) return Err{"Failed to open image: " + size.error()};
  return std::pair{size->first, size->second};
}

// Fills the fields that every kind of reference shares. The caller must still set reference_type
// and either data or path.
Result<document::MediaAsset> image_asset_for(const std::string& path, const Bytes& bytes) {
  auto size = image_file_dimensions(path, bytes);
  if (!size.ok()) return Err{size.error()};
  document::MediaAsset m;
  m.type = document::MediaAssetType::Image;
  m.filename = media_file_name(path);
  m.mime_type = guess_media_mime_type(path);
  m.dimensions = {size->first, size->second};
  m.checksum = media_checksum(bytes);
  return m;
}

Reply media_reply(const document::MediaAsset& m) { return Reply(JsonText{document::serialize_media_asset(m)}); }

}  // namespace

// Because empty parts are dropped, "/a/b/" answers "b".
std::string media_file_name(const std::string& path) {
  auto c = components(path);
  if (c.empty() || c.back() == "/" || c.back() == ".." || c.back() == ".") return "unknown";
  // A name that changes when made valid UTF-8 was not valid before.
  if (to_valid_utf8(c.back()) != c.back()) return "unknown";
  return c.back();
}

// Looks only at the ending, in any letter case, and never at the contents: "A.PNG" is "image/png"
// whatever the file holds.
std::string guess_media_mime_type(const std::string& path) {
  std::string lower = path;
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  static const std::pair<const char*, const char*> kTypes[] = {{".png", "image/png"},   {".jpg", "image/jpeg"},
                                                               {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
                                                               {".bmp", "image/bmp"},   {".webp", "image/webp"}};
  for (const auto& [end, mime] : kTypes)
    if (lower.ends_with(end)) return mime;
  return "application/octet-stream";
}

std::string media_checksum(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The high half of each byte goes first, and small values keep their zero: 10 becomes "0a".
  for (unsigned i = 0; i < len; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

// A relative reference asked for without a project path is not an error: it becomes an absolute
// one with a warning in the log. Callers must therefore read reference_type from the result and
// not assume they got what they asked for.
Result<MediaPathReference> build_media_path_reference(const std::string& path,
                                                      const std::optional<std::string>& project_path, bool relative) {
  std::string filename = media_file_name(path);
  if (!relative) return MediaPathReference{"filepath", path, filename};
  if (!project_path) {
    log::warn("quorvane::commands::project",
              "build_media_path_reference: relative requested without project path; falling back to absolute");
    return MediaPathReference{"filepath", path, filename};
  }
  // The path is taken relative to the folder of the project file, not to the file itself.
  auto folder = project_folder(*project_path);
  if (!folder) return Err{std::string("Invalid project path")};
  auto r = relative_path(path, *folder);
  if (!r) return Err{std::string("Failed to calculate relative path")};
  return MediaPathReference{"relative", to_valid_utf8(*r), filename};
}

namespace {

constexpr std::string_view kMediaReadFailed = "Failed to read media file: ";

// The whole file, when it is not larger than any decoder reads.
Result<Bytes> read_media_image(int fd) {
  // 512 << 20 is 536,870,912 bytes; a file of exactly that size is still read.
  constexpr std::uint64_t kMaxImageFileBytes = 512ull << 20;
  struct stat st {};
  // The size is asked of the open descriptor before reading, so an oversized file is refused
  // without being loaded.
  if (::fstat(fd, &st) != 0) return Err{std::string(kMediaReadFailed) + std::strerror(errno)};
  if (std::uint64_t(st.st_size) > kMaxImageFileBytes)
    return Err{std::string(kMediaReadFailed) + "the file exceeds the 512 MiB limit of the image decoders"};
  auto bytes = read_whole_file(fd);
  if (!bytes.ok()) return Err{std::string(kMediaReadFailed) + bytes.error()};
  return bytes;
}

}  // namespace

// Size, checksum and base64 all come from the same bytes in memory, so they agree even if the file
// changes afterwards.
CommandResult embed_media(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  QV_TRY(file, open_page_file(call, *path, FileKind::Image, kMediaReadFailed));
  QV_TRY(bytes, read_media_image(file->fd.get()));
  auto m = image_asset_for(*path, *bytes);
  if (!m.ok()) return Err{m.error()};
  m->reference_type = MediaReferenceType::Embedded;
  m->data = base64_encode(*bytes);
  return media_reply(*m);
}

// Reads the whole picture although only its path is stored, since the item also carries the
// dimensions and checksum.
CommandResult create_filepath_media_asset(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  QV_TRY(file, open_page_file(call, *path, FileKind::Image, kMediaReadFailed));
  auto project_path = arg<std::optional<std::string>>(call, "projectPath");
  if (!project_path.ok()) return Err{project_path.error()};
  auto relative = arg<bool>(call, "useRelative");
  if (!relative.ok()) return Err{relative.error()};
  QV_TRY(bytes, read_media_image(file->fd.get()));
  auto ref = build_media_path_reference(*path, *project_path, *relative);
  if (!ref.ok()) return Err{ref.error()};
  auto m = image_asset_for(*path, *bytes);
  if (!m.ok()) return Err{m.error()};
  // The type follows the reference that was built, not useRelative, because of the fallback to an
  // absolute path.
  m->reference_type = ref->reference_type == "relative" ? MediaReferenceType::Relative : MediaReferenceType::Filepath;
  m->path = ref->path;
  return media_reply(*m);
}

// Works on the path text only; the file is not opened and need not exist.
CommandResult create_media_path_reference(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  auto project_path = arg<std::optional<std::string>>(call, "projectPath");
  if (!project_path.ok()) return Err{project_path.error()};
  auto relative = arg<bool>(call, "useRelative");
  if (!relative.ok()) return Err{relative.error()};
  auto ref = build_media_path_reference(*path, *project_path, *relative);
  if (!ref.ok()) return Err{ref.error()};
  json::Value::Object o{{"referenceType", json::Value(ref->reference_type)},
                        {"path", json::Value(ref->path)},
                        {"filename", json::Value(ref->filename)}};
  return Reply(JsonText{json::write_compact(json::Value(std::move(o)))});
}

// projectPath is a required argument for every kind of item, though only a relative reference uses
// it. A filepath reference is returned as stored, without a check that the file exists.
CommandResult resolve_media_path(const CommandCall& call) {
  auto media = arg<document::MediaAsset>(call, "media");
  if (!media.ok()) return Err{media.error()};
  auto project_path = arg<std::string>(call, "projectPath");
  if (!project_path.ok()) return Err{project_path.error()};
  switch (media->reference_type) {
    case MediaReferenceType::Filepath:
      if (!media->path) return Err{std::string("No path found for filepath reference")};
      return Reply(json::Value(*media->path));
    case MediaReferenceType::Relative: {
      if (!media->path) return Err{std::string("No path found for relative reference")};
      auto resolved = resolve_project_relative_path(*media->path, *project_path);
      if (!resolved.ok()) return Err{resolved.error()};
      return Reply(json::Value(*resolved));
    }
    case MediaReferenceType::Embedded:
      break;
  }
  return Err{std::string("Cannot resolve path for embedded media")};
}

CommandResult extract_embedded_media(const CommandCall& call) {
  auto media = arg<document::MediaAsset>(call, "media");
  if (!media.ok()) return Err{media.error()};
  if (media->reference_type != MediaReferenceType::Embedded) return Err{std::string("Media is not embedded")};
  if (!media->data) return Err{std::string("No embedded data found")};
  auto bytes = base64_decode(*media->data);
  if (!bytes.ok()) return Err{"Failed to decode base64: " + bytes.error()};
  auto path = embedded_media_temp_path(media->filename);
  if (!path.ok()) return Err{path.error()};
  // The grant below is reached only after the file has been written, so a failed write grants
  // nothing.
  if (auto ok = write_new_file(*path, *bytes); !ok.ok()) return Err{"Failed to write temp file: " + ok.error()};
  // The page opens the file it asked for.
  call.app.state().get<FileGrants>().grant_file(*path);
  return Reply(json::Value(to_valid_utf8(*path)));
}

}  // namespace qv::commands
