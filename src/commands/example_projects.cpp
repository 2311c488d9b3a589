/*
 * Joins a fixed catalogue of descriptions with the project archives linked into the program,
 * matching them by id. Listing opens each archive far enough to read its manifest and leaves out
 * the entries that cannot be described. Loading unpacks one archive into a separate asset store
 * and swaps that into the application's state only once the whole archive has been read, so a bad
 * archive leaves the open assets alone.
 */
#include "commands/example_projects.hpp"

#include <algorithm>

#include "commands/project_archive.hpp"
#include "commands/project_files.hpp"
#include "commands/project_load.hpp"
#include "document/project.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "video/video_source.hpp"

extern "C" {
// The table the generated assembler file lays out: id, first byte, end.
struct QvExampleProjectArchive {
  const char* id;
  const std::uint8_t* begin;
  // One past the last byte, so `end - begin` is the archive's size.
  const std::uint8_t* end;
};
extern const QvExampleProjectArchive qv_example_projects[];
extern const std::uint64_t qv_example_project_count;
}

namespace qv::commands {

namespace {

constexpr std::string_view kExamplesTarget = "quorvane::commands::examples";

// The order here is the order of the listing. Each id must match the id in the linked table
// exactly, or the entry is dropped from the listing and refused on loading. The name and thumbnail
// are not kept here, as they come from the archive's manifest.
const std::vector<ExampleProjectEntry> kExampleCatalogue = {
    {"audio-reactive-cymatic-sand", ExampleKind::Live,
     "Live audio-reactive cymatic waves with Heat Mirage, wax optics, and Spectral Smear.",
     {"live", "audio reactive", "particles", "heat mirage", "spectral smear", "procedural"}},
    {"dither-viz", ExampleKind::Live,
     "Live audio-driven 3D SVG over a liquid field with modulated dither, Sonification, and CRT/NTSC texture.",
     {"live", "audio reactive", "3d", "dither", "sonification", "screens"}},
    {"visualizer", ExampleKind::Live,
     "Live frequency-band bars over a flowing, dithered background with audio-driven particle trails.",
     {"live", "audio reactive", "shapes", "flow field", "dither", "particles"}},
    {"energy", ExampleKind::Live,
     "Audio-driven chrome 3D SVG with Refraction, Dither, Glow, chromatic aberration, and NTSC texture.",
     {"live", "audio reactive", "3d", "refraction", "dither", "screens", "midi"}},
    {"space-example", ExampleKind::Animation, "Blank-canvas procedural liquid field with NTSC drift, halation, and bloom.",
     {"procedural", "animation", "liquify", "halation"}},
    {"3d-impasto-drift", ExampleKind::Animation, "Procedural paint study with Pixel Sort, Oil Painter, and 3D Augment.",
     {"3d", "oil painter", "pixel sort", "procedural", "keyframed"}},
    {"3d-display-feedback", ExampleKind::Animation,
     "Keyframed display pass with Scene3D flow warp, LED/LCD, dither, and optics.",
     {"3d", "screens", "flow warp", "dither", "keyframed"}},
    {"car-fire-at-night", ExampleKind::Animation, "Embedded AI video source with NTSC, Pixel Sort trails, Dither, and Bloom.",
     {"ai video", "screens", "pixel sort", "dither", "bloom", "keyframed"}},
    {"retro-type-signal", ExampleKind::Still, "Blank-canvas text stack with Refraction, Dither, ASCII, FFT EQ, and Halation.",
     {"text", "refraction", "dither", "ascii", "fft eq", "halation"}},
    {"pixel-sort-bloom", ExampleKind::Animation,
     "Embedded-media animation with Pixel Sort, ASCII, Motion Blur, FFT EQ, Optics, and keyframed Wind Sway.",
     {"pixel sort", "ascii", "motion blur", "fft eq", "wind sway", "keyframed"}},
    {"chemical-feed", ExampleKind::Animation,
     "Blank-canvas media stack with Reaction Diffusion, Pixel Sort motion, Sonification, FFT EQ, and Halation.",
     {"reaction diffusion", "pixel sort", "sonification", "fft eq", "halation", "keyframed"}},
};

// The switch has no default, which lets a compiler warn about a new kind without a name; the
// return after it covers a value outside the enum.
std::string_view kind_name(ExampleKind kind) {
  switch (kind) {
    case ExampleKind::Still: return "still";
    case ExampleKind::Animation: return "animation";
    case ExampleKind::Live: return "live";
  }
  return "still";
}

// Copies the linked bytes, because the archive functions are called with an owning `Bytes` and not
// with a span.
Bytes archive_bytes(std::span<const std::uint8_t> archive) { return Bytes(archive.begin(), archive.end()); }

}  // namespace

std::span<const ExampleProjectEntry> example_catalogue() { return kExampleCatalogue; }

std::optional<std::span<const std::uint8_t>> example_archive(std::string_view id) {
  for (std::uint64_t i = 0; i < qv_example_project_count; ++i) {
    const QvExampleProjectArchive& a = qv_example_projects[i];
    // `id` is a `string_view`, so this compares the characters and not the pointers.
    if (id == a.id) return std::span<const std::uint8_t>(a.begin, a.end);
  }
  return std::nullopt;
}

std::optional<ExampleProjectInfo> describe_example_project(const ExampleProjectEntry& entry) {
  auto archive = example_archive(entry.id);
  if (!archive) return std::nullopt;
  const Bytes bytes = archive_bytes(*archive);  // the reader reads from these while it lives
  auto entries = ArchiveEntries::open(bytes);
  if (!entries.ok()) return std::nullopt;
  auto index = entries->find(std::string(kManifestEntry));
  if (!index) return std::nullopt;
  // The read is given the manifest limit, which keeps the listing from taking in a manifest of
  // arbitrary size.
  auto text = entries->read_text(*index, entries->limits().manifest, "example manifest read failed: ");
  if (!text.ok()) return std::nullopt;
  auto value = json::parse(*text);
  if (!value.ok()) return std::nullopt;
  const json::Value* name = value->find("name");
  if (!name || !name->is_string()) return std::nullopt;
  ExampleProjectInfo info{std::string(entry.id), *name->as_string(), entry.kind, std::string(entry.description), {}, {}};
  for (auto tag : entry.tags) info.tags.emplace_back(tag);
  // The thumbnail is optional: a missing one, or one that is not text, leaves the field empty and
  // the example still gets listed.
  if (const json::Value* thumb = value->find("thumbnail"); thumb && thumb->is_string()) info.thumbnail = *thumb->as_string();
  return info;
}

// Written by hand to fix the key order, with each text passed through `append_quoted` for its
// escaping. The `thumbnail` key is present in every case and holds null when there is none.
std::string serialize_example_project(const ExampleProjectInfo& info) {
  std::string out = "{\"id\":";
  json::append_quoted(out, info.id);
  out += ",\"name\":";
  json::append_quoted(out, info.name);
  out += ",\"kind\":";
  json::append_quoted(out, kind_name(info.kind));
  out += ",\"description\":";
  json::append_quoted(out, info.description);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < info.tags.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, info.tags[i]);
  }
  out += "],\"thumbnail\":";
  if (info.thumbnail)
    json::append_quoted(out, *info.thumbnail);
  else
    out += "null";
  return out + "}";
}

