// Small records, enums and unions declared only for the tests, each showing one rule of the
// record conventions (names follow the examples the rules are stated with).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record_desc.hpp"
#include "json/transform.hpp"

namespace qv::json::testing {

// Two optional bounds; refuses unknown keys.
struct ParamRange {
  std::optional<float> min;
  std::optional<float> max;
};
const RecordDesc& record_desc(const ParamRange*);

// Strict numbers, all defaulted.
struct Numbers {
  std::uint8_t small = 0;
  std::uint32_t count = 0;
  float gain = 1;
  double precise = 0;
  std::int32_t offset = 0;
};
const RecordDesc& record_desc(const Numbers*);

// Lenient numbers, all defaulted.
struct Lenients {
  std::uint8_t level = 0;
  std::uint32_t count = 0;
  std::uint64_t big = 0;
  std::optional<std::uint32_t> maybe;
  std::optional<std::uint64_t> maybe_big;
};
const RecordDesc& record_desc(const Lenients*);

// Three defaulted fields before a required one.
struct Layered {
  float a = 0;
  float b = 0;
  float c = 0;
  float needed = 0;
};
const RecordDesc& record_desc(const Layered*);

enum class Source { Image, Video, Live };
const EnumDesc& enum_desc(const Source*);
enum class MotionShape { Ramp };
const EnumDesc& enum_desc(const MotionShape*);

// Enumerations, a colour, text, a flag and a list.
struct Media {
  Source source = Source::Image;
  std::optional<Source> fallback;
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};
  std::string name;
  bool flag = false;
  std::vector<Vec2> points;
};
const RecordDesc& record_desc(const Media*);

// Internally tagged by "kind"; its variants refuse unknown keys.
struct Drift {
  float rate = 0;
  float depth = 0;
};
struct Cycle {
  float period = 0;
  float phase = 0;
};
struct Curve {
  std::vector<float> points;
  float speed = 0;
  bool loop = false;
};
const RecordDesc& record_desc(const Drift*);
const RecordDesc& record_desc(const Cycle*);
const RecordDesc& record_desc(const Curve*);
struct LinkedProgram : std::variant<Drift, Cycle, Curve> {
  using variant::variant;
};
const UnionDesc& union_desc(const LinkedProgram*);

// Adjacently tagged ("event_type", "properties"); the second refuses other keys.
struct AppOpened {};
struct ExportDone {
  std::string format;
  std::uint32_t frames = 0;
};
const RecordDesc& record_desc(const ExportDone*);
struct ProductEvent : std::variant<AppOpened, ExportDone> {
  using variant::variant;
};
const UnionDesc& union_desc(const ProductEvent*);
struct StrictEvent : std::variant<AppOpened, ExportDone> {
  using variant::variant;
};
const UnionDesc& union_desc(const StrictEvent*);

// Untagged: a number, a text or a point.
struct Amount : std::variant<float, std::string, Vec2> {
  using variant::variant;
};
const UnionDesc& union_desc(const Amount*);

// An alternative key, a field written only when present and one written only off default.
struct Layer {
  float opacity = 1;
  std::optional<std::string> label;
  bool locked = false;
  std::optional<LinkedProgram> program;
  std::optional<ParamRange> range;
};
const RecordDesc& record_desc(const Layer*);

// A flattened record; and one without array form.
struct Common {
  bool enabled = true;
  std::string id;
};
const RecordDesc& record_desc(const Common*);
struct Item {
  std::string name;
  Common common;
};
const RecordDesc& record_desc(const Item*);
struct ObjectOnly {
  float x = 0;
};
const RecordDesc& record_desc(const ObjectOnly*);

// An opaque JSON field and a fixed tuple.
struct Holder {
  Value data;
  std::tuple<float, std::string> pair{0.0f, ""};
};
const RecordDesc& record_desc(const Holder*);

// A record whose items are tagged unions, as a stack holds its items.
struct Programs {
  std::vector<LinkedProgram> items;
};
const RecordDesc& record_desc(const Programs*);

// A record that holds records of its own kind, as groups hold groups: its readers recurse as
// deep as the input goes.
struct Group {
  std::vector<Group> children;
};
const RecordDesc& record_desc(const Group*);

}  // namespace qv::json::testing
