// The files and folders the user gave the editor: picked in a dialog, opened from the system,
// written by the editor itself for the page (temporary media), or named by a project the user
// opened. Commands that take a path from the page read or write it only when a grant covers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/guarded.hpp"
#include "utils/real_path.hpp"
#include "utils/result.hpp"

namespace qv {

// What a file is read as. The user's own picks serve every use; a file that a project names is
// granted for the one kind the project says, and only for reading.
enum class FileKind { Any, Image, Video, Audio, Lut, Project };

// A granted file, opened read-only as judged: a regular file.
struct GrantedFile {
  std::string path;  // real
  OwnedFd fd;
  std::string descriptor_path() const { return qv::descriptor_path(fd.get()); }
};

struct FileRefusal {
  enum class Why { Denied, NotRegular, System } why = Why::Denied;
  // "FILE_ACCESS_DENIED: …" for the first two; the system's reason (strerror) for the last.
  std::string text;
  int error = 0;  // the errno of a system failure; EISDIR for a folder that is not a regular file
};

class FileGrants {
 public:
  // A file grant covers that one path (which may not exist yet: a save target); a folder
  // grant covers everything below it. Both serve every kind, and writing.
  void grant_file(std::string_view path);
  void grant_folder(std::string_view path);
  // A file a project names, opened as it resolved (open_regular_file_at_real_path) and found
  // by the caller to be media of `kind`: that one file, for reading as that kind only.
  void grant_media_file(const GrantedFile& file, FileKind kind);
  // One use of that exact path by an automation call (`owner`: its request or job), gone with
  // the first file taken under it or when its owner ends: one write, which may only create the
  // file, or one read as `kind`.
  void grant_single_write(std::string_view path, std::string_view owner);
  void grant_single_read(std::string_view path, std::string_view owner, FileKind kind);
  void withdraw_single_uses(std::string_view owner);

  // The one path check of the page's paths: absolute, no NUL byte, every link and then ".."
  // resolved, the real path judged against the grants before anything touches the file, then
  // exactly that path opened (non-blocking, so a FIFO swapped in cannot hold the caller) and
  // held to be a regular file.
  Result<GrantedFile, FileRefusal> open_to_read(std::string_view path, FileKind kind);
  // The same judgement for a file to write or replace: the real path after every change of
  // name the caller made, covered by a grant the user gave (never a project's); an existing
  // entry there must be a regular file. Under a one-time write only a new file may be made.
  Result<WriteTarget, FileRefusal> target_to_write(std::string_view path);
  // Whether a grant covers the real path of `path` for reading.
  bool covers(std::string_view path);

 private:
  struct Grant {
    std::string path;  // real
    bool folder = false;
    FileKind kind = FileKind::Any;
    std::string single_use_for;  // the owner of a one-time use; empty for a standing grant
    bool single_write = false;
  };
  enum class Cover { None, Standing, SingleUse };
  // Takes the single-use grant of the path away; answers whether there was one.
  bool use_up(const std::string& real, bool write);
  Cover cover_of(const std::string& real, FileKind kind, bool write);
  bool covers_real(const std::string& real, FileKind kind, bool write) { return cover_of(real, kind, write) != Cover::None; }
  Result<std::string, FileRefusal> judged(std::string_view path, FileKind kind, bool write);
  Guarded<std::vector<Grant>> grants_{"FileGrants poisoned"};
};

// Opens a path as open_to_read does without judging it (the editor's own files).
Result<GrantedFile, FileRefusal> open_regular_file_at_real_path(std::string_view path);

}  // namespace qv
