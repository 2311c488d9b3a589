/*
 * Admits Radiance panoramas to the asset store after checks that run from cheap to dear: name and
 * length first, then the text header, then the size limits. Registration probes the bytes, names
 * them by their content hash and hands them on unaltered. No pixel is decoded here, so damaged
 * picture data behind a sound header is not noticed.
 */
#include "state/asset_environment.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace qv {

namespace {

// The Radiance header: text lines up to an empty one, then the resolution line "-Y H +X W".
Result<std::pair<std::uint32_t, std::uint32_t>> radiance_header_size(std::span<const std::uint8_t> bytes) {
  // The search stops after 64 KiB, so a file without a blank line there fails without being
  // scanned whole.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 65536));
  if (!text.starts_with("#?")) return Err{std::string("not a Radiance file")};
  const auto blank = text.find("\n\n");
  if (blank == std::string_view::npos) return Err{std::string("the header does not end")};
  const auto line_end = text.find('\n', blank + 2);
  if (line_end == std::string_view::npos) return Err{std::string("the resolution line does not end")};
  const std::string line(text.substr(blank + 2, line_end - blank - 2));
  unsigned long h = 0, w = 0;
  int used = 0;
  // The %n count is not part of sscanf's result, hence 2; it must equal the line's length, so text
  // after the width is refused. "-Y 1024 +X 2048" reads h = 1024, w = 2048 and uses all 15
  // characters.
  if (std::sscanf(line.c_str(), "-Y %lu +X %lu%n", &h, &w, &used) != 2 || std::size_t(used) != line.size() ||
      h > 0xffffffffu || w > 0xffffffffu)
    return Err{"unsupported resolution line: " + line};
  return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

}  // namespace

Status<> check_environment_file(std::string_view file_name, std::uint64_t byte_len) {
  const auto slash = file_name.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot starts no extension: ".hdr" is refused, while "maps/sky.HDR" passes once
  // lowered.
  std::string ext = dot == std::string_view::npos || dot == 0 || name == ".." ? "" : std::string(name.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != "hdr") return Err{std::string("Unsupported environment format; use a Radiance .hdr file")};
  if (byte_len > kEnvironmentByteLimit)
    return Err{std::string("Environment is too large; Radiance payloads are limited to 64 MiB")};
  return ok_unit;
}

Result<std::pair<std::uint32_t, std::uint32_t>> probe_radiance_environment(std::span<const std::uint8_t> bytes,
                                                                           std::string_view file_name) {
  if (auto checked = check_environment_file(file_name, bytes.size()); !checked.ok()) return Err{checked.error()};
  auto size = radiance_header_size(bytes);
  if (!size.ok()) return Err{"Couldn't read Radiance environment dimensions: " + size.error()};
  const auto [w, h] = *size;
  if (w == 0 || h == 0) return Err{std::string("Environment dimensions must be non-zero")};
  if (w > kEnvironmentMaxWidth || h > kEnvironmentMaxHeight)
    return Err{std::string("Environment exceeds the 4096x2048 limit")};
  // Equal sides pass; only a picture taller than wide is refused.
  if (h > w) return Err{std::string("Environment must use a landscape equirectangular orientation")};
  return *size;
}

Result<AssetMeta> register_environment_asset(AssetStore& store, Bytes bytes, std::string file_name) {
  auto size = probe_radiance_environment(bytes, file_name);
  if (!size.ok()) return Err{size.error()};
  // The hash is taken before the move empties the bytes.
  const std::string id = content_asset_id(bytes);
  return register_asset_bytes(store, id, std::move(bytes), std::move(file_name), "image/vnd.radiance", size->first,
                              size->second, false, std::nullopt);
}

}  // namespace qv
