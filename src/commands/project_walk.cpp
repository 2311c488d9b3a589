#include "commands/project_walk.hpp"

#include "commands/project_archive.hpp"

namespace qv::commands {

namespace {

void walk_mask(std::optional<document::MaskGroup>& mask, const std::function<void(document::EffectDescriptor&)>& fn) {
  if (mask) for_each_effect(mask->children, fn);
}

}  // namespace

void for_each_effect(std::vector<document::StackItem>& items,
                     const std::function<void(document::EffectDescriptor&)>& fn) {
  for (auto& item : items) {
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          walk_mask(d.mask, fn);
          if constexpr (std::is_same_v<T, document::EffectDescriptor>) fn(d);
          if constexpr (std::is_same_v<T, document::GroupDescriptor>) for_each_effect(d.children, fn);
        },
        static_cast<document::StackItem::variant&>(item));
  }
}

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

void grant_project_media(FileGrants& grants, document::QuorvaneProject& project, const std::string& project_path) {
  using document::MediaReferenceType;
  auto grant_media = [&](const document::MediaAsset& m) {
    if (!m.path || m.path->empty() || m.reference_type == MediaReferenceType::Embedded) return;
    auto path = m.reference_type == MediaReferenceType::Relative ? resolve_project_relative_path(*m.path, project_path)
                                                                 : Result<std::string>(*m.path);
    if (path.ok()) grants.grant_file(*path);
  };
  grant_media(project.media.primary);
  if (project.media.additional)
    for (const auto& m : *project.media.additional) grant_media(m);
  if (project.audio && project.audio->inputs)
    for (const auto& input : *project.audio->inputs)
      if (input.path && input.path->starts_with('/')) grants.grant_file(*input.path);
  for_each_effect(project.items, [&](document::EffectDescriptor& e) {
    for (const char* key : {"videoPath", "customPath"})
      if (const json::Value* v = e.parameters.find(key); v && v->as_string() && v->as_string()->starts_with('/'))
        grants.grant_file(*v->as_string());
  });
}

}  // namespace qv::commands
