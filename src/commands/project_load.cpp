/*
 * Opens a project archive and makes it the current project. The archive entries are walked once,
 * filling a separate asset store and extracting videos; then the manifest is parsed and its
 * archive references are replaced by paths of extracted files. load_project resolves relative
 * paths, grants access to the media, installs the project and only then swaps in the new assets.
 * Until that point the live store is untouched, and a TempFiles guard removes extracted files when
 * a step fails.
 */
#include "commands/project_load.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "commands/page_path.hpp"
#include "commands/project_files.hpp"
#include "commands/project_walk.hpp"
#include "control_input/service.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "scene3d/model_import.hpp"
#include "state/file_grants.hpp"
#include "state/live_state.hpp"
#include "state/media_state.hpp"
#include "video/video_source.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "text/svg_asset.hpp"
#include "utils/large_pages.hpp"
#include "utils/random.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kTarget = "quorvane::commands::project";

// Extracts one entry (once per name) into the private folder and answers the file's path.
struct Extractor {
  ArchiveEntries& entries;
  TempFiles& temp;
  std::string write_text;  // before the entry name
  // Entry name to extracted path, so two layers that name the same source share one file.
  std::map<std::string, std::string> done;

  Result<std::string> extract(const std::string& name, const std::string& open_text) {
    if (auto it = done.find(name); it != done.end()) return it->second;
    auto index = entries.find(name);
    if (!index) return Err{open_text + "No such file"};
    auto path = embedded_media_temp_path(name);
    if (!path.ok()) return path;
    // Registered before anything is written, so any later failure of the load removes the file as
    // well.
    temp.add(*path);
    if (auto ok = entries.extract(*index, entries.limits().media, open_text, *path, write_text + name + ": "); !ok.ok())
      return Err{ok.error()};
    // Recorded only after success; a failed extraction is never answered from the map.
    done[name] = *path;
    return *path;
  }
};

// Replaces archive references under media/sources/ with paths of extracted files, first for the
// primary video, then for effect parameters. It changes the project in place and stops extracting
// at the first failure.
Status<> restore_embedded_sources(document::QuorvaneProject& project, Extractor& x) {
  auto& primary = project.media.primary;
  if (primary.type == document::MediaAssetType::Video &&
      primary.reference_type == document::MediaReferenceType::Embedded) {
    if (!primary.path || !primary.path->starts_with(kSourcesPrefix))
      return Err{"Embedded video has no project archive reference"};
    auto file = x.extract(*primary.path, "Embedded video source " + *primary.path + " is missing or unreadable: ");
    if (!file.ok()) return Err{file.error()};
    primary.path = *file;
  }
  // The visitor has no way to stop the walk, so the first error is kept here and the remaining
  // visits do nothing.
  Status<> status = ok_unit;
  for_each_effect(project.items, [&](document::EffectDescriptor& e) {
    for (const char* key : {"videoPath", "customPath"}) {
      json::Value* v = e.parameters.find(key);
      // Values that are absent, not text, or outside the sources prefix are ordinary paths and
      // stay as they are.
      if (!status.ok() || !v || !v->as_string() || !v->as_string()->starts_with(kSourcesPrefix)) continue;
      auto file =
          x.extract(*v->as_string(), "Embedded video source " + *v->as_string() + " is missing or unreadable: ");
      if (!file.ok()) {
        status = Err{file.error()};
        continue;
      }
      *v = json::Value(*file);
    }
  });
  return status;
}

Status<> restore_embedded_audio(document::QuorvaneProject& project, Extractor& x) {
  if (!project.audio || !project.audio->inputs) return ok_unit;
  for (auto& input : *project.audio->inputs) {
    // Live inputs and those that refer to files outside the archive need no extraction.
    if (input.kind == "live" || input.reference_type != document::MediaReferenceType::Embedded) continue;
    // The size test refuses a bare "media/audio/", which names no entry.
    if (!input.path || input.path->size() <= kAudioPrefix.size() || !input.path->starts_with(kAudioPrefix))
      return Err{"Embedded audio input has no valid archive reference"};
    auto file = x.extract(*input.path, "Embedded audio file " + *input.path + " is missing or unreadable: ");
    if (!file.ok()) return Err{file.error()};
    input.path = *file;
  }
  return ok_unit;
}

