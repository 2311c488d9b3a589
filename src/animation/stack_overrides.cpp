/*
 * Applies one frame's override map, keyed by layer or node id and then by path, to a layer stack
 * in place. apply_stack_value_overrides recurses through group and mask children; for each entry,
 * for_each_applied sorts and filters the paths, layer keys go to fields, and other paths end in
 * JSON objects, dotted ones through set_parameter_at_path. Colour selectors only change a colour
 * that is already there, which is why they run after whole values. resolve_animated_stack_tail
 * does all this on a copy and filters by the enabled state afterwards, so an override can bring a
 * layer in or take it out.
 */
#include "animation/stack_overrides.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "json/from_value.hpp"
#include "render/stack_queries.hpp"

namespace qv {

using document::ChannelOpacity;
using document::StackItem;
using json::Value;

namespace {

// Indices past this write nothing: a page-sent path must not make the editor allocate an
// array of billions of placeholders.
constexpr std::uint64_t kMaxPathIndex = 65535;

// Accepts decimal digits after an optional '+'. Empty text, a lone '+', a '-' or a number beyond
// 64 bits gives nothing, and the path walk then takes the segment as an object key.
std::optional<std::uint64_t> parse_index(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = std::uint64_t(c - '0');
    // Tested before multiplying: n * 10 + d fits exactly when n <= (UINT64_MAX - d) / 10, so a
    // long digit string cannot wrap round to a small index.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<int> selector_channel(std::string_view s) {
  if (s == "$red") return 0;
  if (s == "$green") return 1;
  if (s == "$blue") return 2;
  if (s == "$alpha") return 3;
  return std::nullopt;
}

// Red, green and blue come in as 0..255, alpha as 0..1: alpha 0.5 scales to 127.5 and rounds to
// 128, while red 300 is clamped to 255.
double channel_byte(int channel, double v) {
  const double scaled = channel == 3 ? v * 255 : v;
  return std::clamp(std::round(scaled), 0.0, 255.0);
}

// Changes one channel of a colour that already exists, either an array of 3 or 4 elements or a hex
// text. A missing key, a non-finite number or another shape means no write.
void write_channel(Value::Object& obj, std::string_view key, int channel, const Value& v) {
  const auto number = v.as_f64();
  if (!number || !std::isfinite(*number)) return;
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (auto* arr = it->second.as_array(); arr && (arr->size() == 3 || arr->size() == 4)) {
    // Alpha for a three-element array is dropped, whereas a hex text gains an alpha pair.
    if (std::size_t(channel) < arr->size()) (*arr)[std::size_t(channel)] = Value(channel_byte(channel, *number));
    return;
  }
  if (const auto* text = it->second.as_string())
    if (auto changed = set_hex_color_channel(*text, channel, *number)) it->second = Value(std::move(*changed));
}

// An object of index keys as the array those keys describe, holes holding 1.0.
Value::Array object_as_array(const Value::Object& obj, std::uint64_t n) {
  // Long enough for index n and for the largest usable key: keys "0" and "4" with n = 2 give
  // length 5. The caller has already limited n to kMaxPathIndex, so the array has at most 65536
  // elements.
  std::uint64_t length = n + 1;
  for (const auto& [key, value] : obj)
    if (auto i = parse_index(key); i && *i <= kMaxPathIndex) length = std::max(length, *i + 1);
  Value::Array out(length, Value(1.0));
  for (const auto& [key, value] : obj)  // byte order: of '1', '01', '+1' the last wins
    if (auto i = parse_index(key); i && *i <= kMaxPathIndex) out[*i] = value;
  return out;
}

// "blend" is refused only when it holds text; a number under the same key is still applied.
bool is_unapplied_blend(std::string_view last, const Value& v) {
  return last == "blendMode" || last == "blendStyle" || last == "fieldBlendMode" || last == "longShadowBlend" ||
         (last == "blend" && v.is_string());
}

// There is at least one segment even for an empty path, so callers may use back(). The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Direct layer fields are tried first, and each of them returns, so such a key never lands in the
// parameters as well. The requires tests let one template serve layer types that lack
// channel_opacity or parameters.
template <class Layer>
void apply_to_layer(Layer& layer, const std::string& path, const Value& value) {
  if constexpr (requires { layer.channel_opacity; })
    if (apply_channel_opacity_key(layer.channel_opacity, path, value)) return;
  if (path == "enabled") {
    // A locked layer can be switched on by an override but not off.
    if (auto b = value.as_bool(); b && (*b || !layer.locked)) layer.enabled = *b;
    return;
  }
  if (path == "opacity") {
    // Numbers above 1 are read as percentages: 50 becomes 0.5, while 1 stays 1.
    if (auto n = value.as_f64()) layer.opacity = float(*n > 1 ? *n / 100 : *n);
    return;
  }
  if constexpr (requires { layer.parameters; }) {
    auto* params = layer.parameters.as_object();
    if (!params) return;
    if (path.find('.') == std::string::npos)
      (*params)[path] = value;
    else
      set_parameter_at_path(*params, path, value);
  }
}

using OverrideEntry = std::unordered_map<std::string, Value>;

// The entries a layer or node takes, in two passes: whole values, then colour-channel
// selectors, so a channel lands on the colour it belongs to. Sorted so the result does not
// depend on the map's order.
template <class Fn>
void for_each_applied(const OverrideEntry& entry, Fn&& fn) {
  // Pointers into the entry avoid copying the values; the entry must not change while fn runs.
  std::vector<const std::pair<const std::string, Value>*> paths;
  for (const auto& p : entry) paths.push_back(&p);
  std::sort(paths.begin(), paths.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (bool selectors : {false, true})
    for (const auto* p : paths) {
      const auto segments = split_path(p->first);
      if (selector_channel(segments.back()).has_value() != selectors) continue;
      if (is_parameter_override_path(p->first, p->second)) fn(p->first, p->second);
    }
}

void write_into_object(Value::Object& obj, const std::string& path, const Value& value) {
  if (path.find('.') == std::string::npos)
    obj[path] = value;
  else
    set_parameter_at_path(obj, path, value);
}

template <class Layer>
void apply_entry(Layer& layer, const OverrideEntry& entry) {
  // Handled here because for_each_applied filters this key out; a layer without a mask ignores it.
  if (auto it = entry.find("mask.invert"); it != entry.end())
    if (auto b = it->second.as_bool(); b && layer.mask) layer.mask->invert = *b;
  for_each_applied(entry, [&](const std::string& path, const Value& value) { apply_to_layer(layer, path, value); });
}

// Keys that apply_scene_entry keeps out of the JSON form. blendMode is listed although
// for_each_applied drops it, so an entry with nothing else needs no JSON round trip.
bool is_scene_layer_key(std::string_view key) {
  return key == "enabled" || key == "opacity" || key == "blendMode" || key == "channelOpacity.red" ||
         key == "channelOpacity.green" || key == "channelOpacity.blue" || key == "channelOpacity.alpha";
}

// A 3D scene layer has no parameter object: its other fields (camera, render settings,
// environment) are reached through its JSON form, written out, changed and read back. A form
// that does not read back leaves the layer as the direct keys made it.
void apply_scene_entry(document::Scene3DDescriptor& layer, const OverrideEntry& entry) {
  apply_entry(layer, entry);
  if (std::all_of(entry.begin(), entry.end(), [](const auto& p) { return is_scene_layer_key(p.first); })) return;
  // Written out after apply_entry, so the form already carries the direct values and they are
  // still there when it replaces the layer.
  Value form = json::to_value(layer);
  if (!form.is_object()) form = Value(Value::Object{});
  for_each_applied(entry, [&](const std::string& path, const Value& value) {
    if (!is_scene_layer_key(path)) write_into_object(*form.as_object(), path, value);
  });
  if (auto back = json::from_value<document::Scene3DDescriptor>(form); back.ok()) layer = std::move(back).value();
}

}  // namespace

// The last segment decides at any depth, so "a.0.blendMode" is refused just like "blendMode".
bool is_parameter_override_path(std::string_view path, const Value& value) {
  if (path == "mask.invert") return false;
  const auto dot = path.rfind('.');
  return !is_unapplied_blend(dot == std::string_view::npos ? path : path.substr(dot + 1), value);
}

// Each turn uses up one key, or a key and an index, and moves current one container down. For
// "stops.2.x", "stops" must hold an array whose element 2 is an object, and the walk goes on
// inside it with "x" alone.
void set_parameter_at_path(Value::Object& params, std::span<const std::string_view> seg, Value value) {
  Value::Object* current = &params;
  while (true) {
    const std::size_t k = seg.size();
    if (k == 0) return;
    if (k == 1) {
      (*current)[seg[0]] = std::move(value);
      return;
    }
    // A selector counts only when exactly one segment precedes it in the current container, and
    // that segment names the colour.
    if (k == 2)
      if (auto channel = selector_channel(seg[1])) {
        write_channel(*current, seg[0], *channel, value);
        return;
      }
    if (auto n = parse_index(seg[1])) {
      if (*n > kMaxPathIndex) return;
      auto [it, inserted] = current->try_emplace(seg[0], Value(Value::Array{}));
      Value& slot = it->second;
      // An object such as {"0": a, "2": b} becomes [a, 1.0, b] for n up to 2; keys that are not
      // indices are not carried over. The new array is complete before the assignment destroys the
      // object that obj points into.
      if (const auto* obj = slot.as_object()) slot = Value(object_as_array(*obj, *n));
      auto* arr = slot.as_array();
      if (!arr) return;
      // Writing v at index 3 of [a, b] pads the gap and gives [a, b, 1.0, v].
      if (k == 2) {
        while (arr->size() <= *n) arr->push_back(Value(1.0));
        (*arr)[*n] = std::move(value);
        return;
      }
      // A longer path needs an element that is already an object; unlike the last-segment case
      // above, nothing is padded for it.
      if (*n >= arr->size() || !(*arr)[*n].is_object()) return;
      current = (*arr)[*n].as_object();
      seg = seg.subspan(2);
      continue;
    }
    // A missing key is created as an empty object to descend into; an existing value of another
    // type stops the walk.
    auto [it, inserted] = current->try_emplace(seg[0], Value(Value::Object{}));
    if (!it->second.is_object()) return;
    current = it->second.as_object();
    seg = seg.subspan(1);
  }
}

void set_parameter_at_path(Value::Object& params, std::string_view path, Value value) {
  const auto segments = split_path(path);
  set_parameter_at_path(params, segments, std::move(value));
}

// Expands short forms, replaces one byte and writes the long lower-case form: "#f00" with channel
// 1 and value 128 becomes "#ff8000".
std::optional<std::string> set_hex_color_channel(std::string_view color, int channel, double value) {
  if (color.empty() || color[0] != '#' || channel < 0 || channel > 3 || !std::isfinite(value)) return std::nullopt;
  std::string digits(color.substr(1));
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (digits.size() <= 4) {
    std::string wide;
    for (char c : digits) wide += {c, c};
    digits = wide;
  }
  const bool had_alpha = digits.size() == 8;
  int parts[4] = {0, 0, 0, 255};
  for (int i = 0; i < int(digits.size() / 2); ++i)
    parts[i] = std::stoi(digits.substr(std::size_t(i) * 2, 2), nullptr, 16);
  parts[channel] = int(channel_byte(channel, value));
  static const char* hex = "0123456789abcdef";
  std::string out = "#";
  // The alpha pair is written if the text had one or if alpha is the channel being set: "#000000"
  // with alpha 0.5 becomes "#00000080".
  const int count = had_alpha || channel == 3 ? 4 : 3;
  for (int i = 0; i < count; ++i) out += {hex[parts[i] >> 4], hex[parts[i] & 15]};
  return out;
}

// The result says whether the key belongs here, not whether a value was stored: true for an
// unusable value keeps apply_to_layer from writing the key into the parameters.
bool apply_channel_opacity_key(std::optional<ChannelOpacity>& channels, std::string_view key, const Value& value) {
  float ChannelOpacity::*member = nullptr;
  if (key == "channelOpacity.red") member = &ChannelOpacity::red;
  if (key == "channelOpacity.green") member = &ChannelOpacity::green;
  if (key == "channelOpacity.blue") member = &ChannelOpacity::blue;
  if (key == "channelOpacity.alpha") member = &ChannelOpacity::alpha;
  if (!member) return false;
  const auto n = value.as_f64();
  if (!n || !std::isfinite(*n)) return true;
  // The first usable value creates the whole group, so the other channels start from
  // ChannelOpacity's defaults.
  if (!channels) channels = ChannelOpacity{};
  (*channels).*member = float(std::clamp(*n, 0.0, 1.0));
  return true;
}

void apply_stack_value_overrides(std::vector<StackItem>& items, const StackValueOverrides& overrides) {
  for (StackItem& item : items)
    std::visit(
        [&](auto& layer) {
          const auto it = overrides.find(layer.id);
          // The children of a 3D scene are nodes with an id and parameters, not stack items, so
          // they are written here instead of by the recursive call.
          if constexpr (requires { layer.camera_id; }) {
            if (it != overrides.end()) apply_scene_entry(layer, it->second);
            for (auto& node : layer.children) {
              const auto n = overrides.find(node.id);
              if (n == overrides.end()) continue;
              if (!node.parameters.is_object()) node.parameters = Value(Value::Object{});
              for_each_applied(n->second, [&](const std::string& path, const Value& value) {
                write_into_object(*node.parameters.as_object(), path, value);
              });
            }
          } else {
            if (it != overrides.end()) apply_entry(layer, it->second);
            if constexpr (requires { layer.children; }) apply_stack_value_overrides(layer.children, overrides);
          }
          // Runs whether or not the layer has an entry of its own, since the mask's children are
          // looked up by their own ids.
          if (layer.mask) apply_stack_value_overrides(layer.mask->children, overrides);
        },
        static_cast<StackItem::variant&>(item));
}

std::vector<StackItem> resolve_animated_stack_tail(std::span<const StackItem> items, std::size_t start,
                                                   const StackValueOverrides& overrides) {
  // A start past the end is cut to the size and gives an empty tail.
  std::vector<StackItem> tail(items.begin() + std::ptrdiff_t(std::min(start, items.size())), items.end());
  apply_stack_value_overrides(tail, overrides);
  return collect_enabled_stack_items(tail, 0);
}

}  // namespace qv
