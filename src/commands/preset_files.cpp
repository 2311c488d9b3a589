/*
 * Moves user presets between the key-value store and files the page names. Export filters the
 * stored list by id, serializes it and commits it through a temporary file. Import reads a whole
 * file, makes its presets the user's own and appends them through change_user_presets, so a file
 * that does not parse changes nothing in the store.
 */
#include "commands/preset_files.hpp"

#include <algorithm>
#include <set>

#include "commands/page_path.hpp"
#include "commands/presets.hpp"
#include "logging/logging.hpp"
#include "utils/export_file.hpp"
#include "utils/random.hpp"

namespace qv::commands {

using document::EffectPreset;

CommandResult export_presets_to_file(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(ids, arg<std::vector<std::string>>(call, "ids"));
  QV_TRY(user, load_user_presets(call.app));
  // An empty id list selects every user preset. Ids that match none are passed over, so the count
  // answered can be smaller than the number of ids sent.
  const std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
  PresetList chosen;
  for (const auto& p : *user)
    if (wanted.empty() || wanted.contains(p.id)) chosen.push_back(p);
  const std::string text = document::serialize_exported_effect_presets(chosen);

  // The file is replaced in one rename, so a failed export leaves the old file whole.
  const std::string failed = "Failed to write " + *path + ": ";
  QV_TRY(target, page_write_target(call, *path, failed));
  auto temp = ExportTempFile::create(*target, ".tmp");
  if (!temp.ok()) return Err{failed + temp.error()};
  if (auto s = temp->write_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); !s.ok())
    return Err{failed + s.error()};
  if (auto s = temp->commit("preset"); !s.ok()) return Err{failed + s.error()};
  log::info("quorvane::presets", "exported presets", {{"count", std::to_string(chosen.size())}, {"path", *path}});
  return Reply(json::Value(static_cast<std::uint64_t>(chosen.size())));
}

CommandResult import_presets_from_file(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  const std::string failed = "Failed to read " + *path + ": ";
  // The file is opened from the same "path" argument read above. The reader then gets the opened
  // file's descriptor path, while the page's path goes along beside it.
  QV_TRY(file, page_file_arg(call, FileKind::Any, failed));
  QV_TRY(presets, document::read_preset_file(file->descriptor_path(), *path));
  const std::int64_t now = unix_millis_now();
  for (auto& p : *presets) {
    // Fresh ids let the same file be imported twice: the second import adds copies instead of
    // clashing with the first. A creation time of 0 counts as unset and becomes the time of the
    // import; other times are kept.
    p.id = uuid_v4();
    p.builtin = false;
    if (p.created_at == 0) p.created_at = now;
  }
  auto saved = change_user_presets(call.app, [&](PresetList& list) -> Result<bool> {
    // The presets are copied, not moved, because the reply below still serializes them with their
    // new ids.
    list.insert(list.end(), presets->begin(), presets->end());
    return true;
  });
  if (!saved.ok()) return Err{saved.error()};
  log::info("quorvane::presets", "imported presets", {{"count", std::to_string(presets->size())}, {"path", *path}});
  return Reply(JsonText{serialize_preset_list(*presets)});
}

}  // namespace qv::commands
