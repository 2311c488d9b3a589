/*
 * Renders presets and catalogued effects to WebP and answers with a data URL, or with its base64
 * part and MIME type. A preset request tries the cache first; on a miss it finds the preset in the
 * library, plans the size, frames and quality, renders and stores the result. An effect is built
 * from its catalogue entry and is not cached. Both kinds render through one gate shared by the
 * whole process, which bounds the renders running at once and lets equal requests share a result.
 */
#include "commands/preview_commands.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "commands/preset_content.hpp"
#include "commands/presets.hpp"
#include "commands/preview_cache.hpp"
#include "commands/preview_render.hpp"
#include "document/render_animation.hpp"
#include "logging/logging.hpp"
#include "utils/base64.hpp"

namespace qv::commands {

using document::PreviewSpec;
using document::StackItem;
using json::Value;

namespace {

constexpr const char* kPreviewLog = "quorvane::previews";
constexpr std::string_view kWebpPrefix = "data:image/webp;base64,";
constexpr std::uint32_t kPreviewBackground = 0xFF1A1A1A;

// Renders one at a time per preview and at most kMaxPreviewRenders in all. A request for a
// preview already rendering takes that render's result instead of starting another.
class PreviewRenderGate {
 public:
  Result<Bytes> run(const std::string& key, const std::string& failure_prefix,
                    const std::function<Result<Bytes>()>& render) {
    std::promise<Result<Bytes>> promise;
    {
      std::unique_lock lock(mutex_);
      if (auto it = running_by_key_.find(key); it != running_by_key_.end()) {
        // The shared future is copied under the lock because the entry may be erased once the lock
        // is released. The wait itself happens without the lock, which the running render needs in
        // order to finish.
        auto joined = it->second;
        lock.unlock();
        return joined.get();
      }
      // The key is entered before the wait for a slot, so a request for a preview that is still
      // queued joins it too. Requests that join take no slot.
      running_by_key_.emplace(key, promise.get_future().share());
      free_slot_.wait(lock, [&] { return running_ < kMaxPreviewRenders; });
      ++running_;
      ++started_;
    }
    // An exception has to become a result here. If it escaped, the slot would stay taken, the key
    // would stay in the map, and later requests for it would join a render that no longer exists.
    Result<Bytes> result = guarded(failure_prefix, render);
    {
      std::lock_guard lock(mutex_);
      --running_;
      // The key goes before the value is set, so a request arriving from now on starts a new
      // render. Those that joined earlier hold their own copy of the future and still get this
      // result.
      running_by_key_.erase(key);
    }
    // One slot came free and all waiters wait for the same condition, so waking one is enough.
    free_slot_.notify_one();
    promise.set_value(result);
    return result;
  }
  int running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::uint64_t started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  static Result<Bytes> guarded(const std::string& prefix, const std::function<Result<Bytes>()>& render) {
    try {
      return render();
    } catch (const std::exception& e) {
      return Err{prefix + e.what()};
    } catch (...) {
      return Err{prefix + "unknown exception"};
    }
  }
  std::mutex mutex_;
  std::condition_variable free_slot_;
  int running_ = 0;
  // Counts the renders that were given a slot; requests that joined another's render are not in
  // it.
  std::uint64_t started_ = 0;
  std::map<std::string, std::shared_future<Result<Bytes>>> running_by_key_;
};

PreviewRenderGate& render_gate() {
  // Built on the first call; the language makes that initialization run once even when several
  // threads arrive together.
  static PreviewRenderGate gate;
  return gate;
}

struct PresetAnimation {
  std::optional<double> duration;
  std::vector<document::RenderAnimationTrack> tracks;
};

// An object by key or an array by position; anything unreadable is no animation.
std::optional<PresetAnimation> read_preset_animation(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  const Value* duration = nullptr;
  const Value* tracks = nullptr;
  if (value->is_object()) {
    duration = value->find("duration");
    tracks = value->find("tracks");
  } else if (const auto* arr = value->as_array()) {
    // The array form is duration, then tracks, and either may be missing from the end: [2.5] is a
    // duration without tracks, and an empty array has neither. A third element makes the whole
    // value unreadable.
    if (arr->size() > 2) return std::nullopt;
    if (arr->size() > 0) duration = &(*arr)[0];
    if (arr->size() > 1) tracks = &(*arr)[1];
  } else {
    return std::nullopt;
  }
  PresetAnimation out;
  // A null duration counts as not given, and the plan then derives one from the keyframes. A value
  // that is not a finite number discards the whole animation, tracks included.
  if (duration && !duration->is_null()) {
    auto d = duration->as_f64();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    out.duration = *d;
  }
  if (tracks) {
    auto read = document::animation_tracks_from_value(*tracks);
    if (!read.ok()) return std::nullopt;
    out.tracks = std::move(read).value();
  }
  return out;
}

Result<Bytes> render_preset(AppHandle& app, const document::EffectPreset& preset, bool thumbnail) {
  // A copy, because the preset is const and the array's elements are moved out below.
  Value items = preset.items;
  auto* array = items.as_array();
  if (!array) return Err{std::string("preset items deserialize failed: expected an array of stack items")};
  auto stack = document::stack_items_from_values(std::move(*array));
  if (!stack.ok()) return Err{"preset items deserialize failed: " + stack.error().message};
  PresetPreviewPlan plan = preset_preview_plan(preset.animation, thumbnail);
  QV_TRY(picture, demo_image_for_preset(preset));
  plan.options.base_picture = picture->bytes;
  return encode_preview_webp(app, std::move(*stack), plan.animation, plan.options);
}

Result<Reply> catalog_answer(const std::string& url) {
  // The page gets the base64 text and the MIME type as separate fields, so the prefix is cut off
  // and must be exactly the expected one.
  if (!url.starts_with(kWebpPrefix)) return Err{std::string("Invalid preview encoding")};
  Value::Object out;
  out.emplace("data", Value(url.substr(kWebpPrefix.size())));
  out.emplace("mimeType", Value("image/webp"));
  return Reply(Value(std::move(out)));
}

}  // namespace

Result<std::vector<PreviewSpec>> parse_preview_catalog() {
  auto specs = json::from_text<std::vector<PreviewSpec>>(builtin_preview_catalogue());
  if (!specs.ok()) return Err{"preview_specs.json parse error: " + specs.error().message};
  return std::move(specs).value();
}

const PreviewSpec* find_preview_spec(const std::vector<PreviewSpec>& specs, std::string_view key) {
  auto it = std::find_if(specs.begin(), specs.end(), [&](const PreviewSpec& s) { return s.preview_key == key; });
  // The pointer leads into the caller's vector and is valid only while that vector lives
  // unchanged.
  return it == specs.end() ? nullptr : &*it;
}

// The settings are layered, and the order matters. They start as a still of 1024 at quality 92, an
// animation with tracks changes them, and the thumbnail comes last. The thumbnail of an animated
// preset is therefore a single frame of 256, though its plan still carries the tracks.
PresetPreviewPlan preset_preview_plan(const std::optional<Value>& animation_value, bool thumbnail) {
  PresetPreviewPlan plan;
  plan.options = {
      .base_picture = std::nullopt, .longest_side = 1024, .frames = 1, .background = kPreviewBackground, .quality = 92};
  const auto animation = read_preset_animation(animation_value);
  if (animation && !animation->tracks.empty()) {
    double duration = 0;
    if (animation->duration) {
      duration = *animation->duration;
    } else {
      for (const auto& track : animation->tracks)
        for (const auto& key : track.keyframes) duration = std::max(duration, key.timestamp);
      // Keyframes that all lie at 0 would give a duration of zero; this floor keeps it positive.
      duration = std::max(duration, 0.001);
    }
    plan.animation = {animation->tracks, duration};
    // 24 frames for each unit of duration, rounded up and held between 2 and 240: 2.5 gives 60,
    // 0.001 gives 2 and 12 gives 240 instead of 288. Clamping before the conversion also keeps a
    // negative or huge duration within the range of the unsigned type.
    plan.options.frames = std::uint32_t(std::clamp(std::ceil(duration * 24), 2.0, 240.0));
    plan.options.longest_side = 768;
    plan.options.quality = 90;
  }
  if (thumbnail) {
    plan.options.longest_side = 256;
    plan.options.quality = 80;
    plan.options.frames = 1;
  }
  return plan;
}

std::string webp_data_url(const Bytes& bytes) { return std::string(kWebpPrefix) + base64_encode(bytes); }

Result<std::string> render_preset_preview(AppHandle& app, const std::string& preset_id, bool force, bool thumbnail) {
  QV_TRY(root, preview_cache_root());
  const auto cache_file = preview_cache_file(*root, preset_id, thumbnail);
  // `force` skips the reading of the cache but not the storing, so a forced render replaces the
  // cached file. A hit is answered without loading the library, so removed or replaced presets
  // depend on remove_cached_previews to drop their files.
  if (cache_file && !force)
    if (auto cached = read_cached_preview(*cache_file)) return webp_data_url(*cached);
  QV_TRY(library, load_preset_library(app));
  auto it = std::find_if(library->begin(), library->end(),
                         [&](const document::EffectPreset& p) { return p.id == preset_id; });
  if (it == library->end()) return Err{"preset " + preset_id + " not found"};
  // The size is part of the key, so the full preview and the thumbnail of one preset render
  // separately and neither request receives the other's bytes.
  const std::string key = std::string(thumbnail ? "thumbnail:" : "full:") + preset_id;
  // The lambda refers to `it`, which points into `library`. That holds because the gate calls it
  // on this thread, before run returns.
  QV_TRY(bytes,
         render_gate().run(key, "preset preview task panicked: ", [&] { return render_preset(app, *it, thumbnail); }));
  // A preview that cannot be stored is only logged, and the page still gets the rendered bytes. An
  // id that gives no file name skips the cache altogether.
  if (cache_file)
    if (auto stored = store_cached_preview(*root, *cache_file, *bytes); !stored.ok())
      log::warn(kPreviewLog, "preview not cached", {{"preset", preset_id}, {"error", stored.error()}});
  return webp_data_url(*bytes);
}

int preview_renders_running() { return render_gate().running(); }
std::uint64_t preview_renders_started() { return render_gate().started(); }

// The values listed here are those generate_catalog_preview takes as `id`: a preview key with the
// kind "effect", a preset id with the kind "preset".
CommandResult get_preview_catalog(const CommandCall& call) {
  QV_TRY(specs, parse_preview_catalog());
  QV_TRY(library, load_preset_library(call.app));
  Value::Array effects, presets;
  for (const auto& spec : *specs) effects.emplace_back(spec.preview_key);
  for (const auto& preset : *library) {
    Value::Object entry;
    entry.emplace("id", Value(preset.id));
    entry.emplace("name", Value(preset.name));
    presets.emplace_back(std::move(entry));
  }
  Value::Object out;
  out.emplace("effects", Value(std::move(effects)));
  out.emplace("presets", Value(std::move(presets)));
  return Reply(Value(std::move(out)));
}

CommandResult generate_preset_preview(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "presetId"));
  QV_TRY(force, arg<std::optional<bool>>(call, "force"));
  QV_TRY(thumbnail, arg<std::optional<bool>>(call, "thumbnail"));
  // Flags that were not given count as false: a full preview, from the cache if it is there.
  QV_TRY(url, render_preset_preview(call.app, *id, force->value_or(false), thumbnail->value_or(false)));
  return Reply(Value(std::move(*url)));
}