// Every generated video a layer claims must be in the archive; its path becomes the file's.
Status<> patch_generated_videos(std::vector<document::StackItem>& items,
                                const std::map<std::string, std::string>& videos) {
  Status<> status = ok_unit;
  for_each_effect(items, [&](document::EffectDescriptor& e) {
    json::Value& params = e.parameters;
    const json::Value* embedded = params.find("generatedVideoEmbedded");
    // A missing flag or one that is not a boolean counts as not embedded.
    if (!status.ok() || !embedded || embedded->as_bool() != true) return;
    const json::Value* path = params.find("videoPath");
    // Such a path names a source entry, which restore_embedded_sources extracts later.
    if (path && path->as_string() && path->as_string()->starts_with(kSourcesPrefix)) return;
    const json::Value* id = params.find("videoId");
    if (!id || !id->as_string() || id->as_string()->empty()) {
      status = Err{"Project archive is corrupt: embedded video for layer " + e.id + " has no identity"};
      return;
    }
    // The map is keyed by the id taken from the entry name, so videoId must equal that name
    // without its prefix and extension.
    auto it = videos.find(*id->as_string());
    if (it == videos.end()) {
      status = Err{"Project archive is corrupt: embedded video " + *id->as_string() + " is missing"};
      return;
    }
    (*params.as_object())["videoPath"] = json::Value(it->second);
    (*params.as_object())["videoFileName"] = json::Value(archive_safe_file_name(it->second, "video.mp4"));
  });
  return status;
}

// The manifest read as text first: only a manifest that does not read as a project is parsed
// again, to say whether its layers or the rest is at fault.
std::string manifest_error(const std::string& text, const json::JsonError& record_error) {
  // The steps narrow the fault down: text that is not JSON, then layers that do not read, and
  // otherwise the error of the whole record.
  auto value = json::parse(text);
  if (!value.ok()) return "Failed to parse project manifest: " + value.error().display();
  if (const json::Value* items = value->is_object() ? value->find("items") : nullptr) {
    if (!items->is_array()) return "Failed to parse project layers: invalid type: expected a sequence";
    // Layers are read alone here only to get their error; the result is thrown away.
    if (auto read = json::from_value<std::vector<document::StackItem>>(*items); !read.ok())
      return "Failed to parse project layers: " + read.error().display();
  }
  return "Failed to parse project manifest: " + record_error.display();
}

}  // namespace

// The entries are handled in archive order and the manifest may stand anywhere, so its text is
// only kept during the walk. References are checked once all assets and videos are known. The
// given store may be partly filled when this fails.
Result<LoadedArchive> load_project_archive(ArchiveEntries& entries, AssetStore& fresh) {
  const ArchiveLimits& limits = entries.limits();
  // Each early return below removes the files extracted so far.
  TempFiles temp;
  std::optional<std::string> manifest;
  std::set<std::string> assets;
  std::map<std::string, std::string> videos;
  for (std::uint64_t i = 0; i < entries.names().size(); ++i) {
    const std::string& name = entries.names()[i];
    if (name == kManifestEntry) {
      auto text = entries.read_text(i, limits.manifest, "zip: open manifest: ");
      if (!text.ok()) return Err{text.error()};
      std::string why;
      // Checked before parsing, so bad bytes are reported as an encoding fault and not as a JSON
      // one.
      if (!valid_utf8(*text, why)) return Err{"zip: manifest is not valid UTF-8: " + why};
      manifest = std::move(*text);
    } else if (name.starts_with(kAssetsPrefix) && name.size() > kAssetsPrefix.size() && !name.ends_with('/')) {
      std::string rest = name.substr(kAssetsPrefix.size());
      // For "assets/abc.png" rest is "abc.png" and the id is "abc"; rest keeps the extension,
      // which decides below whether the asset is a model.
      std::string id = entry_id(rest);
      auto bytes = entries.read(i, limits.media, "zip: open asset " + name + ": ");
      if (!bytes.ok()) return Err{bytes.error()};
      // Ids are compared without extension, so "assets/a.png" and "assets/a.jpg" clash and the
      // archive is refused.
      if (!assets.insert(id).second)
        return Err{"Project archive is corrupt: embedded asset " + id + " occurs more than once"};
      // A model is kept as it was stored; every other asset is a picture, read again.
      const auto model_mime = scene3d::model_mime_from_path(rest);
      auto meta = model_mime ? register_asset_bytes(fresh, id, std::move(*bytes), rest, *model_mime, 0, 0, false,
                                                    std::nullopt)
                             : import_named_asset_bytes(fresh, id, std::move(*bytes), rest);
      if (!meta.ok())
        return Err{"Project archive is corrupt: embedded asset " + id + " could not be read: " + meta.error()};
      // Pictures are decoded now, so a damaged one fails the load and not a later use. SVG is left
      // out of this check.
      if (meta->mime.starts_with("image/") && meta->mime != "image/svg+xml" && !load_decoded_asset_image(fresh, id))
        return Err{"Project archive is corrupt: embedded asset " + id + " could not be decoded"};
    } else if (name.starts_with(kGeneratedPrefix)) {
      std::string id = entry_id(name.substr(kGeneratedPrefix.size()));
      if (videos.contains(id))
        return Err{"Project archive is corrupt: embedded video " + id + " occurs more than once"};
      auto root = project_temp_folder();
      if (!root.ok()) return Err{"zip: create generated video temp dir: " + root.error()};
      std::string folder = *root + "/quorvane-generated-video";
      // An existing folder is fine, as several videos and later loads in this session share it.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Err{"zip: create generated video temp dir: " + std::string(std::strerror(errno))};
      // The file name comes from a fresh UUID and not from the entry name, so nothing in the
      // archive chooses where the file goes.
      std::string path = folder + "/embedded-" + uuid_v4() + ".mp4";
      if (auto ok = ensure_direct_child_path(folder, path, "generated video temp path"); !ok.ok())
        return Err{ok.error()};
      temp.add(path);
      if (auto ok = entries.extract(i, limits.media, "zip: open generated video " + name + ": ", path,
                                    "zip: write generated video " + name + ": ");
          !ok.ok())
        return Err{ok.error()};
      videos[id] = path;
    }
  }
  // Reached only after the full walk, so a missing manifest is reported after any fault in the
  // entries.
  if (!manifest) return Err{"manifest.json missing from project file"};
  auto project = document::read_project_manifest(*manifest);
  if (!project.ok()) return Err{manifest_error(*manifest, project.error())};
  // Frees the text, which may be up to the manifest limit, before more media is extracted.
  manifest.reset();
  std::vector<std::string> missing_models;
  {
    // The binary search below needs these ids in ascending order.
    const auto models = collect_model_asset_ids(project->items);
    for (const auto& id : collect_referenced_asset_ids(project->items)) {
      if (assets.contains(id)) continue;
      // A missing id is tolerated only when it belongs to an imported model; any other missing
      // asset refuses the whole project.
      if (!std::binary_search(models.begin(), models.end(), id))
        return Err{"Project archive is corrupt: required embedded asset " + id + " is missing"};
      missing_models.push_back(id);
    }
  }
  // This must run before restore_embedded_sources: it recognises source entries by their archive
  // prefix, and that step overwrites the prefix with a file path.
  if (auto ok = patch_generated_videos(project->items, videos); !ok.ok()) return Err{ok.error()};
  Extractor audio{entries, temp, "zip: write embedded audio ", {}};
  if (auto ok = restore_embedded_audio(*project, audio); !ok.ok()) return Err{ok.error()};
  Extractor sources{entries, temp, "zip: write embedded video source ", {}};
  if (auto ok = restore_embedded_sources(*project, sources); !ok.ok()) return Err{ok.error()};
  // The paths are copied out before the guard lets go; from here the caller is responsible for
  // removing the files.
  LoadedArchive out{std::move(*project), assets.size(), temp.paths(), std::move(missing_models)};
  temp.keep();
  return out;
}

