/*
 * Builds a synthetic project document from plain counts and turns it into manifest text. Small
 * helpers each derive one record from an index by modular arithmetic, with no clock or random
 * source, so equal sizes give equal documents. make_project fills the stack first, then the
 * animation, whose tracks and presets refer to layers and tracks by ids formatted the same way, so
 * an id pattern changed in one helper must be changed where it is referred to. make_manifest_text
 * hands the finished document to the project writer.
 */
#include "project_doc.hpp"

#include <fmt/format.h>

namespace qv::bench {

using document::StackItem;
using json::Value;

namespace {

const char* const effect_types[] = {"pixelate", "rgb_shift", "glitch_blocks", "film_grain", "vignette", "long_shadow"};
const char* const blend_modes[] = {"normal", "screen", "multiply", "overlay"};

// Some ninety entries: numbers of every form, texts, flags, a colour, a list of points, a
// transform and a field input.
Value parameters(int i) {
  Value::Object p;
  // The remainder is taken before the division, so values stay between 0 and 999/7, and most have
  // long fractions that exercise number reading and writing: i = 1, k = 2 gives 59 / 7.0, about
  // 8.43.
  for (int k = 0; k < 76; ++k) p.emplace(fmt::format("amount{}", k), (i * 37 + k * 11) % 1000 / 7.0);
  for (int k = 0; k < 6; ++k) p.emplace(fmt::format("count{}", k), (i + k) % 64);
  p.emplace("offset", -(i % 17));
  // Multiplied in 64 bits because the product would overflow a 32-bit int from i = 2148 on.
  p.emplace("seed", std::uint64_t{1000003} * static_cast<std::uint64_t>(i));
  p.emplace("mode", effect_types[i % 6]);
  // The quotes inside the text make the writer escape and the reader unescape.
  p.emplace("label", fmt::format("Layer \"{}\" copy", i));
  p.emplace("invert", i % 2 == 0);
  p.emplace("sizeUnit", "%");
  p.emplace("color", Value::Array{i % 256, (i * 3) % 256, (i * 7) % 256, 255});
  Value::Array points;
  // The product is taken before the remainder: i = 2, k = 5 gives x = 0.625 and y = (10 % 9) * 0.1
  // = 0.1.
  for (int k = 0; k < 12; ++k) points.push_back(Value::Object{{"x", k * 0.125}, {"y", (k * i % 9) * 0.1}});
  p.emplace("points", std::move(points));
  p.emplace("transform", Value::Object{{"translate", Value::Array{i % 100, -(i % 50)}},
                                       {"rotate", i % 360},
                                       {"scale", Value::Array{1, 1}},
                                       {"anchor", Value::Array{0.5, 0.5}}});
  p.emplace("casterField",
            Value::Object{
                {"semantic", "height"},
                {"source", Value::Object{{"kind", "procedural"},
                                         {"shape", Value::Object{{"kind", "radial"}, {"radius", 0.25 + i % 4 * 0.1}}}}},
                {"blurPx", 2.5}});
  return Value(std::move(p));
}

document::EffectDescriptor effect(int i) {
  document::EffectDescriptor e;
  e.id = fmt::format("item-{}", i);
  e.type = effect_types[i % 6];
  e.enabled = i % 7 != 0;
  e.parameters = parameters(i);
  e.order = i;
  e.blend_mode = blend_modes[i % 4];
  e.opacity = static_cast<float>(i % 10) / 10.0f;
  e.channel_opacity = document::ChannelOpacity{1, 0.5f, 1, 1};
  e.name = fmt::format("Effect {}", i);
  // Every fifth effect carries a mask with one nested effect. It is built here with two parameters
  // rather than by calling effect(), which would recurse without end for such an index.
  if (i % 5 == 0) {
    document::EffectDescriptor inner;
    inner.id = fmt::format("mask-item-{}", i);
    inner.type = "noise";
    inner.enabled = true;
    inner.parameters = Value::Object{{"scale", 2}, {"seed", i}};
    e.mask = document::MaskGroup{.id = fmt::format("mask-{}", i), .children = {StackItem(std::move(inner))}};
  }
  return e;
}

document::Keyframe keyframe(int track, int k) {
  document::Keyframe f;
  f.id = fmt::format("kf-{}-{}", track, k);
  f.timestamp = k / 30.0;
  // Every third keyframe holds a colour text, the others a number from 0 to 0.99. The unsigned
  // factor makes the product wrap instead of overflowing; the low 24 bits give six padded hex
  // digits, so k = 3 becomes "#a66d13".
  f.value = k % 3 == 0 ? Value(fmt::format("#{:06x}", (k * 2654435761u) & 0xffffff)) : Value(k % 100 / 100.0);
  f.interpolation = k % 4 == 0 ? "ease-in-out" : "linear";
  // Same condition as the easing above, so control points appear just on the eased keyframes.
  if (k % 4 == 0) f.bezier = std::array<double, 4>{0.42, 0, 0.58, 1};
  if (k % 50 == 0) f.name = fmt::format("Marker {}", k);
  return f;
}

document::PresetInstance preset_instance(int i) {
  document::PresetInstance p;
  p.id = fmt::format("preset-{}", i);
  // 100 is the number of tracks that the default 1000 layers produce; fewer layers make fewer
  // tracks.
  p.track_id = fmt::format("track-{}", i % 100);
  p.preset_type = i % 2 ? "lfo" : "audio_pulse";
  p.parameters = {{"rate", Value(0.5 + i % 8)}, {"shape", Value("sine")}, {"depth", Value(i % 10 / 10.0)}};
  p.start_time = i * 0.25;
  // Each instance lasts four seconds and starts a quarter second after the one before, so
  // neighbours overlap.
  p.end_time = i * 0.25 + 4;
  p.baseline_value = 0.5;
  p.parameter_range = document::PresetParameterRange{0.0, 1.0};
  // The remainder keeps the controller number within 0 to 127 before it is narrowed to a byte.
  if (i % 10 == 0)
    p.midi_input =
        document::MidiInputConfiguration{document::MidiInputSource(document::MidiInputAbsolute{
                                             0, document::MidiCcMessage::Cc, static_cast<std::uint8_t>(i % 128)}),
                                         {0, 1, false, false}};
  if (i % 3 == 0) p.motion_shape = "ramp";
  p.timeline_group_id = fmt::format("group-{}", i % 20);
  return p;
}

}  // namespace

document::QuorvaneProject make_project(const ManifestSize& size) {
  document::QuorvaneProject doc;
  doc.version = "1.4.3";
  doc.id = "bench-project";
  doc.name = "Benchmark project";
  // Fixed times keep the text the same from run to run.
  doc.created_at = "2026-01-01T00:00:00Z";
  doc.updated_at = "2026-01-02T00:00:00Z";
  doc.media.primary = document::MediaAsset{.type = document::MediaAssetType::Video,
                                           .reference_type = document::MediaReferenceType::Relative,
                                           .path = "media/clip.mp4",
                                           .filename = "clip.mp4",
                                           .mime_type = "video/mp4",
                                           .dimensions = {3840, 2160},
                                           .duration = 120.0,
                                           .frame_rate = 29.97};
  doc.canvas.view_state = document::ViewState{1.25, -40, 12.5};
  // The step is in the body, since a group uses up two indices: i = 9 makes group-9 with item-9
  // and item-10, and the loop goes on at 11. With 1000 layers the last group starts at 999 and so
  // also holds item-1000.
  for (int i = 0; i < size.layers;) {
    if (i % 10 == 9) {
      document::GroupDescriptor g;
      g.id = fmt::format("group-{}", i);
      g.name = fmt::format("Group {}", i);
      g.enabled = true;
      g.order = i;
      g.children = {StackItem(effect(i)), StackItem(effect(i + 1))};
      doc.items.emplace_back(std::move(g));
      i += 2;
    } else {
      doc.items.emplace_back(effect(i++));
    }
  }
  document::Scene3DDescriptor scene;
  scene.id = "scene";
  scene.name = "Scene";
  // Must equal the id of the camera node among the children below.
  scene.camera_id = "cam";
  scene.environment = document::default_scene3d_environment();
  scene.render = document::default_scene3d_render_settings();
  scene.children = {
      document::Scene3DNode{"cam", "camera", "orbitCamera", "Camera", true, 0, Value::Object{{"fov", 50}}}};
  doc.items.emplace_back(std::move(scene));

  document::AnimationProject anim{.id = "anim",
                                  .name = "Timeline",
                                  .duration = 120,
                                  .frame_rate = 30,
                                  .created_at = doc.created_at,
                                  .updated_at = doc.updated_at};
  // At least one track, so that the keyframes are still made with fewer than ten layers.
  const int tracks = std::max(1, size.layers / 10);
  for (int t = 0; t < tracks; ++t) {
    // Track 1 targets item-10, which sits inside group-9. The path stays within amount0 to
    // amount29, which parameters() gives to each effect.
    document::AnimationTrack track{.id = fmt::format("track-{}", t),
                                   .effect_id = fmt::format("item-{}", t * 10),
                                   .parameter_path = fmt::format("amount{}", t % 30)};
    // Deals the keyframes out in turn: with 100 tracks, track 3 takes 3, 103, 203 and so on. Each
    // number is used once, so the total is size.keyframes, and times rise within a track.
    for (int k = t; k < size.keyframes; k += tracks) track.keyframes.push_back(keyframe(t, k));
    anim.tracks.push_back(std::move(track));
  }
  for (int i = 0; i < size.preset_instances; ++i) anim.preset_instances.push_back(preset_instance(i));
  // The animation is moved from here, so tracks and presets have to be added before this.
  doc.animation = document::AnimationSettings{
      .enabled = true, .preview_mode = document::AnimationPreviewMode::Animation, .project = std::move(anim)};
  doc.audio = document::AudioSettings{.source = "file", .path = "media/track.wav", .filename = "track.wav"};
  doc.control_bindings.push_back(document::ControlBinding{
      .id = "b1",
      .enabled = true,
      .target = document::ControlTarget(document::ControlParameterTarget{"item-0", "amount0", {}}),
      .range = document::ControlNumericRange{0, 1, false, false},
      .osc = document::ControlOscSource{"/amount"}});
  return doc;
}

std::string make_manifest_text(const ManifestSize& size) {
  return document::write_project_manifest(make_project(size));
}

}  // namespace qv::bench
