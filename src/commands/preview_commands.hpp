// The preview catalogue and the commands that render animated previews of presets and of
// catalogue entries. At most two previews render at once; a request for a preview that is
// already rendering waits for that render and answers its result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/preview_render.hpp"
#include "document/spec_animation.hpp"

namespace qv::commands {

inline constexpr int kMaxPreviewRenders = 2;

// The built-in catalogue, parsed anew each time.
Result<std::vector<document::PreviewSpec>> parse_preview_catalog();
const document::PreviewSpec* find_preview_spec(const std::vector<document::PreviewSpec>& specs, std::string_view key);

// How a preset's preview is rendered: a still at 1024 pixels, or an animation at 768 pixels with
// 24 frames a second of its duration (2 to 240); a thumbnail is one frame at 256 pixels. An
// animation that cannot be read makes a still.
struct PresetPreviewPlan {
  PreviewRenderOptions options;
  document::PreviewAnimation animation;
};
PresetPreviewPlan preset_preview_plan(const std::optional<json::Value>& animation, bool thumbnail);

// "data:image/webp;base64," and the standard padded base64 of the bytes.
std::string webp_data_url(const Bytes& bytes);

// The preset's preview as a data URL: from the cache unless `force`, else rendered (and cached
// when the id can name a file).
Result<std::string> render_preset_preview(AppHandle& app, const std::string& preset_id, bool force, bool thumbnail);

// How many previews are rendering now, and how many renders have started since the process
// began (requests that joined a running render are not counted).
int preview_renders_running();
std::uint64_t preview_renders_started();

CommandResult get_preview_catalog(const CommandCall& call);
CommandResult generate_preset_preview(const CommandCall& call);
CommandResult generate_catalog_preview(const CommandCall& call);

}  // namespace qv::commands
