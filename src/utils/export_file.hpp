// The file an export writes before it replaces its destination: a hidden, uniquely named file
// beside the destination (".quorvane-export-" + six random characters + suffix) that either
// takes the destination's place in one rename or is deleted, so a failed export never leaves
// a half-written destination or a stray file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {

class ExportTempFile {
 public:
  // Created exclusively (mode 0666 before the umask) in the destination's folder; the error is
  // the system's text.
  static Result<ExportTempFile> create(const std::string& destination, std::string_view suffix);

  ExportTempFile(ExportTempFile&& other) noexcept;
  ExportTempFile& operator=(ExportTempFile&&) = delete;
  ~ExportTempFile();  // deletes the file unless it replaced the destination

  const std::string& path() const { return path_; }
  Status<> write_all(const std::uint8_t* data, std::size_t size);
  // Closes the descriptor so that another program (ffmpeg) writes the path instead.
  void release_descriptor();

  // Copies a regular destination's permission bits, flushes to the device, renames onto the
  // destination. Texts: "Failed to read <what> permissions: ", "Failed to set <what>
  // permissions: ", "Failed to finish <what> temporary file: ", "Failed to replace <what>
  // file: ", each followed by the system's text.
  Status<> commit(std::string_view what);

 private:
  ExportTempFile(std::string destination, std::string path, int fd)
      : destination_(std::move(destination)), path_(std::move(path)), fd_(fd) {}
  std::string destination_, path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace qv
