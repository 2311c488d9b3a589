/*
 * Poses a glTF model at one moment of one animation clip. pose_gltf_model copies the template's
 * nodes, works out the clip's length and the time within it, then lets each usable channel
 * overwrite one property of its target node through sample_keyframes. The changed nodes go to
 * build_posed_meshes, which returns new meshes and leaves the template as it was. A document
 * without clips yields the rest pose by the same path.
 */
#include "scene3d/gltf_animation.hpp"

#include <cmath>

namespace qv::scene3d {

// Picks the keys a and b around t, then blends them component by component. Up to the first key
// and from the last key on both are the same key, so s is 0 and that key's value is held. Key
// times {0, 1, 3} and t = 2 give a = 1, b = 2, span 2 and s = 0.5.
std::vector<float> sample_keyframes(const std::vector<float>& times, const std::vector<float>& values,
                                    std::size_t c, std::string_view interpolation, float t) {
  const std::size_t n = times.size();
  std::size_t a = 0, b = 0;
  if (n > 0 && t > times[0]) {
    if (t >= times[n - 1]) {
      a = b = n - 1;
    } else {
      // upper_bound finds the first key later than t, so a time exactly on a key starts from that
      // key, and STEP switches there.
      std::size_t h = std::size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
      h = std::min(h, n - 1);
      b = h;
      a = h > 0 ? h - 1 : 0;
    }
  }
  const float span = n > 0 ? std::max(times[b] - times[a], 1e-6f) : 1e-6f;
  const float s = a == b ? 0.0f : std::clamp((t - times[a]) / span, 0.0f, 1.0f);
  // A value list shorter than the keys need is not read past its end: a missing end value repeats
  // the start value, other gaps read as 0.
  auto at = [&](std::size_t i) { return i < values.size() ? values[i] : 0.0f; };
  auto at_or = [&](std::size_t i, float fallback) { return i < values.size() ? values[i] : fallback; };
  std::vector<float> out(c);
  if (interpolation == "CUBICSPLINE") {
    const float s2 = s * s, s3 = s2 * s;
    for (std::size_t k = 0; k < c; ++k) {
      // Cubic keys store three groups of c floats: in-tangent, value, out-tangent. With c = 3 the
      // value of key 1 starts at (3 * 1 + 1) * 3 = 12. The tangents are per second, hence the
      // factor span.
      float p0 = at((3 * a + 1) * c + k), m0 = at((3 * a + 2) * c + k);
      float p1 = at_or((3 * b + 1) * c + k, p0), m1 = at(3 * b * c + k);
      out[k] = (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * span * m0 + (3 * s2 - 2 * s3) * p1 +
               (s3 - s2) * span * m1;
    }
    return out;
  }
  for (std::size_t k = 0; k < c; ++k) {
    float va = at(a * c + k), vb = at_or(b * c + k, va);
    out[k] = interpolation == "STEP" ? va : va + s * (vb - va);
  }
  if (c == 4) {
    float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
    for (float& v : out) v /= std::max(len, 1e-6f);
  }
  return out;
}

Result<std::vector<SceneMeshInstance>> pose_gltf_model(const GltfSource& source, const GltfModelTemplate& model,
                                                       const json::Value& parameters) {
  std::vector<GltfNodeState> nodes = model.nodes;
  DecodeBudget budget;
  const json::Value* list = source.document.find("animations");
  const json::Value::Array* clips = list ? list->as_array() : nullptr;
  if (clips && !clips->empty()) {
    const std::size_t clip = std::min<std::size_t>(read_json_path_u32(parameters, "animationClip", 0), clips->size() - 1);
    const json::Value& anim = (*clips)[clip];
    static const json::Value::Array kNone;
    const json::Value* sv = anim.find("samplers");
    const json::Value* cv = anim.find("channels");
    const json::Value::Array& samplers = sv && sv->is_array() ? *sv->as_array() : kNone;
    const json::Value::Array& channels = cv && cv->is_array() ? *cv->as_array() : kNone;

    float duration = 0;
    // Each sampler counts towards the length, whether or not a channel uses it.
    for (const json::Value& sampler : samplers) {
      auto input = json_index_member(sampler, "input");
      if (!input) continue;
      auto times = read_accessor_floats_cached(source, *input, &budget);
      if (!times) return Err{times.error()};
      for (float v : **times)
        if (!std::isnan(v)) duration = std::max(duration, v);
    }
    float time = read_json_path_f32(parameters, "animationTime", 0.0f);
    if (std::isnan(time) || time < 0) time = 0;
    const json::Value* loop_value = parameters.find("animationLoop");
    const bool loop = !(loop_value && loop_value->as_bool() == std::optional<bool>(false));
    // A looping time wraps, so 5 s in a 2 s clip samples 1 s; otherwise it stops at the end. A
    // zero length gives 0 either way and never reaches fmod.
    const float t = duration > 0 && loop ? std::fmod(time, duration) : std::min(time, duration);

    for (const json::Value& channel : channels) {
      auto sampler_index = json_index_member(channel, "sampler");
      const json::Value* target = channel.find("target");
      // Past the end when absent, so one bound check covers both.
      const std::size_t node = target ? json_index_member(*target, "node").value_or(nodes.size()) : nodes.size();
      const json::Value* path_value = target ? target->find("path") : nullptr;
      const std::string* path = path_value ? path_value->as_string() : nullptr;
      if (!sampler_index || *sampler_index >= samplers.size() || node >= nodes.size() || !path) continue;
      const json::Value& sampler = samplers[*sampler_index];
      auto shared_input = read_accessor_floats_cached(source, json_index_member(sampler, "input").value_or(0), &budget);
      if (!shared_input) return Err{shared_input.error()};
      const std::vector<float>* input = shared_input->get();
      if (input->empty()) continue;
      auto shared_output =
          read_accessor_floats_cached(source, json_index_member(sampler, "output").value_or(0), &budget);
      if (!shared_output) return Err{shared_output.error()};
      const std::vector<float>* output = shared_output->get();
      const json::Value* interp_value = sampler.find("interpolation");
      const std::string* interp = interp_value ? interp_value->as_string() : nullptr;
      const std::string interpolation = interp ? *interp : "LINEAR";
      std::size_t components;
      if (*path == "translation" || *path == "scale") {
        components = 3;
      } else if (*path == "rotation") {
        components = 4;
      } else if (*path == "weights") {
        // Gives the number of weights per key: 5 cubic keys with 30 floats make 30 / 15 = 2.
        const std::size_t keys = input->size() * (interpolation == "CUBICSPLINE" ? 3 : 1);
        components = std::max<std::size_t>(1, output->size() / std::max<std::size_t>(1, keys));
      } else {
        continue;
      }
      std::vector<float> value = sample_keyframes(*input, *output, components, interpolation, t);
      GltfNodeState& state = nodes[node];
      if (*path == "weights") {
        state.weights = std::move(value);
        continue;
      }
      if (*path == "translation") state.translation = {value[0], value[1], value[2]};
      if (*path == "scale") state.scale = {value[0], value[1], value[2]};
      if (*path == "rotation") {
        // Cubic rotations arrive unnormalised; the floor keeps a zero quaternion from dividing by
        // zero.
        float len = std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2] + value[3] * value[3]);
        float d = std::max(len, 1e-6f);
        state.rotation = {value[0] / d, value[1] / d, value[2] / d, value[3] / d};
      }
      // gltf_local_matrix ignores translation, rotation and scale while has_matrix is set, so a
      // node animated in one of them must drop its matrix.
      state.has_matrix = false;
    }
  }
  return build_posed_meshes(model, nodes, &budget);
}

}  // namespace qv::scene3d
