// The page's AI-credit commands: the allow-listed request proxy, the source upload and the
// import of generated images and videos.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

CommandResult ai_credit_request(const CommandCall& call);
CommandResult ai_credit_upload_source(const CommandCall& call);
CommandResult ai_credit_import_asset(const CommandCall& call);
CommandResult ai_credit_import_video(const CommandCall& call);

}  // namespace qv::commands