CommandResult generate_catalog_preview(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  QV_TRY(id, arg<std::string>(call, "id"));
  if (*kind == "preset") {
    // Forced and full size: the catalogue renders the preset anew even when it is cached, and the
    // cached full preview is refreshed on the way.
    QV_TRY(url, render_preset_preview(call.app, *id, true, false));
    return catalog_answer(*url);
  }
  if (*kind != "effect") return Err{std::string("Unknown preview kind")};
  QV_TRY(specs, parse_preview_catalog());
  const PreviewSpec* spec = find_preview_spec(*specs, *id);
  if (!spec) return Err{std::string("Unknown effect preview")};
  document::EffectDescriptor layer;
  layer.id = std::string(document::preview_effect_id);
  layer.type = spec->effect_type;
  layer.enabled = true;
  layer.parameters = spec->parameters;
  std::vector<StackItem> stack{StackItem(std::move(layer))};
  const document::PreviewAnimation animation = document::build_preview_animation_tracks(*spec);
  // An effect without tracks is a single still; one with tracks gets 20 frames whatever its
  // duration, unlike a preset, whose frames grow with it.
  const PreviewRenderOptions options{.base_picture = std::nullopt,
                                     .longest_side = 512,
                                     .frames = animation.tracks.empty() ? 1u : 20u,
                                     .background = kPreviewBackground,
                                     .quality = 80};
  // The lambda moves the stack away, which works because the gate calls it at most once, and not
  // at all when the request joins a running render. The "effect:" prefix keeps these keys apart
  // from those of the presets.
  QV_TRY(bytes, render_gate().run("effect:" + *id, "",
                                  [&] { return encode_preview_webp(call.app, std::move(stack), animation, options); }));
  return catalog_answer(webp_data_url(*bytes));
}

}  // namespace qv::commands
