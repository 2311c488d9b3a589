// The preset library: the built-in catalogues and the user presets of the key-value store, and
// the commands that list, save, edit and delete presets and write a preset's demo photograph.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "document/preset_library.hpp"

namespace qv::commands {

using PresetList = std::vector<document::EffectPreset>;

// The built-in presets (both catalogues, `builtin` set) followed by the user presets. A
// catalogue that does not parse empties the built-in part with a warning, never an error.
Result<PresetList> load_preset_library(AppHandle& app);
Result<PresetList> load_user_presets(AppHandle& app);

// Loads the user list, lets `change` edit it and saves it when `change` answers true, all under
// the stores' one lock, so concurrent commands never lose each other's change. When the save
// fails the store keeps the list it had.
Status<> change_user_presets(AppHandle& app, const std::function<Result<bool>(PresetList&)>& change);

struct DemoPicture {
  std::string file_name;
  std::span<const std::uint8_t> bytes;
};
// "Unknown preset photograph" for a `demoImage` that is not one of the built-in pictures.
Result<DemoPicture> demo_image_for_preset(const document::EffectPreset& preset);

// Milliseconds since the Unix epoch, now.
std::int64_t unix_millis_now();
// The compact list form of the command results.
std::string serialize_preset_list(const PresetList& presets);

CommandResult get_presets(const CommandCall& call);
CommandResult save_preset(const CommandCall& call);
CommandResult update_preset(const CommandCall& call);
CommandResult delete_preset(const CommandCall& call);
CommandResult get_preset_demo_path(const CommandCall& call);

}  // namespace qv::commands
