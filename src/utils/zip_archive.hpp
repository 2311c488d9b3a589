// The zip container over libzip: a writer that streams its entries straight into an open file,
// all with the same fixed options, and a reader over bytes or an open file that never takes
// more bytes from an entry than its caller allows, whatever sizes the headers declare.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

struct zip;

namespace qv {

class ZipWriter {
 public:
  // Writes the archive into `fd` from offset 0 when it finishes; the caller keeps the file.
  static Result<ZipWriter> create(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Every entry is dated 1980-01-01 00:00, a Unix regular file rw-r--r--, without extra
  // fields or comment. This one is deflated at level 6 or stored; the bytes must outlive
  // finish(). The error is the library's reason, for the caller's step text.
  Status<> add(const std::string& name, std::span<const std::uint8_t> bytes, bool deflate);
  // A stored entry of the first `size` bytes of an open file, read while the archive finishes.
  Status<> add_file(const std::string& name, int fd, std::uint64_t size);

  struct FinishError {
    bool write;  // the file refused the bytes (the system's reason), else the library's
    std::string reason;
  };
  // Writes every entry, then sets version made by to the version needed to extract (2.0
  // deflated, 1.0 stored), which libzip has no option for.
  Status<FinishError> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class ZipReader {
 public:
  // Reads the bytes in place (they must outlive the reader); the error is the library's reason.
  static Result<ZipReader> open(std::span<const std::uint8_t> bytes);
  // Reads an open file (a copy of the descriptor; the caller keeps its own).
  static Result<ZipReader> open_file(int fd);
  ZipReader(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  // The name as UTF-8 (a name that is not UTF-8 is decoded from code page 437).
  Result<std::string> name(std::uint64_t index) const;
  // Whether a Unix-made entry says it is a symbolic link.
  bool is_symlink(std::uint64_t index) const;
  // The Unix mode bits (type and permissions) of a Unix-made entry; nothing for any other.
  std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
  std::optional<std::uint64_t> find(const std::string& name) const;
  // The size the central directory states: a bound that reading holds the entry to.
  std::uint64_t stated_size(std::uint64_t index) const;

  enum class ReadFailure { Open, Read, EntryLimit, TotalLimit, Sink };
  struct ReadError {
    ReadFailure kind;
    std::string reason;  // the library's reason for Open and Read, the sink's for Sink
  };
  // Hands the entry's bytes to `sink` in order, in chunks of at most 1 MiB; an entry whose
  // stated size passes the limit is refused unread, and at most limit + 1 bytes are taken from
  // the entry. The running total grows by what was read; it must not
  // pass total_limit.
  Status<ReadError> stream(std::uint64_t index, std::uint64_t limit, std::uint64_t& total, std::uint64_t total_limit,
                           const std::function<Status<>(std::span<const std::uint8_t>)>& sink) const;
  Result<Bytes, ReadError> read(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                std::uint64_t total_limit) const;
  // A deflated entry inflated in one call, when its stated size fits both limits and it
  // inflates to exactly that size with the stated CRC; nothing otherwise, and the total stays,
  // so the caller streams it instead and gets the text of what is wrong.
  std::optional<std::string> inflate_whole(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                           std::uint64_t total_limit) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace qv
