/*
 * Joins the built-in catalogues and the stored user presets into one library and carries out the
 * commands on it. Edits go through change_user_presets, which loads, edits and saves within one
 * with_store call, so each edit starts from the list as it then stands. Saving, updating and
 * deleting touch the user list alone, while listing and the demo picture use the joined library.
 * Cached previews are dropped only after the store has been saved, so a failed save leaves them in
 * place.
 */
#include "commands/presets.hpp"

#include <chrono>
#include <optional>

#include "commands/preset_content.hpp"
#include "commands/preview_cache.hpp"
#include "host/app_handle.hpp"
#include "logging/logging.hpp"
#include "state/key_value_stores.hpp"
#include "state/registry.hpp"
#include "utils/atomic_file.hpp"
#include "utils/random.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

using document::EffectPreset;

namespace {

constexpr std::string_view kPresetsLog = "quorvane::presets";
constexpr std::string_view kStoreFailure = "Failed to get store: ";

// The store's own failure to open, in this library's words.
std::string open_failure(std::string error) {
  // The store's own prefix is cut first so that two do not pile up: "Failed to get store: no
  // space" becomes "Failed to open preset store: no space".
  if (error.starts_with(kStoreFailure)) error.erase(0, kStoreFailure.size());
  return "Failed to open preset store: " + error;
}

Result<PresetList> builtin_presets() {
  PresetList all;
  for (int i = 0; i < 2; ++i) {
    auto file = document::parse_builtin_presets_file(builtin_catalogue(i));
    if (!file.ok()) {
      log::warn(kPresetsLog, "failed to parse bundled preset catalogs \xe2\x80\x94 gallery will be empty",
                {{"error", file.error().display()}});
      // One unreadable catalogue discards both, including presets already taken from the first.
      // The answer is still a success, so load_preset_library goes on to the user presets.
      return PresetList{};
    }
    for (auto& p : file->presets) {
      p.builtin = true;
      // The catalogues are parsed anew on each load, so an id made here holds for that load only.
      if (p.id.empty()) p.id = "builtin-" + uuid_v4();
      all.push_back(std::move(p));
    }
  }
  return all;
}

Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view key) {
  return arg<std::optional<std::string>>(call, key);
}

}  // namespace

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string serialize_preset_list(const PresetList& presets) {
  std::string out = "[";
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // The comma goes before each preset but the first, so an empty list gives "[]".
    if (i) out += ',';
    out += document::serialize_effect_preset(presets[i]);
  }
  return out + "]";
}

Result<PresetList> load_user_presets(AppHandle& app) {
  // Set by the callback, which runs only once the store is open. An error with this still false is
  // therefore a failure to open and is reworded; an error from reading the list passes through
  // unchanged.
  bool opened = false;
  auto list = app.state().get<KeyValueStores>().with_store(
      document::user_presets_store, [&](Store& store) -> Result<PresetList> {
        opened = true;
        return document::user_presets_from_value(store.get(document::user_presets_key));
      });
  if (!list.ok() && !opened) return Err{open_failure(list.error())};
  return list;
}

Status<> change_user_presets(AppHandle& app, const std::function<Result<bool>(PresetList&)>& change) {
  bool opened = false;
  auto done = app.state().get<KeyValueStores>().with_store(document::user_presets_store, [&](Store& store) -> Status<> {
    opened = true;
    const json::Value* stored = store.get(document::user_presets_key);
    // A copy is needed because `stored` points into the store, whose value is replaced below. It
    // stays empty when the key was absent, which tells the rollback to erase the key instead of
    // setting it.
    std::optional<json::Value> before = stored ? std::optional<json::Value>(*stored) : std::nullopt;
    QV_TRY(list, document::user_presets_from_value(stored));
    // `change` works on a list of its own, so an error from it, or an answer of false, leaves the
    // store untouched and unsaved.
    QV_TRY(write, change(*list));
    if (!*write) return ok_unit;
    store.set(std::string(document::user_presets_key), document::user_presets_to_value(*list));
    if (auto saved = store.save(); !saved.ok()) {
      // The store in memory goes back to what its file still holds.
      if (before)
        store.set(std::string(document::user_presets_key), std::move(*before));
      else
        store.erase(document::user_presets_key);
      return Err{"Failed to save preset store: " + saved.error()};
    }
    return ok_unit;
  });
  if (!done.ok() && !opened) return Err{open_failure(done.error())};
  return done;
}

Result<PresetList> load_preset_library(AppHandle& app) {
  QV_TRY(builtin, builtin_presets());
  QV_TRY(user, load_user_presets(app));
  // User presets come last, so a lookup that stops at the first match finds the built-in preset
  // when a user preset has the same id.
  for (auto& p : *user) builtin->push_back(std::move(p));
  return std::move(*builtin);
}

