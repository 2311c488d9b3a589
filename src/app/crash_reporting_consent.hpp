// Whether the user accepted the legal terms: the consent record `legal_consent.json` in the
// application data folder, read strictly and never written here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/legal_consent.hpp"

namespace qv {

// The record's text gives consent: it reads as the record and its version, trimmed, is not
// empty. Any problem answers false.
bool consent_in(std::string_view text);

// Reads `legal_consent.json` of the application data folder. Never fails: a missing home
// folder, file or record, a file that is not UTF-8, and any parse error answer false.
bool consent_given();

}  // namespace qv
