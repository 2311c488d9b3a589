/*
 * Turns the page's document into a project archive and puts it in place of the old file in a
 * single rename. save_project parses the document, copies it for the application state, then
 * rewrites media paths in the original as entry names or relative paths and gathers the sources to
 * pack. write_project_file first plans all entries against the limits, then writes a temporary
 * file, syncs it, reads its manifest back and renames it. The current project and its dirty mark
 * change only after that has succeeded. A separate start-up pass clears temporary files left
 * beside recent projects.
 */
#include "commands/project_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "commands/media_references.hpp"
#include "commands/page_path.hpp"
#include "commands/project_files.hpp"
#include "commands/project_walk.hpp"
#include "commands/recent_files.hpp"
#include "document/project.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "utils/random.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kSaveTarget = "quorvane::commands::project";
using document::MediaReferenceType;

// Running byte count of one save, held against both the per-entry and the whole-project limit.
// With a media limit of 100, a total limit of 250 and a manifest of 30 bytes, two entries of 100
// bring the sum to 230, and a third of 30 is refused at 260.
struct Totals {
  const ArchiveLimits& limits;
  std::uint64_t sum = 0;
  Status<> add(std::uint64_t bytes) {
    if (bytes > limits.media)
      return Err{"zip: media entry exceeds limit of " + std::to_string(limits.media) + " bytes"};
    // Unsigned addition wraps round, so a sum smaller than before means overflow. Without this
    // test a wrapped sum would pass the total limit below.
    if (sum + bytes < sum) return Err{std::string("zip: project byte count overflowed")};
    sum += bytes;
    if (sum > limits.total)
      return Err{"zip: project data exceeds total limit of " + std::to_string(limits.total) + " bytes"};
    return ok_unit;
  }
};

Status<> sync_file(int fd) {
  // A signal can interrupt fsync before it has finished. That case is tried again, and any other
  // error ends the save.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return Err{errno_reason()};
  return ok_unit;
}

// The manifest of an archive as written, read again as a project document.
Status<> read_back(int fd) {
  auto entries = ArchiveEntries::open_file(fd);
  if (!entries.ok()) return Err{entries.error()};
  auto index = entries->find(std::string(kManifestEntry));
  if (!index) return Err{std::string("manifest.json missing from project file")};
  // The manifest is read under the limit of the entry reader itself, so a manifest too large for
  // that reader fails here, before the rename.
  auto manifest = entries->read_text(*index, entries->limits().manifest, "zip: open manifest: ");
  if (!manifest.ok()) return Err{manifest.error()};
  auto doc = document::read_project_document(*manifest);
  if (!doc.ok()) return Err{"the written manifest does not read back: " + doc.error().display()};
  return ok_unit;
}

// One media entry as planned before anything is written: asset bytes shared with the store,
// or a source file of a known size that the writer reads while it finishes.
struct PlannedEntry {
  // The kind serves only the error text when writing the entry fails.
  std::string name, kind;
  // Null for an entry read from a file. The write loop picks the way of adding an entry by this
  // pointer, so an asset must have it set.
  SharedBytes bytes;
  // Owned from planning until the archive is finished, because the writer takes the bytes from
  // this descriptor.
  OwnedFd file;
  std::uint64_t size = 0;
};

// Replaces source paths in the document with archive entry names and lists each distinct path once
// for packing. Two effects that both name /a/clip.mov get the same entry name and add one source.
// The list is a reference to the caller's, so sources land directly in the media to be written.
struct Embedder {
  std::map<std::string, std::string> names;
  std::vector<ArchiveSource>& list;
  void embed(json::Value& v, FileKind kind) {
    const std::string* path = v.as_string();
    // A value that is not a string, or is empty, names no file and stays as it is.
    if (!path || path->empty()) return;
    // try_emplace leaves a known path's entry name untouched, and fresh tells whether this is the
    // first use. Only then are a name made and a source listed.
    auto [it, fresh] = names.try_emplace(*path);
    if (fresh) {
      it->second = std::string(kSourcesPrefix) + uuid_v4() + "." + media_extension(archive_safe_file_name(*path, ""));
      list.push_back({it->second, *path, kind});
    }
    v = json::Value(it->second);
  }
};

