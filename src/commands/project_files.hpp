// File steps of project loading and saving: whole-file reads, the private folder that
// receives extracted media, and the files a failed load must take back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::commands {

// The whole of an open file from where it stands, or the system's reason.
Result<Bytes> read_whole_file(int fd, std::uint64_t limit = UINT64_MAX);

// The folder that stands for the system's temporary folder: one private folder per process
// ("quorvane-session-" + random, mode 0700, made by mkdtemp in the temporary root and made
// again when the clean-up removed it), so no other user can guess or pre-create a name.
Result<std::string> project_temp_folder();
// "quorvane-temp-" + UUID + "." + the name's extension, directly in that folder.
Result<std::string> embedded_media_temp_path(std::string_view name);
// Creates a new file (never an existing one or through a link), mode 0600, with the bytes.
Status<> write_new_file(const std::string& path, const Bytes& bytes);

// The name of a save's temporary file beside its target: ".quorvane-save-" + this process's id
// + "-" + UUID + ".tmp", so that one left behind by a save that was killed is known again.
std::string save_temp_name();
// Removes from the folder (an open descriptor) the save temporary files that are older than
// an hour and whose process is gone: regular files of this user only, never through a link.
// Answers how many it removed.
std::size_t remove_stale_save_files(int folder_fd);

// Files written by one load: removed when it fails, kept once it succeeded.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  ~TempFiles();
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void keep() { keep_ = true; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  bool keep_ = false;
};

// The text of errno as it stands now.
std::string errno_reason();

}  // namespace qv::commands
