/*
 * Brings pictures, SVG documents and environment maps into the asset store, and answers their
 * metadata, previews and thumbnails. A path import opens the file the page names, reads it through
 * that one descriptor and hands the bytes and a display name to an importer. A byte import skips
 * the file and enters at that last step. Lookups answer null when there is nothing to show, and
 * keep errors for calls that failed.
 */
#include "commands/asset_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands/asset_thumbnail.hpp"
#include "commands/page_path.hpp"
#include "state/asset_environment.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"
#include "text/svg_asset.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// No importer accepts more than the decoders' own budget, so larger files are refused before
// they are read.
constexpr std::uint64_t kMaxAssetFileBytes = 512ull << 20;

AssetStore& asset_store(const CommandCall& call) { return call.app.state().get<AssetStore>(); }

constexpr std::string_view kAssetReadFailed = "Failed to read asset file: ";
constexpr std::string_view kEnvironmentReadFailed = "Failed to read environment file: ";

constexpr std::string_view kSvgReadFailed = "Failed to read SVG file: ";

// Reads from the descriptor's current offset, so nothing may have been read from it before;
// closing it stays the caller's task. The size is taken once at the start: bytes appended later
// are not read, and a file that shrinks gives a shorter result.
Result<Bytes> read_asset_file(int fd, std::string_view prefix = kAssetReadFailed) {
  auto failed = [&](std::string why) { return Err{std::string(prefix) + std::move(why)}; };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
  // The limit is inclusive: 536,870,912 bytes pass and one more is refused, before the buffer is
  // allocated.
  if (std::uint64_t(st.st_size) > kMaxAssetFileBytes) return failed("the file exceeds the 512 MiB limit");
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for, so the loop goes on from where the last one
  // stopped.
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A signal interrupted the call before any byte arrived; the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    // The file ended before the size seen by fstat; without this exit the loop would spin forever.
    if (n == 0) break;
    got += std::size_t(n);
  }
  // Cuts off the zero-filled tail that a short read leaves.
  data.resize(got);
  return data;
}

// The last component of the path; none, "..", or a name that is not UTF-8 gives the default.
std::string file_name_of(const std::string& path, std::string_view fallback) {
  // "/a/cat.png" gives "cat.png", while "/a/" has an empty last component and takes the default,
  // as "." does.
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == ".." || name == "." || to_valid_utf8(name) != name) return std::string(fallback);
  return name;
}

Reply meta_reply(const AssetMeta& meta) { return Reply(json::to_value(meta)); }

using Importer = Result<AssetMeta> (*)(AssetStore&, Bytes, std::string);

// A picture file the page names, read inside the granted roots and handed to `import`.
CommandResult import_from_path(const CommandCall& call, std::string_view read_failed, std::string_view unnamed,
                               Importer import) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  // The opened file lives to the end of the function, which keeps its descriptor valid for the
  // read below.
  QV_TRY(file, open_page_file(call, *path, FileKind::Image, read_failed, Irregular::Failure));
  auto bytes = read_asset_file(file->fd.get(), read_failed);
  if (!bytes.ok()) return Err{bytes.error()};
  // The buffer is moved, so a picture of hundreds of megabytes is not held twice on its way into
  // the importer.
  auto meta = import(asset_store(call), std::move(*bytes), file_name_of(*path, unnamed));
  if (!meta.ok()) return Err{meta.error()};
  return meta_reply(*meta);
}

// The counterpart of import_from_path for content the page already holds: no file is opened, and
// the name is the one the page sends.
CommandResult import_from_bytes(const CommandCall& call, Importer import) {
  auto bytes = arg<Bytes>(call, "bytes");
  if (!bytes.ok()) return Err{bytes.error()};
  auto filename = arg<std::string>(call, "filename");
  if (!filename.ok()) return Err{filename.error()};
  auto meta = import(asset_store(call), std::move(*bytes), std::move(*filename));
  if (!meta.ok()) return Err{meta.error()};
  return meta_reply(*meta);
}

}  // namespace

CommandResult import_asset_path(const CommandCall& call) {
  return import_from_path(call, kAssetReadFailed, "imported", import_image_asset_bytes);
}

CommandResult import_asset_bytes(const CommandCall& call) { return import_from_bytes(call, import_image_asset_bytes); }

CommandResult import_svg_asset_path(const CommandCall& call) {
  // The default name carries the extension, so a document whose own name is unusable is still
  // called an .svg.
  return import_from_path(call, kSvgReadFailed, "imported-svg.svg", register_svg_asset);
}

CommandResult import_svg_asset_bytes(const CommandCall& call) { return import_from_bytes(call, register_svg_asset); }

CommandResult get_svg_asset_preview(const CommandCall& call) {
  auto id = arg<std::string>(call, "assetId");
  if (!id.ok()) return Err{id.error()};
  auto max_dim = arg<std::uint32_t>(call, "maxDim");
  if (!max_dim.ok()) return Err{max_dim.error()};
  auto preview = svg_asset_preview(asset_store(call), *id, *max_dim);
  if (!preview.ok()) return Err{preview.error()};
  // The result has two layers: an error means the preview failed, and an empty value means there
  // is none, which the page sees as null.
  if (!*preview) return Reply(json::Value(nullptr));
  return Reply(json::Value(std::move(**preview)));
}

CommandResult get_asset_meta(const CommandCall& call) {
  auto id = arg<std::string>(call, "assetId");
  if (!id.ok()) return Err{id.error()};
  auto meta = asset_meta_from_store(asset_store(call), *id);
  // An unknown id is an ordinary answer here, not an error.
  if (!meta) return Reply(json::Value(nullptr));
  return meta_reply(*meta);
}

CommandResult import_environment_asset_bytes(const CommandCall& call) {
  QV_TRY(bytes, arg<Bytes>(call, "bytes"));
  QV_TRY(filename, arg<std::string>(call, "filename"));
  QV_TRY(meta, register_environment_asset(asset_store(call), std::move(*bytes), std::move(*filename)));
  return meta_reply(*meta);
}

CommandResult import_environment_asset_path(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(file, open_page_file(call, *path, FileKind::Image, kEnvironmentReadFailed, Irregular::Failure));
  // Chosen before the check because the check and the registration must judge the same name.
  const std::string name = file_name_of(*path, "environment.hdr");
  // The name and the size are judged before a byte is read.
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) return Err{std::string(kEnvironmentReadFailed) + std::strerror(errno)};
  QV_TRY(checked, check_environment_file(name, std::uint64_t(st.st_size)));
  // This takes the size again and applies the general limit, so a file that grew after the check
  // above is still bounded.
  QV_TRY(bytes, read_asset_file(file->fd.get(), kEnvironmentReadFailed));
  QV_TRY(meta, register_environment_asset(asset_store(call), std::move(*bytes), name));
  return meta_reply(*meta);
}

CommandResult get_asset_thumbnail(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "assetId"));
  QV_TRY(max_dim, arg<std::uint32_t>(call, "maxDim"));
  QV_TRY(png, asset_thumbnail_png(asset_store(call), *id, *max_dim));
  // The reply is JSON, which cannot carry raw bytes; Base64 makes the PNG about a third longer.
  return Reply(*png ? json::Value(base64_encode(**png)) : json::Value(nullptr));
}

}  // namespace qv::commands
