/*
 * Checks and stores the user's consent to a version of the legal terms. The command reads the
 * version from the page, finds the application data folder and hands both to write_legal_consent
 * with the current time. That function trims the version, builds the JSON text by hand and
 * replaces the file atomically. The trimming and time formatting helpers work on their arguments
 * alone and share no state.
 */
#include "commands/legal_consent.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "json/record.hpp"
#include "json/record_desc.hpp"
#include "json/text.hpp"
#include "utils/atomic_file.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {

namespace {

// The length of a white-space code point starting at `at`, else 0.
std::size_t space_at(std::string_view s, std::size_t at) {
  // `at` must be below the size of `s`; both callers see to it by testing for an empty text first.
  const auto c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  const auto rest = s.substr(at);
  for (std::string_view seq : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                               "\xe2\x81\x9f", "\xe3\x80\x80"})
    if (rest.starts_with(seq)) return seq.size();
  // U+2000 to U+200A.
  if (rest.size() >= 3 && rest[0] == '\xe2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8a)
    return 3;
  // Also the answer for a sequence cut short by the end of the text, since neither test above can
  // then match.
  return 0;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim_unicode(std::string_view s) {
  for (std::size_t n; !s.empty() && (n = space_at(s, 0)) > 0;) s.remove_prefix(n);
  // From the end: try each code point start of the last four bytes.
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    // Three bytes is the longest sequence space_at knows. The match must be exactly `len` long, or
    // white space further in would be cut together with the text after it. For a text ending in C2
    // A0, length 1 sees only A0 and fails, then length 2 matches and both bytes go.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
      if (space_at(s, s.size() - len) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
  }
  return s;
}

}  // namespace

const json::RecordDesc& record_desc(const LegalConsentRecord*) {
  using R = LegalConsentRecord;
  static const json::RecordDesc d = json::record<R>(
      "LegalConsentRecord",
      {json::field<&R::accepted_version>("accepted_version"), json::field<&R::accepted_at>("accepted_at")});
  return d;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the fraction is never negative: half a second before 1970
  // gives second -1 and 500000000 nanoseconds.
  const auto secs = floor<seconds>(at);
  const auto nanos = duration_cast<nanoseconds>(at - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  // The reentrant form fills the local `tm`, so commands on different threads do not share a
  // buffer.
  gmtime_r(&tt, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (nanos != 0) {
    char frac[16];
    // The coarsest exact unit wins: 120000000 ns prints as ".120", 1500000 ns as ".001500" and 1
    // ns as ".000000001".
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  return out + "+00:00";
}

Status<> write_legal_consent(const std::string& folder, std::string_view version,
                             std::chrono::system_clock::time_point at) {
  const std::string_view trimmed = trim_unicode(version);
  if (trimmed.empty()) return Err{"legal consent version must not be empty"};
  std::error_code ec;
  // A folder that already exists is no error, and the `ec` form reports failures without throwing.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err{"could not create app config dir: " + ec.message()};
  // The pretty form, member by member, so the layout is exactly the record's.
  const std::string text = "{\n  \"accepted_version\": " + json::write_compact(json::Value(std::string(trimmed))) +
                           ",\n  \"accepted_at\": " + json::write_compact(json::Value(rfc3339_utc(at))) + "\n}";
  // Start-up reads this file before crash reporting may start: a torn write must never show.
  if (auto written = write_file_atomically(folder + "/legal_consent.json", text); !written.ok())
    return Err{"could not write consent flag: " + written.error()};
  return Unit{};
}

namespace commands {

CommandResult set_legal_consent(const CommandCall& call) {
  QV_TRY(version, arg<std::string>(call, "version"));
  // Repeats the check of write_legal_consent so that an empty version is reported ahead of any
  // trouble finding the folder.
  if (trim_unicode(*version).empty()) return Err{"legal consent version must not be empty"};
  auto folder = app_data_dir(kAppIdentifier);
  if (!folder.ok()) return Err{"could not resolve app config dir: " + folder.error()};
  auto written = write_legal_consent(*folder, *version, std::chrono::system_clock::now());
  if (!written.ok()) return Err{written.error()};
  return Reply();
}

}  // namespace commands
}  // namespace qv
