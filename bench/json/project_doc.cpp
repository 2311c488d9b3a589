#include "project_doc.hpp"

#include <fmt/format.h>

#include "json/record.hpp"

namespace qv::bench {

using namespace json;

const RecordDesc& record_desc(const Canvas*) {
  static const RecordDesc d = record<Canvas>("CanvasSettings", {
      field<&Canvas::width>("width").defaulted(), field<&Canvas::height>("height").defaulted(),
      field<&Canvas::background>("background").defaulted()});
  return d;
}

const RecordDesc& record_desc(const ProjectDoc*) {
  static const RecordDesc d = record<ProjectDoc>("QuorvaneProject", {
      field<&ProjectDoc::version>("version"), field<&ProjectDoc::name>("name").defaulted(),
      field<&ProjectDoc::canvas>("canvas").defaulted(), field<&ProjectDoc::stack>("stack").defaulted()});
  return d;
}

namespace {

const char* const effect_types[] = {"pixelate", "rgbShift", "glitchBlocks", "filmGrain", "vignette", "curves"};
const char* const blend_modes[] = {"normal", "screen", "multiply", "overlay"};

// A parameter object of some sixty entries: numbers of every form, texts, flags, colours, a
// list of points and a nested block.
std::string parameters(int i) {
  std::string p = "{";
  for (int k = 0; k < 40; ++k) p += fmt::format("\"amount{}\":{},", k, (i * 37 + k * 11) % 1000 / 7.0);
  for (int k = 0; k < 6; ++k) p += fmt::format("\"count{}\":{},", k, (i + k) % 64);
  p += fmt::format("\"offset\":{},\"seed\":{},", -(i % 17), 1000003LL * i);
  p += fmt::format("\"mode\":\"{}\",\"colorSpace\":\"oklab\",\"label\":\"Layer \\\"{}\\\" copy\",", effect_types[i % 6], i);
  p += "\"enabled\":true,\"invert\":false,\"sizeUnit\":\"%\",";
  p += fmt::format("\"color\":[{},{},{},255],", i % 256, (i * 3) % 256, (i * 7) % 256);
  p += "\"points\":[";
  for (int k = 0; k < 16; ++k) p += fmt::format("{}{{\"x\":{},\"y\":{}}}", k ? "," : "", k * 0.125, (k * i % 9) * 0.1);
  p += fmt::format("],\"transform\":{{\"translate\":[{},{}],\"rotate\":{},\"scale\":[1,1],\"anchor\":[0.5,0.5]}}}}",
                   i % 100, -(i % 50), i % 360);
  return p;
}

std::string effect(int i) {
  return fmt::format(
      "{{\"kind\":\"effect\",\"id\":\"item-{}\",\"name\":\"Effect {}\",\"enabled\":true,\"order\":{},"
      "\"blendMode\":\"{}\",\"opacity\":{},\"type\":\"{}\",\"parameters\":{},"
      "\"mask\":{{\"id\":\"mask-{}\",\"invert\":false,\"disabled\":false,\"children\":[]}},"
      "\"channelOpacity\":{{\"red\":1,\"green\":0.5,\"blue\":1,\"alpha\":1}}}}",
      i, i, i, blend_modes[i % 4], (i % 10) / 10.0, effect_types[i % 6], parameters(i), i);
}

}  // namespace

std::string make_project_text(int items) {
  std::string s = "{\"version\":\"1.4.3\",\"name\":\"Benchmark project\",\"canvas\":{\"width\":3840,\"height\":2160,"
                  "\"background\":[16,16,16,255]},\"stack\":[";
  for (int i = 0; i < items; ++i) {
    if (i) s += ',';
    if (i % 10 == 9) {
      s += fmt::format("{{\"kind\":\"group\",\"id\":\"group-{}\",\"name\":\"Group {}\",\"enabled\":true,\"order\":{},"
                       "\"collapsed\":false,\"children\":[{},{},{}]}}",
                       i, i, i, effect(i * 100 + 1), effect(i * 100 + 2), effect(i * 100 + 3));
    } else {
      s += effect(i);
    }
  }
  s += "]}";
  return s;
}

}  // namespace qv::bench
