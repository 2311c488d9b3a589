// The legal consent record: the version of the terms the user accepted and when, kept as
// `legal_consent.json` in the application data folder (which also serves as the configuration
// folder). Start-up reads it before crash reporting may start, so it is always written whole.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::json {
struct RecordDesc;
}

namespace qv {

struct LegalConsentRecord {
  std::string accepted_version;
  std::optional<std::string> accepted_at;
};
const json::RecordDesc& record_desc(const LegalConsentRecord*);

// UTC as RFC 3339 with a "+00:00" offset; a fraction only when there are nanoseconds (3, 6 or 9
// digits, the fewest that are exact).
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// Writes the record for `version` (trimmed of Unicode white space) accepted at `at` into
// `folder`, creating the folder. Fails with the command's error texts.
Status<> write_legal_consent(const std::string& folder, std::string_view version,
                             std::chrono::system_clock::time_point at);

namespace commands {
CommandResult set_legal_consent(const CommandCall& call);
}

}  // namespace qv