// Same load for an archive held in memory; the bytes must outlive the call to the reader opened
// over them.
Result<LoadedArchive> load_project_archive(const Bytes& archive, AssetStore& fresh, const ArchiveLimits& limits) {
  auto entries = ArchiveEntries::open(archive, limits);
  if (!entries.ok()) return Err{entries.error()};
  return load_project_archive(*entries, fresh);
}

// Limits the recorded size to 16384 per edge and 67108864 pixels in all. Edges are cut first, then
// the longer edge shrinks by one until the area fits: 20000 x 10000 becomes 16384 x 10000 and ends
// at 8192 x 8192, while 16384 x 4096 fits exactly and stays.
void clamp_media_dimensions(document::MediaAsset& media) {
  constexpr std::uint64_t kEdge = 16384, kPixels = 67108864;
  std::uint64_t w = media.dimensions.width, h = media.dimensions.height;
  // A zero edge gives no area to limit, so the size is left unchanged.
  if (w == 0 || h == 0) return;
  w = std::min(w, kEdge);
  h = std::min(h, kEdge);
  while (w * h > kPixels) (w < h ? h : w) -= 1;
  // Unchanged sizes return here, so the warning appears only for a real change.
  if (w == media.dimensions.width && h == media.dimensions.height) return;
  log::warn(kTarget, "load_project: clamped oversized media dimensions",
            {{"filename", media.filename},
             {"old_width", media.dimensions.width},
             {"old_height", media.dimensions.height},
             {"new_width", (unsigned long long)w},
             {"new_height", (unsigned long long)h},
             {"max_edge", (unsigned long long)kEdge},
             {"max_pixels", (unsigned long long)kPixels}});
  // Both values are at most 16384 by now, so the narrowing loses nothing.
  media.dimensions.width = std::uint32_t(w);
  media.dimensions.height = std::uint32_t(h);
}

