/*
 * Turns a path the page sent into an opened file or a write target, and a refusal into the text of
 * a command's error. Each opener fetches the grants from the application state, answers a denial
 * when there are none, and otherwise leaves judging and opening to FileGrants. A refusal that
 * comes back from the grants goes through refusal_text, so callers differ only in the kind they
 * ask for and the prefix they pass.
 */
#include "commands/page_path.hpp"

#include <cstring>

#include "state/registry.hpp"

namespace qv::commands {

namespace {

// Without the state nothing is granted.
FileGrants* grants_of(const CommandCall& call) { return call.app.state().find<FileGrants>(); }

}  // namespace

std::string refusal_text(const FileRefusal& refusal, std::string_view failed, Irregular irregular) {
  using Why = FileRefusal::Why;
  // The prefix is joined to the reason with nothing between them, so a caller has to end it with
  // its own separator, as in "Failed to read a.json: ".
  if (refusal.why == Why::System) return std::string(failed) + refusal.text;
  // An error of 0 means the refusal carries no system error, and fixed words then stand in for
  // strerror's text.
  if (refusal.why == Why::NotRegular && irregular == Irregular::Failure)
    return std::string(failed) + (refusal.error ? std::strerror(refusal.error) : "not a regular file");
  return refusal.text;
}

Result<GrantedFile> open_page_file(const CommandCall& call, const std::string& path, FileKind kind,
                                   std::string_view failed, Irregular irregular) {
  FileGrants* grants = grants_of(call);
  if (!grants) return Err{"FILE_ACCESS_DENIED: " + path + " was not chosen by the user"};
  auto file = grants->open_to_read(path, kind);
  if (!file.ok()) return Err{refusal_text(file.error(), failed, irregular)};
  return std::move(*file);
}

Result<GrantedFile> open_sound_file(const CommandCall& call, const std::string& path, std::string_view failed) {
  FileGrants* grants = grants_of(call);
  if (!grants) return Err{"FILE_ACCESS_DENIED: " + path + " was not chosen by the user"};
  auto file = grants->open_to_read(path, FileKind::Audio);
  // Only a denial leads to the second attempt as a video; another refusal is reported at once.
  // When the video attempt fails too, its error is dropped and the audio refusal is the one
  // reported.
  if (!file.ok() && file.error().why == FileRefusal::Why::Denied) {
    if (auto video = grants->open_to_read(path, FileKind::Video); video.ok()) return std::move(*video);
  }
  if (!file.ok()) return Err{refusal_text(file.error(), failed)};
  return std::move(*file);
}

Result<GrantedFile> page_file_arg(const CommandCall& call, FileKind kind, std::string_view failed,
                                  std::string_view key) {
  auto path = arg<std::string>(call, key);
  if (!path.ok()) return Err{path.error()};
  return open_page_file(call, *path, kind, failed);
}

Result<WriteTarget> page_write_target(const CommandCall& call, const std::string& path, std::string_view failed) {
  FileGrants* grants = grants_of(call);
  if (!grants) return Err{"FILE_ACCESS_DENIED: " + path + " was not chosen by the user"};
  auto target = grants->target_to_write(path);
  if (!target.ok()) return Err{refusal_text(target.error(), failed)};
  return std::move(*target);
}

}  // namespace qv::commands
