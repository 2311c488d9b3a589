// The check the page asks for before it loads a creative document a client handed it.
#pragma once

#include "commands/command.hpp"
#include "json/value.hpp"

namespace qv::mcp {

// Null when the document may be loaded, else the first rule it breaks.
Status<> validate_creative_document(const json::Value& document);

CommandResult validate_mcp_creative_document(const CommandCall& call);

}  // namespace qv::mcp