Result<DemoPicture> demo_image_for_preset(const EffectPreset& preset) {
  // "facade" becomes "facade.jpg"; a preset that names no picture gets the base picture.
  std::string name = preset.demo_image ? *preset.demo_image + ".jpg" : "preview-base.png";
  // A name with a dot or a slash of its own names no built-in photograph.
  if (preset.demo_image && preset.demo_image->find_first_of("./") != std::string::npos)
    return Err{std::string("Unknown preset photograph")};
  auto bytes = builtin_picture(name);
  if (!bytes) return Err{std::string("Unknown preset photograph")};
  // The bytes are not copied: the span points into the content built into the executable and does
  // not depend on the preset.
  return DemoPicture{std::move(name), *bytes};
}

CommandResult get_presets(const CommandCall& call) {
  QV_TRY(all, load_preset_library(call.app));
  return Reply(JsonText{serialize_preset_list(*all)});
}

CommandResult save_preset(const CommandCall& call) {
  QV_TRY(preset, arg<EffectPreset>(call, "preset"));
  // Whatever the page sent, a saved preset counts as the user's own. An empty id and a creation
  // time of 0 mean a new preset and are filled in here; other values are kept.
  preset->builtin = false;
  if (preset->id.empty()) preset->id = uuid_v4();
  if (preset->created_at == 0) preset->created_at = unix_millis_now();
  bool replaced = false;
  auto saved = change_user_presets(call.app, [&](PresetList& list) -> Result<bool> {
    // Erasing before appending lets one command both add and replace. A replaced preset moves to
    // the end of the list.
    replaced = std::erase_if(list, [&](const EffectPreset& p) { return p.id == preset->id; }) > 0;
    list.push_back(*preset);
    return true;
  });
  if (!saved.ok()) return Err{saved.error()};
  // A preset saved over another of its id shows new content: the old previews no longer fit.
  if (replaced) remove_cached_previews(preset->id);
  log::info(kPresetsLog, "saved user preset", {{"id", preset->id}, {"name", preset->name}});
  return Reply(JsonText{document::serialize_effect_preset(*preset)});
}

CommandResult update_preset(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(name, optional_text(call, "name"));
  QV_TRY(description, optional_text(call, "description"));
  QV_TRY(category, optional_text(call, "category"));
  QV_TRY(tags, (arg<std::optional<std::vector<std::string>>>(call, "tags")));
  EffectPreset updated;
  auto saved = change_user_presets(call.app, [&](PresetList& list) -> Result<bool> {
    auto it = std::find_if(list.begin(), list.end(), [&](const EffectPreset& p) { return p.id == *id; });
    if (it == list.end()) return Err{"Preset " + *id + " not found in user store"};
    // The first star opens the Result, the second the optional inside it. An empty optional leaves
    // the field as it was, while an empty string that was sent overwrites it.
    if (*name) it->name = **name;
    if (*description) it->description = **description;
    if (*category) it->category = **category;
    if (*tags) it->tags = **tags;
    // Copied out here because the list lives only as long as the call to change_user_presets.
    updated = *it;
    return true;
  });
  // The cached previews stay, since render_preset reads only items, animation and demo_image, none
  // of which this command changes.
  if (!saved.ok()) return Err{saved.error()};
  return Reply(JsonText{document::serialize_effect_preset(updated)});
}

CommandResult delete_preset(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  bool removed = false;
  auto saved = change_user_presets(call.app, [&](PresetList& list) -> Result<bool> {
    removed = std::erase_if(list, [&](const EffectPreset& p) { return p.id == *id; }) > 0;
    // False when nothing matched, which skips the save. Deleting an unknown id, or a built-in one,
    // thus succeeds without effect.
    return removed;
  });
  if (!saved.ok()) return Err{saved.error()};
  if (removed) {
    remove_cached_previews(*id);
    log::info(kPresetsLog, "deleted user preset", {{"id", *id}});
  }
  return Reply();
}

CommandResult get_preset_demo_path(const CommandCall& call) {
  QV_TRY(preset_id, arg<std::string>(call, "presetId"));
  QV_TRY(all, load_preset_library(call.app));
  auto it = std::find_if(all->begin(), all->end(), [&](const EffectPreset& p) { return p.id == *preset_id; });
  if (it == all->end()) return Err{std::string("Unknown preset")};
  QV_TRY(picture, demo_image_for_preset(*it));
  QV_TRY(cache, app_cache_dir(kAppIdentifier));
  // The file is named after the picture, not the preset, so presets with the same photograph share
  // one file. It is written again on each call.
  const std::string path = *cache + "/preset-demos/" + picture->file_name;
  // A reader of the path sees the whole old picture or the whole new one.
  const std::string_view bytes(reinterpret_cast<const char*>(picture->bytes.data()), picture->bytes.size());
  if (auto written = write_file_atomically(path, bytes); !written.ok()) return Err{written.error()};
  return Reply(json::Value(path));
}

}  // namespace qv::commands