// Answers the primary media's path when it cannot be found, else an empty list. Embedded media and
// a missing path give an empty list too.
std::vector<std::string> find_missing_primary_media(const document::QuorvaneProject& p,
                                                    const std::string& project_path) {
  using document::MediaReferenceType;
  const auto& m = p.media.primary;
  if (!m.path || m.reference_type == MediaReferenceType::Embedded) return {};
  std::string path = *m.path;
  if (m.reference_type == MediaReferenceType::Relative) {
    auto resolved = resolve_project_relative_path(*m.path, project_path);
    // A reference that cannot be resolved is reported as missing in its stored form.
    if (!resolved.ok()) return {*m.path};
    path = *resolved;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {path};
  return {};
}

// Everything that can refuse the document comes before the first change to shared state: reading,
// extraction and path resolution all work on local values. After that the service is stopped,
// grants are given, and the project and its assets are installed.
CommandResult load_project(const CommandCall& call) {
  using document::MediaReferenceType;
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  log::debug(kTarget, "load_project: reading", {{"path", *path}});
  auto file = open_page_file(call, *path, FileKind::Project, "Failed to read project file: ");
  if (!file.ok()) {
    log::error(kTarget, "load_project: read failed", {{"path", *path}, {"error", file.error()}});
    return Err{file.error()};
  }
  // Assets go into a store of their own, so a refused archive leaves the open project's assets
  // alone.
  auto fresh = create_asset_store();
  // Entries are read from this descriptor during the load, so file must stay open until loading is
  // done.
  auto entries = ArchiveEntries::open_file(file->fd.get());
  auto loaded = entries.ok() ? load_project_archive(*entries, *fresh) : Result<LoadedArchive>(Err{entries.error()});
  if (!loaded.ok()) {
    // A refused archive may have inflated hundreds of megabytes before its limit was met.
    fresh.reset();
    release_free_memory();
    // Only chooses the log message; the caller gets the same error text either way.
    const bool parse = loaded.error().starts_with("Failed to parse project");
    log::error(kTarget, parse ? "load_project: parse failed" : "load_project: zip read failed",
               {{"path", *path}, {"error", loaded.error()}});
    return Err{loaded.error()};
  }
  // The loader's own guard has already let go of these files, so this one takes over.
  TempFiles temp;  // taken back if the document turns out unusable
  for (const auto& f : loaded->temp_files) temp.add(f);
  auto project = &loaded->project;
  // Taken before its relative references become absolute: only those may not leave its folder.
  const auto references = project_media_references(*project, *path);
  clamp_media_dimensions(project->media.primary);
  if (project->media.additional)
    for (auto& m : *project->media.additional) clamp_media_dimensions(m);
  if (project->audio && project->audio->inputs)
    for (auto& input : *project->audio->inputs) {
      // Embedded inputs already hold extracted paths, and live ones name no file to resolve.
      if (input.kind == "live" || input.reference_type != MediaReferenceType::Relative || !input.path) continue;
      auto resolved = resolve_project_relative_path(*input.path, *path);
      if (!resolved.ok()) return Err{resolved.error()};
      input.path = *resolved;
    }
  if (project->media.primary.reference_type == MediaReferenceType::Relative)
    if (auto ok = resolve_relative_effect_paths(project->items, *path); !ok.ok()) return Err{ok.error()};
  // Missing media is only logged, so the project still opens.
  if (auto missing = find_missing_primary_media(*project, *path); !missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    log::warn(kTarget, "load_project: media file(s) missing; loading project anyway",
              {{"path", *path}, {"missing", list}});
  }
  for (const auto& id : loaded->missing_models)
    log::warn(kTarget, "load_project: an imported model's asset is missing; it stays out of its scene until relinked",
              {{"path", *path}, {"asset", id}});
  auto& state = call.app.state();
  // The answer is taken from the document before it moves into the manager.
  std::string reply = document::serialize_project_document_in_runs(*project);
  // Counted now because the project is moved away before the final log line.
  const std::size_t effect_count = project->items.size();
  control_input::stop_control_input_service(state.get<control_input::ControlInputState>());
  // The page opens what the project names: the media it references and the extracted files.
  auto& grants = state.get<FileGrants>();
  for (const auto& f : loaded->temp_files) grants.grant_file(f);
  grant_project_media(grants, references);
  if (auto ok = set_current_project(state.get<ProjectManager>(), std::move(*project), *path); !ok.ok())
    return Err{ok.error()};
  // From here the installed project names these files, so they must outlast this call.
  temp.keep();
  // The new assets replace the old ones only after the project has been accepted.
  if (auto ok = replace_asset_store_contents(state.get<AssetStore>(), *fresh); !ok.ok()) return Err{ok.error()};
  // The project is already set: a poisoned video store skips its step rather than fail the open.
  clear_video_source_store(state.get<VideoSourceStore>());
  log::info(kTarget, "load_project: ok",
            {{"path", *path},
             {"effect_count", (unsigned long long)effect_count},
             {"assets", (unsigned long long)loaded->assets}});
  return Reply(JsonText{std::move(reply)});
}

}  // namespace qv::commands
