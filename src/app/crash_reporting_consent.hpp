// Whether the user accepted the legal terms: the consent record `legal_consent.json` in the
// application data folder, read strictly and never written here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::json {
struct RecordDesc;
}

namespace qv {

struct LegalConsentRecord {
  std::string accepted_version;
  std::optional<std::string> accepted_at;
};
const json::RecordDesc& record_desc(const LegalConsentRecord*);

inline constexpr std::string_view kAppIdentifier = "software.trovanel.quorvane";

// The record's text gives consent: it reads as the record and its version, trimmed, is not
// empty. Any problem answers false.
bool consent_in(std::string_view text);

// Reads `legal_consent.json` of the application data folder. Never fails: a missing home
// folder, file or record, a file that is not UTF-8, and any parse error answer false.
bool consent_given();

}  // namespace qv
