// The files a support bundle or ticket gathers: the budget they are booked against, the names
// they are stored under, the bounded reader, the type test for ticket attachments and the zip
// writer. Both support commands pass every collected file through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::commands {

inline constexpr std::uint64_t kSupportBundleByteLimit = 104857600;
inline constexpr std::uint64_t kSupportTicketByteLimit = 20971520;
inline constexpr std::uint64_t kSupportTicketFileLimit = 10;
inline constexpr std::size_t kSupportNameLimit = 120;

inline constexpr std::string_view kSupportTicketFileLimitText =
    "Selected attachments exceed the 10-file limit. Deselect project media and try again.";
inline constexpr std::string_view kSupportTicketSizeText =
    "Selected attachments exceed the 20 MiB upload limit. Deselect project media and try again.";
inline constexpr std::string_view kSupportBundleSizeText =
    "Selected attachments exceed 100 MiB. Deselect project media and arrange a separate transfer with support.";
inline constexpr std::string_view kSupportRemainingLimitText =
    "A selected attachment exceeds the remaining attachment size limit.";
inline constexpr std::string_view kSupportLogEntry = "latest-log.txt";
inline constexpr std::string_view kSupportProjectEntry = "project-state.txt";

struct SupportEntry {
  std::string name;  // a path inside the zip (bundle), a flat attachment name (ticket)
  Bytes bytes;
};

struct SupportBudget {
  std::uint64_t total = 0;
  std::uint64_t files = 0;
  bool ticket = false;

  std::uint64_t limit() const { return ticket ? kSupportTicketByteLimit : kSupportBundleByteLimit; }
  std::uint64_t remaining() const { return total >= limit() ? 0 : limit() - total; }
  // The mode's text for a collection past its byte limit.
  std::string_view size_text() const { return ticket ? kSupportTicketSizeText : kSupportBundleSizeText; }
};

// Books one file of `size` bytes; a refusal leaves the budget as it was.
Status<> charge_support_budget(SupportBudget& budget, std::uint64_t size);
// Type test (tickets), charge, append.
Status<> add_support_entry(std::vector<SupportEntry>& entries, SupportBudget& budget, std::string name, Bytes bytes);
// "media/0-clip.mov" in a bundle; "media-0-clip.mov" in a ticket, cut to 120 bytes keeping
// the extension. `name` is already sanitised.
std::string support_entry_name(bool ticket, std::string_view folder, std::string_view name);
// The whole regular file open at `fd`, refused past `max` bytes without reading it all.
Result<Bytes> read_support_file(int fd, std::uint64_t max);
// Opens the editor's own file at `path` (its last name never a link) and reads it as above.
Result<Bytes> read_support_file(const std::string& path, std::uint64_t max);
// "image/png", "image/jpeg", "image/gif", "image/webp" or "audio/wav" when the extension and
// the leading bytes agree; nothing otherwise.
std::optional<std::string> sniff_attachment_type(std::string_view name, const Bytes& bytes);
// The first n characters, with everything but ASCII letters, digits, "-" and "." as "_".
std::string sanitize_file_component(std::string_view text, std::size_t n);
// A zip of the entries in their order, deflated, each dated 1980-01-01 00:00.
Result<Bytes> build_support_zip(const std::vector<SupportEntry>& entries);

}  // namespace qv::commands