CommandResult get_example_projects(const CommandCall&) {
  std::string out = "[";
  for (const auto& entry : example_catalogue())
    if (auto info = describe_example_project(entry)) {
      // The comma depends on what has been written and not on the entry's position, since entries
      // may be skipped: if the first cannot be described, the second still starts the array
      // without a comma.
      if (out.size() > 1) out += ',';
      out += serialize_example_project(*info);
    }
  return Reply(JsonText{out + "]"});
}

// Opens the example as a new document on the page; the open project's path, its dirty flag
// and the recent files stay as they are, so saving an example asks for a new place.
CommandResult load_example_project(const CommandCall& call) {
  auto id_arg = arg<std::string>(call, "id");
  if (!id_arg.ok()) return Err{id_arg.error()};
  const std::string& id = *id_arg;
  auto archive = example_archive(id);
  // An example must be both in the catalogue and in the linked table; an archive that is linked
  // but not listed is refused as unknown.
  const bool listed = std::any_of(kExampleCatalogue.begin(), kExampleCatalogue.end(),
                                  [&](const ExampleProjectEntry& e) { return e.id == id; });
  if (!listed || !archive) return Err{"Unknown example project: " + id};
  // The archive is unpacked into this store first, so an error up to the replacement returns with
  // the application's own store untouched.
  auto fresh = create_asset_store();
  auto loaded = load_project_archive(archive_bytes(*archive), *fresh);
  if (!loaded.ok()) {
    log::error(kExamplesTarget, "load_example_project: archive read failed", {{"id", id}, {"error", loaded.error()}});
    return Err{loaded.error()};
  }
  TempFiles temp;  // taken back unless the store is adopted
  for (const auto& f : loaded->temp_files) temp.add(f);
  // The reply is written before the state changes, leaving only the handover of assets and files
  // to do after the replacement.
  std::string reply = document::serialize_project_document(loaded->project);
  auto& state = call.app.state();
  if (auto ok = replace_asset_store_contents(state.get<AssetStore>(), *fresh); !ok.ok()) return Err{ok.error()};
  // From here the adopted store relies on the extracted files, so they must outlive this call.
  // Calling it before the replacement succeeds would leave the files behind after a failure.
  temp.keep();
  auto& grants = state.get<FileGrants>();
  // Access is granted only to files that are being kept, so a failed load adds no grants.
  for (const auto& f : loaded->temp_files) grants.grant_file(f);
  // Video sources belong to the document that was open before, so they are dropped once the new
  // assets are in place.
  clear_video_source_store(state.get<VideoSourceStore>());
  log::info(kExamplesTarget, "load_example_project: ok", {{"id", id}, {"assets", (unsigned long long)loaded->assets}});
  return Reply(JsonText{std::move(reply)});
}

}  // namespace qv::commands
