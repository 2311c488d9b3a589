/*
 * Visits the effects of a project's layer stack and, on top of that walk, handles the files a
 * project names. for_each_effect recurses through masks and groups; path resolving and reference
 * collecting both pass it a callback. When a project is opened, project_media_references lists the
 * files as absolute paths with their kinds, and grant_project_media then opens each one and grants
 * it if its contents match the kind. References that fail a step are dropped silently, not
 * reported as errors.
 */
#include "commands/project_walk.hpp"

#include <unistd.h>

#include "video/media_probe.hpp"
#include "animation/sidecar.hpp"
#include "commands/project_archive.hpp"
#include "effects/colour/lut/cube_parser.hpp"
#include "image/decode.hpp"

namespace qv::commands {

namespace {

// Recurses back into for_each_effect, so masks inside masks and groups inside masks are reached to
// any depth.
void walk_mask(std::optional<document::MaskGroup>& mask, const std::function<void(document::EffectDescriptor&)>& fn) {
  if (mask) for_each_effect(mask->children, fn);
}

}  // namespace

// For a group with a mask effect M and children A and B, the callback sees M, A, B. Effects are
// passed by reference and may be edited in place, but a callback must not add or remove stack
// items, since that would invalidate the loops running over them.
void for_each_effect(std::vector<document::StackItem>& items,
                     const std::function<void(document::EffectDescriptor&)>& fn) {
  for (auto& item : items) {
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          walk_mask(d.mask, fn);
          // The choice is made at compile time because the lambda is instantiated for each
          // alternative, and the callback accepts nothing but an effect.
          if constexpr (std::is_same_v<T, document::EffectDescriptor>) fn(d);
          if constexpr (std::is_same_v<T, document::GroupDescriptor>) for_each_effect(d.children, fn);
        },
        static_cast<document::StackItem::variant&>(item));
  }
}

// Keeps the first error and leaves later paths alone. Paths resolved before the error stay
// rewritten, so on failure the stack is partly changed.
Status<> resolve_relative_effect_paths(std::vector<document::StackItem>& items, const std::string& project_path) {
  Status<> status = ok_unit;
  for_each_effect(items, [&](document::EffectDescriptor& e) {
    for (const char* key : {"videoPath", "customPath"}) {
      json::Value* v = e.parameters.find(key);
      if (!status.ok() || !v || !v->as_string() || v->as_string()->empty()) continue;
      auto resolved = resolve_project_relative_path(*v->as_string(), project_path);
      if (!resolved.ok()) {
        status = Err{resolved.error()};
        continue;
      }
      *v = json::Value(*resolved);
    }
  });
  return status;
}

std::vector<ProjectReference> project_media_references(document::QuorvaneProject& project,
                                                       const std::string& project_path) {
  using document::MediaReferenceType;
  std::vector<ProjectReference> out;
  // Only absolute paths reach the list. With relative set, a text such as ../media/x.png is
  // resolved against the project file first; without it, a text with no leading slash is dropped.
  // Files named twice are listed twice.
  auto add = [&](const std::string& text, FileKind kind, bool relative) {
    if (text.empty()) return;
    if (text.starts_with('/')) return out.push_back({text, kind});
    if (!relative) return;  // a path of no folder: nothing to grant
    if (auto path = resolve_project_relative_path(text, project_path); path.ok() && path->starts_with('/'))
      out.push_back({std::move(*path), kind});
  };
  auto add_media = [&](const document::MediaAsset& m) {
    // Embedded media lives in the archive, so there is no outside file to grant.
    if (!m.path || m.reference_type == MediaReferenceType::Embedded) return;
    add(*m.path, m.type == document::MediaAssetType::Video ? FileKind::Video : FileKind::Image,
        m.reference_type == MediaReferenceType::Relative);
  };
  add_media(project.media.primary);
  if (project.media.additional)
    for (const auto& m : *project.media.additional) add_media(m);
  if (project.audio && project.audio->inputs)
    for (const auto& input : *project.audio->inputs)
      if (input.kind != "live" && input.path && input.reference_type != MediaReferenceType::Embedded)
        add(*input.path, FileKind::Audio, input.reference_type == MediaReferenceType::Relative);
  // Effect paths are relative to the project exactly when its primary media is.
  const bool relative = project.media.primary.reference_type == MediaReferenceType::Relative;
  for_each_effect(project.items, [&](document::EffectDescriptor& e) {
    for (auto [key, kind] : {std::pair{"videoPath", FileKind::Video}, std::pair{"customPath", FileKind::Lut}})
      if (const json::Value* v = e.parameters.find(key); v && v->as_string()) add(*v->as_string(), kind, relative);
  });
  return out;
}

namespace {

// Whether the open file is what its kind says: a picture by its signature, a LUT that parses,
// a video or an audio stream that ffprobe finds in a single-file container.
bool is_media_of_kind(int fd, const std::string& path, FileKind kind) {
  // The contents decide, not the file name. A text file referenced as a video has no video stream,
  // so it gets no grant.
  switch (kind) {
    case FileKind::Image: {
      std::uint8_t head[64];
      // pread leaves the file position where it was. An empty file gives 0 and a failed read gives
      // -1, and both count as no picture.
      const ssize_t n = ::pread(fd, head, sizeof head, 0);
      return n > 0 && image::identify_image_format({head, std::size_t(n)}, "").has_value();
    }
    case FileKind::Lut:
      return effects::load_cube_lut_file(fd, path).ok();
    case FileKind::Video:
    case FileKind::Audio: {
      const auto ffprobe = resolve_bundled_sidecar("ffprobe");
      // Without the ffprobe sidecar nothing can be confirmed, so video and audio files stay
      // ungranted.
      if (!ffprobe) return false;
      return kind == FileKind::Video ? probe_video_stream(*ffprobe, fd).ok()
                                     : probe_audio_stream(*ffprobe, fd, path).ok();
    }
    // These kinds have no contents test and therefore are never granted this way.
    case FileKind::Any:
    case FileKind::Project:
      break;
  }
  return false;
}

}  // namespace

void grant_project_media(FileGrants& grants, const std::vector<ProjectReference>& references) {
  for (const auto& r : references) {
    // The editor's own files (media extracted from the archive) are granted already.
    if (grants.covers(r.path)) continue;
    // Judged where it leads before it is opened.
    auto real = real_path_of(r.path);
    // One missing file must not keep the others from being granted, so each failure just moves on
    // to the next reference.
    if (!real.ok()) continue;
    auto file = open_regular_file_at_real_path(*real);
    if (!file.ok()) continue;
    // The test and the grant use the same open file, so what was checked is what is granted even
    // if the path is replaced in between.
    if (is_media_of_kind(file->fd.get(), r.path, r.kind)) grants.grant_media_file(*file, r.kind);
  }
}

}  // namespace qv::commands