// A number the writer cannot represent (an infinity from a float field, or a value past a
// 32-bit float's range) comes out as null: the reader would then refuse the manifest, or drop
// an optional member. Such a document is refused, naming the member, rather than saved
// unloadable or changed.
std::string non_finite_text(const std::string& manifest, std::size_t at) {
  // Builds the text from the member path at the offset the writer reported. For a path such as
  // items[0].radius the last separator is the dot at index 8, so the key is radius and the full
  // path follows in brackets. A path ending in a bracket is an array element without a key, and
  // only the path is given.
  const std::string member = json::member_path_at(manifest, at);
  const std::size_t dot = member.find_last_of(".]");
  if (member.empty() || member.back() == ']') return "a number is not finite at " + member;
  const std::string key = member.substr(dot == std::string::npos ? 0 : dot + 1);
  return "a number is not finite at \"" + key + "\": null (" + member + ")";
}

}  // namespace

// Compares the extension without regard to case and replaces any other one. /a/show.QORVEX comes
// back unchanged, while /a/show and /a/show.json both become /a/show.qorvex.
std::string final_project_path(const std::string& path) {
  std::filesystem::path p(path);
  std::string ext = p.extension().string();
  std::string lower = ext;
  // The cast matters because tolower is undefined for negative values, which bytes above 127 have
  // where char is signed.
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ".qorvex") return path;
  p.replace_extension(".qorvex");
  return p.string();
}

