// A project-like document for the benchmark: a stack of tagged items (effects with parameter
// objects and masks, groups with children), and the generator of its text.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record_desc.hpp"

namespace qv::bench {

struct ChannelOpacity {
  float r = 1, g = 1, b = 1, a = 1;
};

struct MaskGroup {
  bool enabled = true;
  bool inverted = false;
  std::string mode = "add";
  std::vector<std::string> layers;
};

struct StackItem;

struct EffectItem {
  std::string id;
  std::string name;
  bool enabled = true;
  std::int32_t order = 0;
  std::optional<std::string> blend_mode;
  std::optional<float> opacity;
  std::string type;
  json::Value parameters;
  std::optional<MaskGroup> mask;
  std::optional<ChannelOpacity> channel_opacity;
};

struct GroupItem {
  std::string id;
  std::string name;
  bool enabled = true;
  std::int32_t order = 0;
  bool collapsed = false;
  std::vector<StackItem> children;
};

struct StackItem : std::variant<EffectItem, GroupItem> {
  using variant::variant;
};

struct Canvas {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::array<std::uint8_t, 4> background{0, 0, 0, 255};
};

struct ProjectDoc {
  std::string version;
  std::string name;
  Canvas canvas;
  std::vector<StackItem> stack;
};

const json::RecordDesc& record_desc(const ChannelOpacity*);
const json::RecordDesc& record_desc(const MaskGroup*);
const json::RecordDesc& record_desc(const EffectItem*);
const json::RecordDesc& record_desc(const GroupItem*);
const json::UnionDesc& union_desc(const StackItem*);
const json::RecordDesc& record_desc(const Canvas*);
const json::RecordDesc& record_desc(const ProjectDoc*);

// About `items` stack items (every tenth a group of three), each with a parameter object of
// some sixty entries; deterministic.
std::string make_project_text(int items);

}  // namespace qv::bench
