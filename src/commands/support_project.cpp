// The support copy of the open project: the document as JSON with every file it depends on
// collected beside it and each reference rewritten to the collected name, so that the copy
// opens on another computer.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "commands/project_archive.hpp"
#include "commands/support_collect.hpp"
#include "document/media_asset.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"
#include "utils/base64.hpp"
#include "utils/real_path.hpp"
#include "utils/try.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

using json::Value;

// The document's members the copy keeps; the optional ones only when the project has them.
Value support_project_copy(const document::QuorvaneProject& project) {
  // Members are picked by key from the project's JSON form, so a member added to the project stays
  // out of support files until its key joins the list below.
  Value full = json::to_value(project);
  Value::Object copy;
  for (auto& [key, member] : *full.as_object()) {
    const bool kept = key == "version" || key == "id" || key == "name" || key == "createdAt" || key == "updatedAt" ||
                      key == "media" || key == "canvas" || key == "items" || key == "animation" ||
                      key == "exportSettings" || key == "audio" || key == "controlBindings" || key == "controlInput";
    // A null member counts as absent and leaves no key in the copy; the next line treats an empty
    // controlBindings array the same way.
    if (!kept || member.is_null()) continue;
    if (key == "controlBindings" && member.as_array() && member.as_array()->empty()) continue;
    copy.insert_or_assign(key, std::move(member));
  }
  if (auto media = copy.find("media"); media != copy.end())
    if (auto* o = media->second.as_object())
      if (auto it = o->find("additional"); it != o->end() && it->second.is_null()) o->erase(it);
  return Value(std::move(copy));
}

// Switched off means an explicit `enabled` of false. An object without that member counts as on,
// so its files are collected.
bool support_disabled_object(const Value& v) {
  const Value* enabled = v.find("enabled");
  return v.is_object() && enabled && enabled->as_bool() == std::optional<bool>(false);
}

// Switched-off objects go first at each level and the walk then descends into what remains, so
// nothing is visited inside a removed branch. The value passed in is never tested itself; its
// caller hands in the whole `items` list.
void prune_disabled_objects(Value& v) {
  if (auto* a = v.as_array()) {
    std::erase_if(*a, support_disabled_object);
    for (auto& e : *a) prune_disabled_objects(e);
  } else if (auto* o = v.as_object()) {
    for (auto it = o->begin(); it != o->end();) it = support_disabled_object(it->second) ? o->erase(it) : std::next(it);
    for (auto& [key, member] : *o) prune_disabled_objects(member);
  }
}

// The media assets of the copy's `media`: its object values and the objects of its arrays.
template <class F>
void for_each_media_asset(Value& copy, F&& f) {
  // The walk goes one level deep: a media member that is an object is an asset itself, and an
  // array is searched for objects but not for nested arrays. A copy without a media object yields
  // no calls.
  Value* media = copy.find("media");
  if (!media || !media->as_object()) return;
  for (auto& [key, member] : *media->as_object()) {
    if (member.is_object()) {
      f(member);
    } else if (auto* a = member.as_array()) {
      for (auto& e : *a)
        if (e.is_object()) f(e);
    }
  }
}

// Folds a missing value, a non-string and an empty string into null, so callers need one test
// before using a path or data.
const std::string* non_empty_text(const Value* v) {
  const std::string* s = v ? v->as_string() : nullptr;
  return s && !s->empty() ? s : nullptr;
}

// One collection's linked files: each real path read once, under the name it got first.
struct SupportLinks {
  const SupportCollection& in;
  const SupportSources& sources;
  std::vector<SupportEntry>& entries;
  SupportBudget& budget;
  // Maps a resolved path to its stored name. Its size also numbers the next linked file, so an
  // entry is added once the file has been stored.
  std::map<std::string, std::string> table;

