// The zip container over libzip: an in-memory writer whose entries all carry the same fixed
// options, and an in-memory reader that never takes more bytes from an entry than its caller
// allows, whatever sizes the headers declare.
#pragma once

#include <cstdint>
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
  static Result<ZipWriter> create();
  ZipWriter(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds one entry (deflated at level 6, or stored), dated 1980-01-01 00:00, a Unix regular
  // file rw-r--r--, no extra fields or comment; the bytes must outlive finish(). The error is
  // the library's reason, for the caller's step text.
  Status<> add(const std::string& name, std::span<const std::uint8_t> bytes, bool deflate);
  // The archive. Version made by is set to the version needed to extract (2.0 deflated, 1.0
  // stored), which libzip has no option for.
  Result<Bytes> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class ZipReader {
 public:
  // Reads the bytes in place (they must outlive the reader); the error is the library's reason.
  static Result<ZipReader> open(std::span<const std::uint8_t> bytes);
  ZipReader(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  // The name as UTF-8 (a name that is not UTF-8 is decoded from code page 437).
  Result<std::string> name(std::uint64_t index) const;
  // Whether a Unix-made entry says it is a symbolic link.
  bool is_symlink(std::uint64_t index) const;
  std::optional<std::uint64_t> find(const std::string& name) const;

  enum class ReadFailure { Open, Read, EntryLimit, TotalLimit };
  struct ReadError {
    ReadFailure kind;
    std::string reason;  // the library's reason for Open and Read
  };
  // The entry's bytes, read in chunks of 8192, at most limit + 1 taken from the entry. The
  // running total grows by what was read; it must not pass total_limit.
  Result<Bytes, ReadError> read(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                std::uint64_t total_limit) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace qv
