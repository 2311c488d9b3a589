/*
 * Turns untrusted request text into checked values without touching WebKit. Paths are
 * percent-decoded once after their leading slash is removed, and header values are trimmed and
 * compared in lower case. Malformed input yields nothing or an unsupported kind; only a
 * well-formed range that the file cannot satisfy is an error.
 */
#include "shell/scheme_wire.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "shell/protocol.hpp"
#include "utils/percent_encoding.hpp"

namespace qv::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x", "-1" and values beyond 64 bits give nothing rather than
  // a partial number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> command_from_ipc_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto name = percent_decode(path.substr(1));
  if (!name || name->empty()) return std::nullopt;
  return name;
}

BodyKind body_kind(std::string_view content_type) {
  auto type = lower(trim(content_type.substr(0, content_type.find(';'))));
  if (type == "application/json") return BodyKind::Json;
  if (type == "application/octet-stream") return BodyKind::Raw;
  return BodyKind::Unsupported;
}

std::optional<std::string> asset_file_from_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto file = percent_decode(path.substr(1));
  // A NUL would end the path early in C file calls, so such a name is refused.
  if (!file || file->empty() || file->find('\0') != std::string::npos) return std::nullopt;
  // Both "/%2Ftmp%2Fa" and "/tmp/a" come out as "/tmp/a": the second lost its only slash above.
  if (file->front() != '/') file->insert(file->begin(), '/');
  return file;
}

Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  std::optional<ByteRange> whole;
  if (header.empty() || lower(header.substr(0, 6)) != "bytes=") return whole;
  auto ranges = trim(header.substr(6));
  if (ranges.find(',') != std::string_view::npos) return whole;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first = trim(ranges.substr(0, dash)), last = trim(ranges.substr(dash + 1));
  ByteRange range;
  if (first.empty()) {
    // "-N": the last N bytes.
    auto suffix = decimal(last);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return Err{"range not satisfiable"};
    // With size 1000, "-200" gives 800 to 999, and "-5000" starts at 0 instead of wrapping below
    // zero.
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return std::optional(range);
  }
  auto from = decimal(first);
  if (!from) return whole;
  // "N-": from N to the end.
  auto to = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : decimal(last);
  // A reversed range such as "9-3" counts as malformed and sends the whole file; it is not an
  // error.
  if (!to || *to < *from) return whole;
  if (*from >= size) return Err{"range not satisfiable"};
  range.first = *from;
  // The open end UINT64_MAX is clamped here too: for size 1000, "900-" and "900-2000" both end at
  // 999. An empty file has already failed the check above, so size - 1 cannot wrap.
  range.last = std::min(*to, size - 1);
  return std::optional(range);
}

}  // namespace qv::shell