  // The private folders are tested before the grants, so a file in the editor's own folders is
  // refused even if the user was granted access to it. `real` must already be resolved, since the
  // folder test compares paths.
  Result<Bytes> read_linked(const std::string& real) {
    for (const auto& folder : sources.private_folders)
      if (real == folder || lies_inside(real, folder))
        return Err{"FILE_ACCESS_DENIED: " + real + " is in the editor's own folders"};
    if (!sources.grants) return Err{"FILE_ACCESS_DENIED: " + real + " was not chosen by the user"};
    auto file = sources.grants->open_to_read(real, FileKind::Any);
    if (!file.ok()) {
      const auto& refusal = file.error();
      if (refusal.why == FileRefusal::Why::System) return Err{"Cannot read " + real + ": " + refusal.text};
      if (refusal.why == FileRefusal::Why::NotRegular) return Err{"An attachment is not a regular file"};
      return Err{refusal.text};
    }
    // Passing what is left of the budget lets the reader refuse a file that is too large before it
    // is fully loaded.
    return read_support_file(file->fd.get(), budget.remaining());
  }

  // Replaces a path value by the name its file is stored under. Empty and non-string values are
  // left alone with success, so callers may pass any member. The value changes only after the file
  // has been read and booked.
  Status<> link(Value& value) {
    const std::string* text = non_empty_text(&value);
    if (!text) return ok_unit;
    std::string path = *text;
    if (!path.starts_with('/')) {
      if (!in.project_path) return Err{"Cannot resolve relative media without a saved project location"};
      const auto slash = in.project_path->rfind('/');
      const std::string folder = slash == std::string::npos ? "." : in.project_path->substr(0, slash);
      path = folder + "/" + path;
    }
    // Resolving first makes two spellings of one file, such as a link and its target, share a
    // table key; the file is then read and charged once. The lstat turns a path that resolved but
    // cannot be examined into the same missing-media error.
    auto real = real_path_of(path);
    struct stat st {};
    if (real.ok() && ::lstat(real->c_str(), &st) != 0) real = Err{errno};
    if (!real.ok()) return Err{"Missing project media " + path + ": " + std::strerror(real.error())};
    if (auto known = table.find(*real); known != table.end()) {
      value = Value(known->second);
      return ok_unit;
    }
    const auto slash = real->rfind('/');
    std::string base = real->substr(slash + 1);
    std::string why;
    // A file name that is not valid UTF-8 is replaced whole, which also drops its extension.
    if (!valid_utf8(base, why)) base = "media";
    // The running number keeps files of the same name from different folders apart. With two files
    // already linked, clip.mov becomes media/2-clip.mov in a bundle and media-2-clip.mov in a
    // ticket.
    const std::string name = support_entry_name(
        budget.ticket, "media", std::to_string(table.size()) + "-" + sanitize_file_component(base, kSupportNameLimit));
    QV_TRY(bytes, read_linked(*real));
    QV_TRY(added, add_support_entry(entries, budget, name, std::move(*bytes)));
    table.emplace(*real, name);
    value = Value(name);
    return ok_unit;
  }

  // Every `customPath` and `videoPath` of the layers that are switched on.
  Status<> link_items(Value& v) {
    // Layers nest to any depth, so the walk recurses through arrays and objects alike; the first
    // file that fails ends it.
    if (auto* a = v.as_array()) {
      for (auto& e : *a) {
        QV_TRY(done, link_items(e));
      }
    } else if (auto* o = v.as_object()) {
      // Matches the pruning used for asset IDs: files used by a switched-off layer are not
      // collected, nor are those of anything beneath it.
      if (support_disabled_object(v)) return ok_unit;
      for (auto& [key, member] : *o) {
        if (key == "customPath" || key == "videoPath") {
          QV_TRY(done, link(member));
        } else {
          QV_TRY(done, link_items(member));
        }
      }
    }
    return ok_unit;
  }

