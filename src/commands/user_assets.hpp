// The user's own asset library: files added once and placed into any project later, each in a
// folder of its own under "user-assets" of the application data folder with its record
// "entry.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "state/asset_store.hpp"

namespace qv::commands {

struct UserAsset {
  std::string id;
  std::string title;
  std::string kind;  // "image", "svg", "video" or "model"
  std::string filename;
  std::uint64_t createdAt = 0;
  std::optional<std::string> thumbnailUrl;  // written as null when absent
  std::vector<AssetMeta> assets;            // a model and its images; empty for the other kinds
};
const json::RecordDesc& record_desc(const UserAsset*);

// The kind an added file's name gives, by its extension; nothing for the others.
std::optional<std::string> user_asset_kind(std::string_view file_name);

// "data:image/png;base64,…" of the asset's picture fitted into 192 × 192, never enlarged;
// nothing when it has no raster decode.
Result<std::optional<std::string>> user_asset_thumbnail(AssetStore& store, const std::string& id);

CommandResult list_user_assets(const CommandCall& call);
CommandResult add_user_asset(const CommandCall& call);
CommandResult prepare_user_asset(const CommandCall& call);
CommandResult remove_user_asset(const CommandCall& call);

}  // namespace qv::commands
