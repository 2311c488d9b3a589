/*
 * Reads the preview catalogue's entries and turns their animation into render-form tracks. The
 * tables accept keyframes without ids and with free-text easing. The conversion then supplies what
 * the render form needs: ids made from positions, the one shared effect id and a proper
 * interpolation. It cannot fail, because an unknown easing has a fallback and a missing animation
 * gives an empty result.
 */
#include "document/spec_animation.hpp"

#include <cstddef>
#include <string>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const SpecKeyframe*) {
  using K = SpecKeyframe;
  // As `interpolation` is read as plain text, an unknown easing name does not fail the entry here;
  // the conversion settles it later.
  static const RecordDesc d =
      record<K>("SpecKeyframe", {
                                    field<&K::timestamp>("timestamp"),
                                    field<&K::value>("value"),
                                    field<&K::interpolation>("interpolation").defaulted().omit_if_none(),
                                });
  return d;
}

const RecordDesc& record_desc(const SpecTrack*) {
  using T = SpecTrack;
  static const RecordDesc d =
      record<T>("SpecTrack", {field<&T::parameter_path>("parameterPath"), field<&T::keyframes>("keyframes")});
  return d;
}

const RecordDesc& record_desc(const SpecAnimation*) {
  using A = SpecAnimation;
  static const RecordDesc d =
      record<A>("SpecAnimation", {field<&A::duration>("duration"), field<&A::tracks>("tracks")});
  return d;
}

const RecordDesc& record_desc(const PreviewSpec*) {
  using P = PreviewSpec;
  // An entry without `parameters` keeps the struct's empty object, so such a preview still has an
  // object to work with.
  static const RecordDesc d = record<P>("PreviewSpec", {
                                                           field<&P::preview_key>("previewKey"),
                                                           field<&P::effect_type>("effectType"),
                                                           field<&P::parameters>("parameters").defaulted(),
                                                           field<&P::animation>("animation").defaulted(),
                                                       });
  return d;
}

Result<std::optional<SpecAnimation>, JsonError> read_spec_animation(std::string_view text) {
  return from_text<std::optional<SpecAnimation>>(text);
}
Result<std::vector<SpecTrack>, JsonError> read_spec_tracks(std::string_view text) {
  return from_text<std::vector<SpecTrack>>(text);
}
Result<std::vector<SpecKeyframe>, JsonError> read_spec_keyframes(std::string_view text) {
  return from_text<std::vector<SpecKeyframe>>(text);
}

namespace {

// An empty optional equals none of the texts and reaches the last line. So does "custom", which
// could not be honoured anyway, since a spec keyframe has no curve to carry over.
KeyframeInterpolation preview_interpolation(const std::optional<std::string>& text) {
  if (text == "linear") return KeyframeInterpolation::Linear;
  if (text == "ease-in") return KeyframeInterpolation::EaseIn;
  if (text == "ease-out") return KeyframeInterpolation::EaseOut;
  if (text == "step") return KeyframeInterpolation::Step;
  return KeyframeInterpolation::EaseInOut;
}

}  // namespace

PreviewAnimation build_preview_animation_tracks(const PreviewSpec& spec) {
  PreviewAnimation out;
  // Gives no tracks and a duration of 0.
  if (!spec.animation) return out;
  out.duration = spec.animation->duration;
  for (std::size_t i = 0; i < spec.animation->tracks.size(); ++i) {
    const SpecTrack& from = spec.animation->tracks[i];
    // The reference stays good because `out.tracks` grows again only in the next round, after its
    // last use. The same holds for `kf` below.
    RenderAnimationTrack& track = out.tracks.emplace_back();
    track.id = "preview-trk-" + std::to_string(i);
    track.effect_id = std::string(preview_effect_id);
    track.parameter_path = from.parameter_path;
    for (std::size_t k = 0; k < from.keyframes.size(); ++k) {
      const SpecKeyframe& from_kf = from.keyframes[k];
      RenderKeyframe& kf = track.keyframes.emplace_back();
      // Both indices are needed for an id that is unique across tracks, and the dash keeps track
      // 1, keyframe 12 ("1-12") apart from track 11, keyframe 2 ("11-2").
      kf.id = "preview-kf-" + std::to_string(i) + "-" + std::to_string(k);
      // Times are copied as they stand, without sorting or a check against the duration. The
      // fields not set here keep their defaults, so the keyframe is enabled and has no name or
      // curve.
      kf.timestamp = from_kf.timestamp;
      kf.value = from_kf.value;
      kf.interpolation = preview_interpolation(from_kf.interpolation);
    }
  }
  return out;
}

}  // namespace qv::document
