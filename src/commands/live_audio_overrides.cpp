/*
 * Reads a snapshot of audio override values for a live render run and checks it as a whole. The
 * cheap checks on window, revision and count come before the walk over the entries, and the first
 * failure refuses the entire snapshot. One that passes every check is answered with false.
 */
#include "commands/live_audio_overrides.hpp"

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "json/record.hpp"

namespace qv::commands {

// One value aimed at one parameter of one target. The target and path together identify it, so a
// snapshot may hold each pair once.
struct LiveRenderPumpAudioOverrideValue {
  std::string target_id;
  std::string parameter_path;
  double value = 0;
};

const json::RecordDesc& record_desc(const LiveRenderPumpAudioOverrideValue*) {
  using V = LiveRenderPumpAudioOverrideValue;
  static const json::RecordDesc d = json::record<V>("LiveRenderPumpAudioOverrideValue",
                                                    {json::field<&V::target_id>("targetId"),
                                                     json::field<&V::parameter_path>("parameterPath"),
                                                     json::field<&V::value>("value")});
  return d;
}

namespace {

constexpr std::size_t kMaxOverrides = 512;
constexpr std::size_t kMaxTargetId = 256;
constexpr std::size_t kMaxParameterPath = 512;

// 1 to `limit` bytes with no C0 control, DEL or C1 control (U+0080..U+009F, 0xC2 0x80..0x9F).
bool non_control_text(const std::string& s, std::size_t limit) {
  // The limit counts bytes, not characters: 256 bytes hold 128 two-byte letters.
  if (s.empty() || s.size() > limit) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // In UTF-8 a C1 control is C2 followed by 80 to 9F, so C2 85 is refused while C2 A0, the
    // no-break space, passes. The lower bound needs no test, as a valid second byte is at least
    // 80.
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace

CommandResult update_live_render_pump_audio_overrides(const CommandCall& call) {
  QV_TRY(run_id, arg<std::uint64_t>(call, "runId"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(overrides, arg<std::vector<LiveRenderPumpAudioOverrideValue>>(call, "overrides"));
  if (call.window_label != "main")
    return Err{"Live render pump commands require the main window, got " + std::string(call.window_label)};
  if (*revision == 0) return Err{std::string("Live render pump audio override revision must be positive")};
  // Exactly 512 values pass and 513 do not. Testing this first bounds the loop and the set below.
  if (overrides->size() > kMaxOverrides)
    return Err{"Live render pump audio override snapshot exceeds " + std::to_string(kMaxOverrides) + " values"};
  // Holds views into the strings of `overrides`, which must not be changed or moved while the set
  // is in use.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& o : *overrides) {
    if (!non_control_text(o.target_id, kMaxTargetId))
      return Err{"Live render pump audio override target ID must contain 1 to " + std::to_string(kMaxTargetId) +
                 " non-control bytes"};
    if (!non_control_text(o.parameter_path, kMaxParameterPath))
      return Err{"Live render pump audio override parameter path must contain 1 to " +
                 std::to_string(kMaxParameterPath) + " non-control bytes"};
    // Refuses NaN and both infinities.
    if (!std::isfinite(o.value)) return Err{std::string("Live render pump audio override values must be finite")};
    // The insertion fails when the pair is already there, even if both entries carry the same
    // value. One target with two different paths is fine.
    if (!seen.emplace(o.target_id, o.parameter_path).second)
      return Err{std::string("Live render pump audio override snapshot contains a duplicate target/path pair")};
  }
  (void)run_id;
  // No Live render pump run exists yet to hold a snapshot: every run id names no active run.
  return Reply(json::Value(false));
}

}  // namespace qv::commands