// Works in two phases: everything that can be refused by limits, grants or absent media is settled
// first, and only then is anything created in the folder. Until the rename, each failure leaves
// the existing project file as it was.
Result<std::uint64_t> write_project_file(const WriteTarget& target, const std::string& manifest,
                                         const ArchiveSources& media, AssetStore& assets, FileGrants* grants,
                                         const ArchiveLimits& limits) {
  // The added one is the manifest, which takes an entry of its own.
  const std::uint64_t count =
      media.asset_ids.size() + media.generated.size() + media.audio.size() + media.sources.size() + 1;
  if (count > limits.entries) return Err{entry_count_error(count, limits)};
  if (manifest.size() > limits.manifest)
    return Err{"zip: manifest exceeds limit of " + std::to_string(limits.manifest) + " bytes"};
  // The sum starts at the manifest's size, so the manifest counts towards the project total but is
  // not tested against the media limit.
  Totals totals{limits, manifest.size()};
  std::vector<PlannedEntry> planned;
  for (const auto& id : media.asset_ids) {
    auto asset = lookup_asset_bytes(assets, id);
    // A single absent asset refuses the whole save, so ids that may be missing have to be taken
    // out of the list by the caller.
    if (!asset) return Err{"Cannot save project: required asset " + id + " is unavailable"};
    std::string name = std::string(kAssetsPrefix) + id + "." + file_extension_for_media(asset->mime, asset->file_name);
    if (auto ok = totals.add(asset->bytes->size()); !ok.ok()) return Err{ok.error()};
    planned.push_back({std::move(name), "asset", asset->bytes, {}, asset->bytes->size()});
  }
  // Each source is opened once, as judged, and that descriptor is what the archive reads.
  auto plan_file = [&](const std::string& name, std::string_view kind, const std::string& source,
                       FileKind as) -> Status<> {
    std::string what = "Cannot embed " + std::string(kind) + " file " + source + ": ";
    auto file = grants ? grants->open_to_read(source, as) : open_regular_file_at_real_path(source);
    if (!file.ok())
      return Err{what + (file.error().why == FileRefusal::Why::NotRegular ? "not a regular file" : file.error().text)};
    // The size is taken from the open descriptor, not the path, so it belongs to the very file
    // that will be read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) return Err{what + errno_reason()};
    const auto size = std::uint64_t(st.st_size);
    // Totals would refuse this size too, but its message does not name the file. Testing here
    // first tells the user which source is too large.
    if (size > limits.media) return Err{what + "exceeds " + std::to_string(limits.media) + " bytes"};
    if (auto ok = totals.add(size); !ok.ok()) return ok;
    planned.push_back({name, std::string(kind), nullptr, std::move(file->fd), size});
    return ok_unit;
  };
  for (const auto& [id, source] : media.generated)
    if (auto ok = plan_file(std::string(kGeneratedPrefix) + id + ".mp4", "video", source, FileKind::Video); !ok.ok())
      return Err{ok.error()};
  for (const auto& [name, source] : media.audio)
    if (auto ok = plan_file(name, "audio", source, FileKind::Audio); !ok.ok()) return Err{ok.error()};
  for (const auto& source : media.sources)
    if (auto ok = plan_file(source.name, "media", source.path, source.kind); !ok.ok()) return Err{ok.error()};

  // Creating, renaming and unlinking all go through this descriptor, so they act in one folder
  // even if its path changes during the save. The target owns it and must outlive this call.
  const int folder = target.folder_fd.get();
  remove_stale_save_files(folder);
  const std::string temp = save_temp_name();
  // O_EXCL makes an existing name an error rather than a file to overwrite. Reading is requested
  // as well as writing because the manifest is read back through this same descriptor.
  const int fd = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Err{"Failed to write project file: " + errno_reason()};
  // Ends a save that has a temporary file: it closes, unlinks and returns the error. The reason
  // arrives as finished text, since close and unlinkat may change errno.
  auto fail = [&](std::string why) -> Result<std::uint64_t> {
    ::close(fd);
    ::unlinkat(folder, temp.c_str(), 0);
    return Err{std::move(why)};
  };
  auto zip = ZipWriter::create(fd);
  if (!zip.ok()) return fail("zip: start manifest: " + zip.error());
  // The span only points into the text and copies nothing, so the manifest has to stay alive while
  // the writer uses it.
  auto span_of = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  if (auto ok = zip->add(std::string(kManifestEntry), span_of(manifest), true); !ok.ok())
    return fail("zip: write manifest: " + ok.error());
  // Entries follow the manifest in planning order: assets, generated videos, audio, then embedded
  // sources. The planned list must live until finish returns, because the file descriptors in it
  // are read then.
  for (const auto& e : planned) {
    auto ok = e.bytes ? zip->add(e.name, *e.bytes, false) : zip->add_file(e.name, e.file.get(), e.size);
    if (!ok.ok()) return fail("zip: write " + e.kind + " " + e.name + ": " + ok.error());
  }
  // The error tells a failed write to disk from a failure to build the archive, and the two get
  // different prefixes. save_project chooses its log message by that prefix.
  if (auto ok = zip->finish(); !ok.ok())
    return fail((ok.error().write ? "Failed to write project file: " : "zip: finish: ") + ok.error().reason);
  // The data is synced before the rename, so that after a crash the project's name does not refer
  // to contents that never reached the disk.
  if (auto synced = sync_file(fd); !synced.ok()) return fail("Failed to write project file: " + synced.error());
  // What is on the disk must load before it replaces anything.
  if (auto back = read_back(fd); !back.ok()) return fail("Failed to write project file: " + back.error());
  struct stat st {};
  // The size is only reported. If fstat fails the save still goes on and answers 0.
  const std::uint64_t written = ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
  // From this close on the fail helper must not be used, since it would close the same descriptor
  // number a second time. The later error paths therefore unlink the file themselves.
  if (::close(fd) != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return Err{"Failed to write project file: " + errno_reason()};
  }
  if (const int error = rename_in_folder(folder, temp, target.name, target.exclusive); error != 0) {
    std::string why = std::strerror(error);
    ::unlinkat(folder, temp.c_str(), 0);
    return Err{"Failed to finalise project file: " + why};
  }
  // The rename itself lasts only once the folder is synced.
  if (const OwnedFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    (void)sync_file(dir.get());
  // A failed sync of the folder is ignored on purpose, because the rename has already happened and
  // the new file is in place.
  return written;
}

// Makes the path absolute and resolves it, then opens the target folder and hands over to the
// other overload. The opened target lives in this frame for the whole write.
Result<std::uint64_t> write_project_file(const std::string& path, const std::string& manifest,
                                         const ArchiveSources& media, AssetStore& assets, FileGrants* grants,
                                         const ArchiveLimits& limits) {
  auto real = real_path_of(std::filesystem::absolute(path).string());
  if (!real.ok()) return Err{"Failed to write project file: " + std::string(std::strerror(real.error()))};
  auto target = WriteTarget::open(*real);
  if (!target.ok()) return Err{"Failed to write project file: " + std::string(std::strerror(target.error()))};
  return write_project_file(*target, manifest, media, assets, grants, limits);
}

// The steps depend on their order. The copy for the state is taken before paths are rewritten,
// generated videos are collected while their paths are still the original ones, and the manifest
// is written after all rewriting so that it carries the final names.
CommandResult save_project(const CommandCall& call) {
  auto given = arg<std::string>(call, "path");
  if (!given.ok()) return Err{given.error()};
  // What is written is judged: the name with its extension fixed, which the user must have
  // chosen too (the save dialog grants it beside the name typed).
  const std::string path = final_project_path(*given);
  QV_TRY(target, page_write_target(call, path, "Failed to write project file: "));
  const json::Value* value = call.args.find("project");
  if (!value)
    return Err{"invalid args `project` for command `save_project`: command save_project missing required key project"};
  auto read = document::project_document_from_value(*value);
  if (!read.ok()) return Err{"invalid args `project` for command `save_project`: " + read.error().message};
  document::QuorvaneProject project = std::move(*read);
  auto& state = call.app.state();
  auto& primary = project.media.primary;
  log::debug(kSaveTarget, "save_project: serializing",
             {{"path", path},
              {"effect_count", (unsigned long long)project.items.size()},
              {"media_ref", document::serialize_reference_type(primary.reference_type)}});

  // A blank canvas is an image project with neither a path nor inline data; an empty string counts
  // as absent in both.
  const bool blank = primary.type == document::MediaAssetType::Image && (!primary.path || primary.path->empty()) &&
                     (!primary.data || primary.data->empty());
  if (blank) {
    // With no picture to take it from, the colour space must come from the image state. The save
    // is refused if that is unknown, so the file does not leave it open.
    auto space = state.get<ImageStateManager>().image_color_space();
    if (!space.ok() || !*space) return Err{"Cannot save blank canvas without its working color space"};
    project.canvas.blank_color_space =
        **space == CanvasColorSpace::Srgb ? document::CanvasColorSpace::Srgb : document::CanvasColorSpace::DisplayP3;
  } else {
    // A value sent by the page is dropped here, so only blank canvases carry this member in the
    // file.
    project.canvas.blank_color_space.reset();
  }
  // This copy becomes the current project after the save. It has the colour space settled above
  // but keeps the original media paths, whereas the entry names and relative paths written below
  // exist only in the file's version.
  document::QuorvaneProject clone = project;

  ArchiveSources media;
  // In a project that links its media, videos flagged as generated are still packed. An embedded
  // project skips this, because its effect videos all go through the Embedder below and would
  // otherwise be packed twice.
  if (primary.reference_type != MediaReferenceType::Embedded) {
    // Effects sharing both video id and path collapse into one pair. This has to run before the
    // relative rewrite below, which replaces videoPath with text that no longer opens as a source.
    std::set<std::pair<std::string, std::string>> generated;
    for_each_effect(project.items, [&](document::EffectDescriptor& e) {
      const json::Value& p = e.parameters;
      const json::Value* flag = p.find("generatedVideoEmbedded");
      const json::Value* id = p.find("videoId");
      const json::Value* video = p.find("videoPath");
      if (flag && flag->as_bool() == true && id && id->as_string() && video && video->as_string() &&
          !video->as_string()->empty() && !video->as_string()->starts_with(kSourcesPrefix))
        generated.emplace(*id->as_string(), *video->as_string());
    });
    media.generated.assign(generated.begin(), generated.end());
  }
  // Audio inputs follow their own reference type, independent of the primary media's. A missing
  // type counts as a plain file path, which is written unchanged.
  if (project.audio && project.audio->inputs) {
    std::map<std::string, std::string> audio_names;
    for (auto& input : *project.audio->inputs) {
      if (input.kind == "live") continue;
      auto ref = input.reference_type.value_or(MediaReferenceType::Filepath);
      if (ref == MediaReferenceType::Embedded) {
        if (!input.path || input.path->empty()) return Err{"Cannot embed audio input " + input.id + ": no source file"};
        // Inputs that name the same file share one entry, so a song used by three inputs is packed
        // once and all three paths become the same entry name.
        auto [it, fresh] = audio_names.try_emplace(*input.path);
        if (fresh) {
          it->second = std::string(kAudioPrefix) + uuid_v4() + "." +
                       media_extension(archive_safe_file_name(*input.path, "audio"));
          media.audio.emplace_back(it->second, *input.path);
        }
        input.path = it->second;
      } else if (ref == MediaReferenceType::Relative) {
        if (!input.path || input.path->empty()) return Err{"Cannot link audio input " + input.id + ": no source file"};
        auto relative = build_media_path_reference(*input.path, path, true);
        if (!relative.ok()) return Err{relative.error()};
        input.path = relative->path;
      }
    }
  }
  if (primary.reference_type == MediaReferenceType::Relative) {
    // The callback cannot return an error, so the first failure is kept here. The walk still
    // visits the remaining effects but changes nothing more.
    Status<> status = ok_unit;
    for_each_effect(project.items, [&](document::EffectDescriptor& e) {
      for (const char* key : {"videoPath", "customPath"}) {
        json::Value* v = e.parameters.find(key);
        if (!status.ok() || !v || !v->as_string() || v->as_string()->empty()) continue;
        auto relative = build_media_path_reference(*v->as_string(), path, true);
        if (!relative.ok()) {
          status = Err{relative.error()};
          continue;
        }
        *v = json::Value(relative->path);
      }
    });
    if (!status.ok()) return Err{status.error()};
  } else if (primary.reference_type == MediaReferenceType::Embedded) {
    Embedder embedder{{}, media.sources};
    if (primary.type == document::MediaAssetType::Video) {
      if (!primary.path || primary.path->empty()) return Err{"Cannot embed project video: source file is unavailable"};
      // The Embedder works on JSON values, so the path is wrapped for the call and taken out again
      // as the entry name. Going first, the primary video shares its entry with any effect that
      // uses the same path.
      json::Value v(*primary.path);
      embedder.embed(v, FileKind::Video);
      primary.path = *v.as_string();
    }
    for_each_effect(project.items, [&](document::EffectDescriptor& e) {
      if (json::Value* v = e.parameters.find("videoPath")) embedder.embed(*v, FileKind::Video);
      if (json::Value* v = e.parameters.find("customPath")) embedder.embed(*v, FileKind::Lut);
    });
  }

  // npos means that each number could be written. Otherwise the writer leaves the offset in the
  // manifest where the offending null stands.
  std::size_t non_finite = std::string::npos;
  const std::string manifest = document::write_project_manifest(project, &non_finite);
  if (non_finite != std::string::npos) {
    const std::string lossy = non_finite_text(manifest, non_finite);
    log::error(kSaveTarget, "save_project: serialization failed", {{"error", lossy}});
    return Err{"Failed to serialize project: " + lossy};
  }
  // Only model ids that the store lacks are taken out below. Any other missing id stays listed and
  // makes write_project_file refuse the save.
  media.asset_ids = collect_referenced_asset_ids(project.items);
  // A model that opened missing and was not relinked is saved as missing again, not refused.
  for (const auto& id : collect_model_asset_ids(project.items))
    if (!asset_meta_from_store(state.get<AssetStore>(), id)) std::erase(media.asset_ids, id);

  auto written = write_project_file(*target, manifest, media, state.get<AssetStore>(), &state.get<FileGrants>());
  if (!written.ok()) {
    // The kind of failure is read from the message prefix, so rewording the errors of
    // write_project_file changes which log line appears.
    const bool write = written.error().starts_with("Failed to");
    log::error(kSaveTarget, write ? "save_project: write failed" : "save_project: zip build failed",
               {{"path", path}, {"error", written.error()}});
    return Err{written.error()};
  }
  auto& manager = state.get<ProjectManager>();
  // Reached only with the file in place, so a failed write leaves the current project and its
  // dirty mark as they were.
  if (auto ok = set_current_project(manager, std::move(clone), path); !ok.ok()) return Err{ok.error()};
  if (auto ok = set_project_dirty(manager, false); !ok.ok()) return Err{ok.error()};
  log::info(kSaveTarget, "save_project: ok",
            {{"path", path},
             {"bytes", (unsigned long long)*written},
             {"manifest_bytes", (unsigned long long)manifest.size()},
             {"assets", (unsigned long long)media.asset_ids.size()}});
  // A path is a string of bytes and may not be valid UTF-8, which a JSON reply needs.
  return Reply(json::Value(to_valid_utf8(path)));
}

std::size_t remove_stale_saves_of_recent_projects(StateRegistry& state) {
  // A set, so a folder holding several recent projects is scanned once. /home/a/x.qorvex gives
  // /home/a, /x.qorvex gives /, and a path without a slash is passed over.
  std::set<std::string> folders;
  for (const auto& [name, path] : recent_projects(state, SIZE_MAX))
    if (const auto slash = path.rfind('/'); slash != std::string::npos)
      folders.insert(slash == 0 ? "/" : path.substr(0, slash));
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    auto real = real_path_of(folder);
    // A folder that no longer resolves, such as one on an unmounted disk, is skipped and does not
    // stop the pass.
    if (!real.ok()) continue;
    // O_PATH gives a handle that serves as the base for calls relative to the folder without
    // opening it for reading.
    if (auto fd = open_real_path(*real, O_PATH | O_DIRECTORY); fd.ok()) removed += remove_stale_save_files(fd->get());
  }
  if (removed > 0)
    log::info(kSaveTarget, "removed save temporary files left by killed saves",
              {{"count", (unsigned long long)removed}});
  return removed;
}

}  // namespace qv::commands