  // Stores an asset's base64 data as a file and points the asset at it. `data` must exist and be a
  // string, which media_assets checks before calling.
  Status<> embed(Value& asset) {
    const std::string& data = *asset.find("data")->as_string();
    const std::uint64_t remaining = budget.remaining();
    // Four base64 characters carry three bytes, so this bounds the text before it is decoded. With
    // 10 bytes left, (10 + 2) / 3 * 4 allows 16 characters; these can decode to 12 bytes, so
    // add_support_entry still makes the exact charge.
    if (data.size() > (remaining + 2) / 3 * 4) return Err{std::string(budget.size_text())};
    QV_TRY(bytes, base64_decode(data));
    const Value* filename = asset.find("filename");
    const std::string base = filename && filename->as_string() ? *filename->as_string() : "media.bin";
    const std::string name = support_entry_name(
        budget.ticket, "media",
        "embedded-" + std::to_string(entries.size()) + "-" + sanitize_file_component(base, kSupportNameLimit));
    QV_TRY(added, add_support_entry(entries, budget, name, std::move(*bytes)));
    asset.as_object()->insert_or_assign("path", Value(name));
    // `data` above refers to this member, so it may be erased only after decoding.
    asset.as_object()->erase("data");
    return ok_unit;
  }

  Status<> media_assets(Value& copy) {
    // The visitor cannot stop the walk, so the first failure is kept here and later assets are
    // skipped.
    Status<> failed = ok_unit;
    for_each_media_asset(copy, [&](Value& asset) {
      if (!failed.ok()) return;
      Value* data = asset.find("data");
      Value* path = asset.find("path");
      const bool data_text = data && data->as_string();
      // Embedded data takes precedence over a path; embed then overwrites the path with the
      // collected name.
      if (data_text && (non_empty_text(data) || non_empty_text(path))) {
        failed = embed(asset);
      } else if (non_empty_text(path)) {
        failed = link(*path);
      } else {
        return;
      }
      // Marks just the assets whose reference now names a collected file; one with neither data
      // nor path returned earlier, unchanged.
      if (failed.ok()) asset.as_object()->insert_or_assign("referenceType", Value("relative"));
    });
    return failed;
  }

  // A path counts as a file reference only when its source or kind is "file" or "videoSource";
  // otherwise it is left as it is. A file already linked through the layers or media gets its
  // earlier name from the table.
  Status<> audio(Value& copy) {
    Value* audio = copy.find("audio");
    if (!audio || !audio->is_object()) return ok_unit;
    auto linked_kind = [](const Value* v) {
      const std::string* s = v ? v->as_string() : nullptr;
      return s && (*s == "file" || *s == "videoSource");
    };
    if (linked_kind(audio->find("source")))
      if (Value* path = audio->find("path")) {
        QV_TRY(done, link(*path));
      }
    if (Value* inputs = audio->find("inputs"); inputs && inputs->as_array())
      for (auto& input : *inputs->as_array())
        if (input.is_object() && linked_kind(input.find("kind")))
          if (Value* path = input.find("path")) {
            QV_TRY(done, link(*path));
          }
    return ok_unit;
  }
};

// A mask holds stack items of its own, so this and collect_stack_asset_ids call each other until
// no masks or children are left.
void collect_mask_ids(const std::optional<document::MaskGroup>& mask, std::set<std::string, std::less<>>& ids) {
  if (mask) collect_stack_asset_ids(mask->children, ids);
}

}  // namespace

void collect_stack_asset_ids(const std::vector<document::StackItem>& items, std::set<std::string, std::less<>>& ids) {
  for (const auto& item : items)
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          collect_mask_ids(d.mask, ids);
          if constexpr (std::is_same_v<T, document::EffectDescriptor>)
            document::collect_json_asset_ids(d.parameters, ids);
          if constexpr (std::is_same_v<T, document::GroupDescriptor>) collect_stack_asset_ids(d.children, ids);
          // A scene names assets in two places: its environment, where an empty ID means none, and
          // the parameters of its nodes.
          if constexpr (std::is_same_v<T, document::Scene3DDescriptor>) {
            if (d.environment.environment_asset_id && !d.environment.environment_asset_id->empty())
              ids.insert(*d.environment.environment_asset_id);
            for (const auto& node : d.children) document::collect_json_asset_ids(node.parameters, ids);
          }
        },
        static_cast<const document::StackItem::variant&>(item));
}

