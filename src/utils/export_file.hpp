// The file an export writes before it replaces its destination: a hidden, uniquely named file
// beside the destination (".quorvane-export-" + six random characters + suffix), in the
// destination's folder as it was judged (held open), that either takes the destination's place
// in one rename or is deleted, so a failed export never leaves a half-written destination or a
// stray file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/owned_fd.hpp"
#include "utils/real_path.hpp"
#include "utils/result.hpp"

namespace qv {

class ExportTempFile {
 public:
  // Created exclusively (mode 0666 before the umask) in the target's folder; the error is the
  // system's text.
  static Result<ExportTempFile> create(const WriteTarget& destination, std::string_view suffix);

  ExportTempFile(ExportTempFile&& other) noexcept;
  ExportTempFile& operator=(ExportTempFile&&) = delete;
  ~ExportTempFile();  // deletes the file unless it replaced the destination

  const std::string& path() const { return path_; }
  // Open for writing; another program (ffmpeg) writes it through "/proc/self/fd/…".
  int descriptor() const { return fd_.get(); }
  Status<> write_all(const std::uint8_t* data, std::size_t size);

  // Copies a regular destination's permission bits, flushes to the device, renames onto the
  // destination. Texts: "Failed to read <what> permissions: ", "Failed to set <what>
  // permissions: ", "Failed to finish <what> temporary file: ", "Failed to replace <what>
  // file: ", each followed by the system's text. An exclusive destination that exists by now is
  // not replaced ("File exists").
  Status<> commit(std::string_view what);

 private:
  ExportTempFile(OwnedFd folder, std::string destination, std::string name, std::string path, OwnedFd fd, bool exclusive)
      : folder_(std::move(folder)),
        destination_(std::move(destination)),
        name_(std::move(name)),
        path_(std::move(path)),
        fd_(std::move(fd)),
        exclusive_(exclusive) {}
  OwnedFd folder_;
  std::string destination_, name_, path_;  // destination and temporary names in the folder; the temporary's path
  OwnedFd fd_;
  bool exclusive_ = false;  // the destination must not exist (WriteTarget::exclusive)
  bool committed_ = false;
};

}  // namespace qv
