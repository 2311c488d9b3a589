/*
 * Turns page requests into playable audio files and manages the leases that tie an authored file
 * to its user. A raw request needs no lease and gets the normalized file. An authored one first
 * reserves a lease, passes its id along with an envelope, and gets a file rendered from the
 * normalized audio under a name made from the cache key and the envelope. The lease stays bound
 * after a successful preparation until it is released; a failed one retires it at once.
 */
#include "commands/timeline_audio_commands.hpp"

#include <filesystem>

#include "animation/sidecar.hpp"
#include "audio/analysis_results.hpp"
#include "audio/normalized_audio.hpp"
#include "audio/timeline_playback.hpp"
#include "commands/audio_commands.hpp"

namespace qv::commands {

namespace fs = std::filesystem;
using namespace qv::audio;

namespace {

Result<Reply> prepared(std::string path, std::optional<std::string> lease) {
  return Reply(JsonText{serialize_prepared_audio_file(PreparedAudioFile{std::move(path), std::move(lease)})});
}

std::string envelope_arg_error(const CommandCall& call, const std::string& why) {
  return "invalid args `envelope` for command `" + std::string(call.command) + "`: " + why;
}

// Every one of the six keys must be there, the nullable ends too: an envelope that leaves one
// out was written for another version of the page.
Result<AuthoredAudioEnvelope> envelope_arg(const CommandCall& call, const json::Value& v) {
  // Presence is tested apart from the conversion, so that a key left out is told from one given as
  // null. A value that is no object skips the test and is left to from_value.
  if (const auto* o = v.as_object()) {
    for (std::string_view key : {"clipStartSec", "clipEndSec", "fadeStartSec", "fadeEndSec", "fadeInSec", "fadeOutSec"})
      if (!v.find(key)) return Err{envelope_arg_error(call, "missing field `" + std::string(key) + "`")};
    (void)o;
  }
  auto e = json::from_value<AuthoredAudioEnvelope>(v);
  if (!e.ok()) return Err{envelope_arg_error(call, e.error().message)};
  return *e;
}

// The order matters: arguments are checked before the file is opened, and the output name is
// worked out before the lease is bound to it. A return before the binding leaves the lease as it
// was.
CommandResult prepare_authored(const CommandCall& call, TimelineAudioPreparationState& state, const std::string& path,
                               const AuthoredAudioEnvelope& envelope, const std::optional<std::string>& lease_id) {
  if (auto s = check_authored_envelope(envelope); !s.ok()) return Err{s.error()};
  if (!lease_id) return Err{"Authored audio preparation requires its exact lease"};
  QV_TRY(file, open_audio_source(call, path));
  auto version = source_version_of(file->fd.get());
  if (!version) return Err{"audio file not found: " + path};
  QV_TRY(where, normalized_audio_cache_path(path, *version));
  // The stem of the normalized file serves as the key, so the authored name changes whenever the
  // normalized one does.
  std::string key = fs::path(where->file).stem().string();
  if (key.empty()) return Err{"Audio playback cache key is missing"};
  QV_TRY(folder, authored_audio_cache_dir());
  std::string authored = (fs::path(*folder) / authored_file_name(key, envelope)).string();
  QV_TRY(active, bind_timeline_audio_lease(state, *lease_id, authored));

  auto made = [&]() -> Status<> {
    // The lease may be retired between its binding and this point; the flag is read before the
    // costly work starts.
    if (!(*active)->load(std::memory_order_acquire)) return Err{"Audio source preparation lease retired"};
    auto ffmpeg = required_sidecar("ffmpeg");
    if (!ffmpeg.ok()) return Err{ffmpeg.error()};
    auto normalized = prepare_normalized_audio(state, *ffmpeg, path, file->fd.get());
    if (!normalized.ok()) return Err{normalized.error()};
    // The authored name was built from the earlier path. Going on with another normalized file
    // would store new audio under the old source's name.
    if (fs::path(*normalized) != fs::path(where->file)) return Err{"Audio source changed during playback preparation"};
    try {
      return render_authored_audio(AuthoredAudioJob{&state, *folder, authored, *normalized, *lease_id, *active, envelope});
    } catch (const std::exception& e) {
      // The exception becomes an error here so that the lease is still retired below.
      return Err{std::string("authored audio playback worker failed: ") + e.what()};
    }
  }();
  // The result of the retirement is dropped, so the caller sees the error that stopped the
  // preparation.
  if (!made.ok()) {
    (void)retire_timeline_audio_lease(state, *lease_id, *folder);
    return Err{made.error()};
  }
  return prepared(authored, *lease_id);
}

}  // namespace

CommandResult reserve_timeline_audio_playback_source_lease(const CommandCall& call) {
  QV_TRY(state, timeline_state(call));
  QV_TRY(id, reserve_timeline_audio_lease(**state));
  return Reply(json::Value(std::move(*id)));
}

CommandResult prepare_timeline_audio_playback_source(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(lease_id, arg<std::optional<std::string>>(call, "leaseId"));
  QV_TRY(state, timeline_state(call));
  const json::Value* envelope = call.args.find("envelope");
  // A null envelope means the same as none: the raw file is wanted.
  if (envelope && !envelope->is_null()) {
    QV_TRY(e, envelope_arg(call, *envelope));
    return prepare_authored(call, **state, *path, *e, *lease_id);
  }
  // This asks whether an id was given at all, so even an empty string is refused.
  if (*lease_id) return Err{"Raw audio preparation must not reserve an authored lease"};
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  QV_TRY(file, open_audio_source(call, *path));
  QV_TRY(normalized, prepare_normalized_audio(**state, *ffmpeg, *path, file->fd.get()));
  return prepared(*normalized, std::nullopt);
}

CommandResult release_timeline_audio_playback_source(const CommandCall& call) {
  QV_TRY(lease_id, arg<std::string>(call, "leaseId"));
  QV_TRY(state, timeline_state(call));
  // The folder is found before the lease is touched, so a failure here retires nothing.
  QV_TRY(folder, authored_audio_cache_dir());
  QV_TRY(retired, retire_timeline_audio_lease(**state, *lease_id, *folder));
  return Reply(json::Value(*retired));
}

}  // namespace qv::commands