// The copy must have all its references rewritten before it is written out as text, so files are
// gathered first and the manifest comes last. After an error, `entries` and `budget` may already
// hold files gathered up to that point.
Status<> collect_project_support_files(const SupportCollection& in, const SupportSources& sources,
                                       std::vector<SupportEntry>& entries, SupportBudget& budget) {
  const bool media = in.selection.media;
  Value copy = support_project_copy(*in.project);

  // Pruning works on a second copy and serves only to find asset IDs; the manifest keeps the
  // switched-off layers.
  Value pruned = copy.find("items") ? *copy.find("items") : Value(Value::Array{});
  prune_disabled_objects(pruned);
  if (!pruned.is_array()) return Err{"invalid type: " + json::describe_found(pruned) + ", expected a sequence"};
  auto items = json::from_value<std::vector<document::StackItem>>(pruned);
  if (!items.ok()) return Err{items.error().message};
  std::set<std::string, std::less<>> ids;
  collect_stack_asset_ids(*items, ids);

  // Kept apart from `entries` because a bundle with the project puts these inside the project
  // archive, while linked media goes straight to `entries`.
  std::vector<SupportEntry> assets;
  if (media) {
    for (const auto& id : ids) {
      auto asset = sources.assets ? lookup_asset_bytes(*sources.assets, id) : std::nullopt;
      if (!asset) return Err{"Project media asset " + id + " is unavailable"};
      // An ID becomes part of a file name and must match the manifest's reference, so one that
      // sanitising would change is refused, not altered: a/b would become a_b.
      if (sanitize_file_component(id, kSupportNameLimit) != id) return Err{"Invalid project media asset ID"};
      const std::string ext =
          sanitize_file_component(file_extension_for_media(asset->mime, asset->file_name), kSupportNameLimit);
      QV_TRY(added, add_support_entry(assets, budget, support_entry_name(budget.ticket, "assets", id + "." + ext),
                                      asset->bytes ? *asset->bytes : Bytes{}));
    }
    SupportLinks links{in, sources, entries, budget, {}};
    if (Value* layers = copy.find("items")) {
      QV_TRY(done, links.link_items(*layers));
    }
    QV_TRY(media_done, links.media_assets(copy));
    QV_TRY(audio_done, links.audio(copy));
  } else {
    // Without media selected, embedded data must not travel inside the project text either.
    for_each_media_asset(copy, [](Value& asset) { asset.as_object()->erase("data"); });
  }

  auto append_assets = [&] {
    for (auto& a : assets) entries.push_back(std::move(a));
  };
  if (!in.selection.project) {
    append_assets();
    return ok_unit;
  }
  const std::string text = json::write_indented(copy);
  Bytes manifest(text.begin(), text.end());
  if (budget.ticket) {
    QV_TRY(added, add_support_entry(entries, budget, std::string(kSupportProjectEntry), std::move(manifest)));
    append_assets();
    return ok_unit;
  }
  // The manifest is charged here and the assets were charged when added, both at uncompressed
  // size, so the finished zip is appended without a second charge.
  QV_TRY(charged, charge_support_budget(budget, manifest.size()));
  std::vector<SupportEntry> archive;
  archive.push_back({"manifest.json", std::move(manifest)});
  for (auto& a : assets) archive.push_back(std::move(a));
  QV_TRY(zip, build_support_zip(archive));
  entries.push_back({"project.qorvex", std::move(*zip)});
  return ok_unit;
}

}  // namespace qv::commands
