/*
 * Answers whether the consent record on disk accepts the terms. The file is read whole within a
 * size limit, then its text must be valid UTF-8, parse as the record and carry a version that is
 * not blank. Each failure along the way answers false, so doubt means no consent.
 */
#include "app/crash_reporting_consent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json/from_value.hpp"
#include "json/record.hpp"
#include "json/record_desc.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {

namespace {

// A consent record is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::string> read_small_file(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO; the regular-file check below
  // then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxRecordBytes) {
    // One byte more than the limit, so a file that grew after fstat is noticed: 65536 bytes are
    // accepted, while filling all 65537 gives no text.
    std::string buffer(kMaxRecordBytes + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      used += static_cast<std::size_t>(n);
      if (n == 0 || used == buffer.size()) {
        if (used <= kMaxRecordBytes) text = buffer.substr(0, used);
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

bool consent_in(std::string_view text) {
  if (to_valid_utf8(text) != text) return false;
  if (trim(text).empty()) return false;
  auto record = json::from_text<LegalConsentRecord>(text);
  return record.ok() && !trim(record->accepted_version).empty();
}

bool consent_given() {
  auto folder = app_data_dir(kAppIdentifier);
  if (!folder.ok()) return false;
  auto text = read_small_file(*folder + "/legal_consent.json");
  return text && consent_in(*text);
}

}  // namespace qv
