/*
 * Provides the building blocks for support attachments: budget accounting, entry naming, bounded
 * file reading, type detection and zipping. An entry passes through add_support_entry, which
 * checks its type for tickets, charges the budget and only then stores it. Reads take the budget's
 * limit as a parameter, so an oversized file is refused without being loaded whole. Finished
 * entries go to build_support_zip, which returns the archive as bytes.
 */
#include "commands/support_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/owned_fd.hpp"
#include "utils/try.hpp"
#include "utils/utf8.hpp"
#include "utils/zip_archive.hpp"

namespace qv::commands {

namespace {

// The text after the last "." when that dot is not the name's first character.
std::optional<std::string_view> support_name_extension(std::string_view name) {
  // "a.tar.png" gives "png", ".png" gives nothing, and "photo." gives an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The length is tested first so that the comparison stays inside short files.
bool support_bytes_begin(const Bytes& bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

// A refused charge leaves the budget unchanged. The size is compared with what remains, not added
// to the total first, so a huge value cannot wrap the sum. The file count limits tickets only.
Status<> charge_support_budget(SupportBudget& budget, std::uint64_t size) {
  if (budget.ticket && budget.files >= kSupportTicketFileLimit) return Err{std::string(kSupportTicketFileLimitText)};
  if (size > budget.remaining()) return Err{std::string(budget.size_text())};
  budget.total += size;
  budget.files += 1;
  return ok_unit;
}

Status<> add_support_entry(std::vector<SupportEntry>& entries, SupportBudget& budget, std::string name, Bytes bytes) {
  // The log and the project document are exempt, as they are not media; other ticket entries must
  // have a recognised extension with matching content.
  if (budget.ticket && name != kSupportLogEntry && name != kSupportProjectEntry && !sniff_attachment_type(name, bytes))
    return Err{"Project media " + name +
               " is not a supported attachment. Supported types are PNG, JPEG, WebP, GIF and WAV. Deselect Project "
               "media to send this report without it."};
  QV_TRY(charged, charge_support_budget(budget, bytes.size()));
  entries.push_back({std::move(name), std::move(bytes)});
  return ok_unit;
}

// Bundles use a real folder, while tickets flatten it into a prefix and shorten the stem to keep
// the extension. If the limit were 20, "holiday-clip.webp" in "media" would have 14 characters of
// room, 9 of them for the stem, giving "media-holiday-c.webp".
std::string support_entry_name(bool ticket, std::string_view folder, std::string_view name) {
  if (!ticket) return std::string(folder) + "/" + std::string(name);
  const std::string prefix = std::string(folder) + "-";
  const std::size_t room = prefix.size() > kSupportNameLimit ? 0 : kSupportNameLimit - prefix.size();
  if (name.size() <= room) return prefix + std::string(name);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::size_t keep = room > extension.size() ? room - extension.size() : 0;
  return prefix + std::string(stem.substr(0, std::min(keep, stem.size()))) + std::string(extension);
}

// Reads from offset zero with pread, so the descriptor's own position neither matters nor moves.
// The descriptor stays open for the caller.
Result<Bytes> read_support_file(int fd, std::uint64_t max) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{std::string(std::strerror(errno))};
  if (!S_ISREG(st.st_mode)) return Err{"An attachment is not a regular file"};
  Bytes bytes;
  // Never more than the budget allows plus the one byte that tells an overrun.
  const std::uint64_t want = max + 1;
  // One byte beyond the reported size lets the end of the file show without growing the buffer.
  // With a limit of 100, a 40-byte file gets 41 bytes, while a 150-byte file gets 101 and is
  // refused once they are full.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(st.st_size) + 1)));
  std::uint64_t got = 0;
  for (;;) {
    // A full buffer means the file is longer than fstat reported, so it grows in steps up to the
    // limit plus one.
    if (got == bytes.size()) {
      if (got >= want) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, got + 65536)));
    }
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{std::string(std::strerror(errno))};
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got > max) return Err{std::string(kSupportRemainingLimitText)};
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular-file check then
// turns the pipe away.
Result<Bytes> read_support_file(const std::string& path, std::uint64_t max) {
  // A link in the editor's own folder is not followed: it could point anywhere.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Err{"Cannot read " + path + ": " + std::strerror(errno)};
  return read_support_file(fd.get(), max);
}

// Extension and leading bytes must agree, so a JPEG named "a.png" has no type. The extension's
// case is ignored.
std::optional<std::string> sniff_attachment_type(std::string_view name, const Bytes& bytes) {
  const auto extension = support_name_extension(name);
  if (!extension) return std::nullopt;
  std::string why;
  if (!valid_utf8(*extension, why)) return std::nullopt;
  std::string ext(*extension);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png" && support_bytes_begin(bytes, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if ((ext == "jpg" || ext == "jpeg") && support_bytes_begin(bytes, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (ext == "gif" && (support_bytes_begin(bytes, 0, "GIF87a") || support_bytes_begin(bytes, 0, "GIF89a")))
    return "image/gif";
  // RIFF files carry a length in bytes 4 to 7, so the format's name is looked for at offset 8.
  if (ext == "webp" && support_bytes_begin(bytes, 0, "RIFF") && support_bytes_begin(bytes, 8, "WEBP"))
    return "image/webp";
  if (ext == "wav" && support_bytes_begin(bytes, 0, "RIFF") && support_bytes_begin(bytes, 8, "WAVE"))
    return "audio/wav";
  return std::nullopt;
}

// The limit counts code points, not bytes, and each one yields a single character: "é b.png"
// becomes "__b.png".
std::string sanitize_file_component(std::string_view text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0, count = 0; i < text.size() && count < n; ++count) {
    const auto [c, len] = utf8_code_point(text, i);
    i += len;
    const bool keep = c < 128 && (std::isalnum(static_cast<int>(c)) || c == '-' || c == '.');
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

// The archive is written to an anonymous memory file, which gives the writer a descriptor without
// touching the disk.
Result<Bytes> build_support_zip(const std::vector<SupportEntry>& entries) {
  OwnedFd fd(::memfd_create("support-zip", MFD_CLOEXEC));
  if (fd.get() < 0) return Err{std::string(std::strerror(errno))};
  QV_TRY(writer, ZipWriter::create(fd.get()));
  for (const auto& e : entries) {
    QV_TRY(added, writer->add(e.name, e.bytes, true));
  }
  if (auto done = writer->finish(); !done.ok()) return Err{done.error().reason};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{std::string(std::strerror(errno))};
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Reading nothing before the expected size is reached is an error, since the archive would be
    // cut short.
    if (n <= 0) return Err{std::string(n < 0 ? std::strerror(errno) : "short read of the archive")};
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace qv::commands
