// The small records that effect parameters hold in lists: gradient stops, points, twist stops,
// puppet pins and reaction seeds, and what the interactive effects keep of the user's work on
// the canvas (smart-mask regions and prompts, brush strokes, selection regions, liquify anchors,
// pinned sparkles). Read as given: nothing is clamped, sorted or parsed; the effects give the
// values their meaning. Members are named as their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// One stop of a colour gradient; the gradient set-up parses the colour and orders the stops.
struct ColorStop {
  float position = 0;
  std::string color;
  std::optional<float> alpha;
  std::optional<std::string> interp;
};

struct Point2 {
  float x = 0;
  float y = 0;
};

struct TwistStop {
  float v = 0;
  float angleDeg = 0;
};

struct PuppetPin {
  std::string id;
  float restX = 0.5f;
  float restY = 0.5f;
  float x = 0.5f;
  float y = 0.5f;
  float rotationDeg = 0;
  std::string rotationMode = "manual";
  float depth = 0;
  bool fixed = false;
};

struct ReactionSeedPoint {
  float x = 0.5f;
  float y = 0.5f;
  float radius = 0.02f;
  float polarity = 1;
};

enum class SmartMaskPromptOp : std::uint8_t { Add, Subtract };

struct SmartMaskRegion {
  std::string id;
  SmartMaskPromptOp op = SmartMaskPromptOp::Add;
  float seedX = 0;
  float seedY = 0;
};

struct SmartMaskSamPrompt {
  std::string id;
  SmartMaskPromptOp op = SmartMaskPromptOp::Add;
  float x = 0;
  float y = 0;
};

struct BrushStroke {
  std::string strokeId;
  float x = 0;
  float y = 0;
  float size = 8;
  std::string sizeUnit = "%";
  float hardness = 0.7f;
  std::string color = "#ffffff";
  float opacity = 1;
  float angle = 0;
  std::string shape = "round";  // the brush accepts "round" and "square"
  std::string mode = "normal";  // "erase", "eraser", "dodge", "burn", "sponge"; anything else paints
};

struct Point {
  double x = 0;
  double y = 0;
};

struct SelectRegion {
  std::string id;
  std::string op = "add";           // free text, unlike the smart masks' op
  std::string regionType = "wand";  // "polygon", "magnetic_polygon"
  std::vector<Point> points;
  double seedX = 0.5;
  double seedY = 0.5;
  std::uint32_t tolerance = 32;
  bool contiguous = true;
};

struct LiquifyAnchor {
  std::string kind = "forward_warp";  // "twirl", "pucker", "bloat"; anything else warps forward
  float x = 0;
  float y = 0;
  float dx = 0;
  float dy = 0;
  float radius = 8;  // in the liquify record's radius unit
  float strength = 1;
};

struct LockedSparklePosition {
  float x = 0;
  float y = 0;
  std::optional<float> uSize;
  std::optional<float> uIntensity;
};

const json::RecordDesc& record_desc(const ColorStop*);
const json::RecordDesc& record_desc(const Point2*);
const json::RecordDesc& record_desc(const TwistStop*);
const json::RecordDesc& record_desc(const PuppetPin*);
const json::RecordDesc& record_desc(const ReactionSeedPoint*);
const json::EnumDesc& enum_desc(const SmartMaskPromptOp*);
const json::RecordDesc& record_desc(const SmartMaskRegion*);
const json::RecordDesc& record_desc(const SmartMaskSamPrompt*);
const json::RecordDesc& record_desc(const BrushStroke*);
const json::RecordDesc& record_desc(const Point*);
const json::RecordDesc& record_desc(const SelectRegion*);
const json::RecordDesc& record_desc(const LiquifyAnchor*);
const json::RecordDesc& record_desc(const LockedSparklePosition*);

// The member a text names. `entry` is the value of the one-key object form (null names the
// member; anything else is refused as a unit variant's wrong type); absent for a plain string.
Result<SmartMaskPromptOp, json::JsonError> identify_smart_mask_prompt_op(std::string_view text,
                                                                         const json::Value* entry = nullptr);

// Each takes the value of the parent record's list key: an array, in whose order the list comes.
Result<std::vector<ColorStop>, json::JsonError> color_stops_from_value(const json::Value& v);
Result<std::vector<Point2>, json::JsonError> point2_list_from_value(const json::Value& v);
Result<std::vector<TwistStop>, json::JsonError> twist_stops_from_value(const json::Value& v);
Result<std::vector<PuppetPin>, json::JsonError> puppet_pins_from_value(const json::Value& v);
Result<std::vector<ReactionSeedPoint>, json::JsonError> reaction_seed_points_from_value(const json::Value& v);
Result<std::vector<SmartMaskRegion>, json::JsonError> smart_mask_regions_from_value(const json::Value& v);
Result<std::vector<SmartMaskSamPrompt>, json::JsonError> smart_mask_sam_prompts_from_value(const json::Value& v);
Result<std::vector<BrushStroke>, json::JsonError> brush_strokes_from_value(const json::Value& v);
Result<std::vector<SelectRegion>, json::JsonError> select_regions_from_value(const json::Value& v);
Result<std::vector<Point>, json::JsonError> select_region_points_from_value(const json::Value& v);
Result<std::vector<LiquifyAnchor>, json::JsonError> liquify_anchors_from_value(const json::Value& v);
Result<std::vector<LockedSparklePosition>, json::JsonError> locked_sparkle_positions_from_value(const json::Value& v);

}  // namespace qv::effects
