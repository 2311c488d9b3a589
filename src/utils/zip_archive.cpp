/*
 * Builds and reads zip archives through libzip. Adding an entry only registers it; closing the
 * archive in finish() makes libzip pull each source, compress or store it, and push the result
 * through FileSink, which gathers it into positioned writes on the caller's descriptor. A last
 * pass then patches the finished central directory in place. The reader opens memory or a
 * duplicated descriptor read-only and serves entries by index. They are either streamed, with
 * limits applied to the bytes that really come out, or inflated in one call that returns nothing
 * when it cannot vouch for the result. The caller owns the running total that successive reads
 * share.
 */
#include "utils/zip_archive.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace qv {

namespace {

// A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day from bit 0,
// so 0x0021 is 0 << 9 | 1 << 5 | 1, the first of January 1980.
constexpr std::uint16_t kDosDate1980 = 0x0021;
// Octal 0100000 is the regular-file type and 0644 the permissions; Unix entries carry this in the
// upper 16 bits of the external attributes.
constexpr std::uint32_t kRegularFileMode = 0100644;

// The text belongs to the error object, so it is copied before the object is ended. Callers must
// not end `e` again afterwards.
std::string error_text(zip_error_t* e) {
  std::string text = zip_error_strerror(e);
  zip_error_fini(e);
  return text;
}

// The top byte is widened to unsigned first, since a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit. Bytes 50 4b 05 06 give 0x06054b50.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// 0, or the errno of the write that failed.
int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    // pwrite may take fewer bytes than asked, so the loop moves on by what was written and tries
    // again with the rest.
    ssize_t n = ::pwrite(fd, data, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= std::size_t(n);
    at += std::uint64_t(n);
  }
  return 0;
}

}  // namespace

// The archive's output: libzip's writes gathered into large positioned writes to the file.
// libzip writes each entry's local header, its data, then seeks back to complete the header.
// (Outside the anonymous namespace: the writer's state, declared in the header, holds one.)
struct FileSink {
  static constexpr std::size_t kFlushAt = 1 << 20;
  int fd;
  Bytes pending;  // bytes to be written at pending_at
  std::uint64_t pending_at = 0;
  // `pos` is where libzip writes next and `end` the furthest point reached; `pos` falls behind
  // `end` while an earlier header is being completed.
  std::uint64_t pos = 0, end = 0;
  int write_errno = 0;  // the system's reason once a write failed
  zip_error_t error;

  explicit FileSink(int f) : fd(f) {
    zip_error_init(&error);
    // The extra 8 KiB leaves room for a small write that crosses the flush threshold without the
    // buffer growing.
    pending.reserve(kFlushAt + 8192);
  }
  ~FileSink() { zip_error_fini(&error); }

  bool flush() {
    if (pending.empty()) return true;
    if (int e = pwrite_all(fd, pending.data(), pending.size(), pending_at); e != 0) {
      // Kept beside libzip's own error so that finish() can tell a file that refused bytes from a
      // failure in the library.
      write_errno = e;
      zip_error_set(&error, ZIP_ER_WRITE, e);
      return false;
    }
    pending_at += pending.size();
    pending.clear();
    return true;
  }

  zip_int64_t write(const void* data, zip_uint64_t len) {
    // A write that continues the pending run is just appended. After a seek the run is broken:
    // with 100 bytes pending at 0 and `pos` moved to 14, those 100 are written out first and a new
    // run starts at 14.
    if (pos != pending_at + pending.size()) {
      if (!flush()) return -1;
      pending_at = pos;
    }
    const auto* b = static_cast<const std::uint8_t*>(data);
    pending.insert(pending.end(), b, b + len);
    pos += len;
    // Rewriting a header moves `pos` through old ground, so the end grows only when a write passes
    // it.
    end = std::max(end, pos);
    if (pending.size() >= kFlushAt && !flush()) return -1;
    return zip_int64_t(len);
  }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& s = *static_cast<FileSink*>(user);
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT: {
        // An empty file: opened with ZIP_TRUNCATE, libzip starts a new archive in it.
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_SEEK:
        // A read answered with 0 means end of data, which agrees with the size of 0 given by the
        // stat above.
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        s.pending.clear();
        // Offsets restart at 0 whatever the descriptor's own file position is, since pwrite does
        // not use that position.
        s.pending_at = s.pos = s.end = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        return s.write(data, len);
      case ZIP_SOURCE_SEEK_WRITE: {
        // The requested offset may be relative to the start, to `pos` or to `end`; on a negative
        // result the reason is already in `s.error`.
        zip_int64_t at = zip_source_seek_compute_offset(s.pos, s.end, data, len, &s.error);
        if (at < 0) return -1;
        s.pos = zip_uint64_t(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(s.pos);
      case ZIP_SOURCE_COMMIT_WRITE:
        // The last run, usually under 1 MiB, is written only here, so its failure has to fail the
        // close.
        return s.flush() ? 0 : -1;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        // Drops only what is still pending; runs already flushed stay in the file.
        s.pending.clear();
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, len);
      default:
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

namespace {

// Our archives have no comment and no zip64 records, so the end record is the last 22 bytes.
Status<> set_version_made_by(int fd, std::uint64_t size) {
  auto fail = [] { return Err{std::string("unexpected central directory layout")}; };
  if (size < 22) return fail();
  std::uint8_t end[22];
  if (::pread(fd, end, sizeof end, off_t(size - 22)) != off_t(sizeof end) || le32(end) != 0x06054b50) return fail();
  // The end record holds the entry count at byte 10, the directory's length at 12 and its start at
  // 16.
  const std::uint64_t start = le32(end + 16), length = le32(end + 12), count = le16(end + 10);
  // The directory must end exactly where the end record begins: 100 bytes starting at 400 require
  // a file of 522.
  if (start + length + 22 != size) return fail();
  Bytes dir(length);
  if (length && ::pread(fd, dir.data(), length, off_t(start)) != off_t(length)) return fail();
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The fixed 46 bytes must lie inside the buffer before a field of this record is read.
    if (offset + 46 > dir.size()) return fail();
    std::uint8_t* h = dir.data() + offset;
    if (le32(h) != 0x02014b50) return fail();
    // Bytes 4 and 6 are the low bytes of the version made by and the version needed.
    h[4] = h[6];  // the version's low byte; the high byte (the system, Unix) stays
    // Name, extra field and comment follow the fixed part, with their lengths at 28, 30 and 32. A
    // 10-byte name with neither of the others puts the next record 56 bytes on.
    offset += 46 + std::uint64_t(le16(h + 28)) + le16(h + 30) + le16(h + 32);
  }
  // Only single bytes changed, so the directory goes back over itself at the same length and no
  // offset in the archive moves.
  if (int e = pwrite_all(fd, dir.data(), dir.size(), start); e != 0) return Err{std::string(std::strerror(e))};
  return ok_unit;
}

// Expects the index zip_file_add returned. The settings are only recorded here and take effect
// when the archive is closed.
Status<> set_entry_options(zip_t* archive, zip_int64_t index, bool deflate) {
  auto i = zip_uint64_t(index);
  if (zip_set_file_compression(archive, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 6 : 0) != 0 ||
      zip_file_set_dostime(archive, i, 0, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0)
    return Err{std::string(zip_strerror(archive))};
  return ok_unit;
}

}  // namespace

// Discarding the archive can still call into the sink through its source. The destructor's body
// runs before the members are destroyed, so the sink is alive at that point; freeing it earlier
// would leave the callback with a dangling pointer.
struct ZipWriter::State {
  std::unique_ptr<FileSink> sink;
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The special members are defined here because unique_ptr needs the complete State to destroy it.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(int fd) {
  auto s = std::make_unique<State>();
  s->sink = std::make_unique<FileSink>(fd);
  zip_error_t e;
  zip_error_init(&e);
  // libzip keeps this raw pointer for the archive's lifetime. The sink lives on the heap, so
  // moving the ZipWriter does not change its address.
  zip_source_t* src = zip_source_function_create(&FileSink::callback, s->sink.get(), &e);
  if (!src) return Err{error_text(&e)};
  s->archive = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &e);
  if (!s->archive) {
    // A successful open takes over the source; after a failed one it still belongs to this
    // function.
    zip_source_free(src);
    return Err{error_text(&e)};
  }
  zip_error_fini(&e);
  return ZipWriter(std::move(s));
}

Status<> ZipWriter::add(const std::string& name, std::span<const std::uint8_t> bytes, bool deflate) {
  zip_source_t* src = zip_source_buffer(s_->archive, bytes.data(), bytes.size(), 0);
  if (!src) return Err{std::string(zip_strerror(s_->archive))};
  // Without the overwrite flag, libzip refuses a name the archive already has, so a duplicate ends
  // in the error below. Success hands the source to the archive.
  zip_int64_t index = zip_file_add(s_->archive, name.c_str(), src, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(src);
    return Err{std::string(zip_strerror(s_->archive))};
  }
  return set_entry_options(s_->archive, index, deflate);
}

Status<> ZipWriter::add_file(const std::string& name, int fd, std::uint64_t size) {
  // A length of 0 would mean the whole file; an empty file is an empty buffer instead.
  zip_source_t* src = nullptr;
  if (size == 0) {
    src = zip_source_buffer(s_->archive, nullptr, 0, 0);
  } else {
    // The source owns its own copy of the descriptor, and seeks it to the start when it reads.
    std::FILE* file = nullptr;
    // A duplicated descriptor shares its file position with the original, so reading this entry in
    // finish() also moves the position of `fd`. Once fdopen succeeds, closing the stream closes
    // the copy.
    if (const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); copy >= 0 && !(file = ::fdopen(copy, "rb"))) ::close(copy);
    if (!file) return Err{std::string(std::strerror(errno))};
    src = zip_source_filep(s_->archive, file, 0, zip_int64_t(size));
    // Only a source that was created owns the stream, so a failed creation leaves it to be closed
    // here.
    if (!src) std::fclose(file);
  }
  if (!src) return Err{std::string(zip_strerror(s_->archive))};
  zip_int64_t index = zip_file_add(s_->archive, name.c_str(), src, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(src);
    return Err{std::string(zip_strerror(s_->archive))};
  }
  return set_entry_options(s_->archive, index, false);
}

// Closing frees the archive on success but leaves it open on failure, where it still supplies the
// error text and is later discarded by State. The pointer is cleared on success so that it is not
// discarded twice. The directory pass reads back what was written, so the descriptor must be
// readable as well as writable; a failure there is reported as a write failure.
Status<ZipWriter::FinishError> ZipWriter::finish() {
  FileSink& sink = *s_->sink;
  if (zip_close(s_->archive) != 0) {
    if (sink.write_errno) return Err{FinishError{true, std::strerror(sink.write_errno)}};
    return Err{FinishError{false, zip_strerror(s_->archive)}};
  }
  s_->archive = nullptr;
  if (auto ok = set_version_made_by(sink.fd, sink.end); !ok.ok()) return Err{FinishError{true, ok.error()}};
  return ok_unit;
}

struct ZipReader::State {
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

namespace {

// Takes over both the source and the error object: whichever way it ends, the caller has neither
// to free. Freeing a file source also closes its stream.
Result<zip_t*> open_source(zip_source_t* src, zip_error_t& e) {
  // CHECKCONS compares every local header with the central directory, so a cut or patched
  // archive fails here rather than half-way through a load.
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (!archive) {
    zip_source_free(src);
    return Err{error_text(&e)};
  }
  zip_error_fini(&e);
  return archive;
}

}  // namespace

Result<ZipReader> ZipReader::open(std::span<const std::uint8_t> bytes) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (!src) return Err{error_text(&e)};
  auto archive = open_source(src, e);
  if (!archive.ok()) return Err{archive.error()};
  auto s = std::make_unique<State>();
  s->archive = *archive;
  return ZipReader(std::move(s));
}

Result<ZipReader> ZipReader::open_file(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Err{std::string(std::strerror(errno))};
  std::FILE* file = ::fdopen(copy, "rb");
  if (!file) {
    // The reason is taken before close, which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(copy);
    return Err{why};
  }
  zip_error_t e;
  zip_error_init(&e);
  // Start 0 with length -1 covers the whole file.
  zip_source_t* src = zip_source_filep_create(file, 0, -1, &e);
  if (!src) {
    std::fclose(file);
    return Err{error_text(&e)};
  }
  auto archive = open_source(src, e);
  if (!archive.ok()) return Err{archive.error()};
  auto s = std::make_unique<State>();
  s->archive = *archive;
  return ZipReader(std::move(s));
}

std::uint64_t ZipReader::entry_count() const { return std::uint64_t(zip_get_num_entries(s_->archive, 0)); }

Result<std::string> ZipReader::name(std::uint64_t index) const {
  const char* n = zip_get_name(s_->archive, index, ZIP_FL_ENC_GUESS);
  if (!n) return Err{std::string(zip_strerror(s_->archive))};
  // The name's storage belongs to the archive, so callers get a copy.
  return std::string(n);
}

bool ZipReader::is_symlink(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(s_->archive, index, 0, &system, &attributes) != 0) return false;
  // The upper half of the attributes is the Unix mode: 0xA1FF0000 gives 0xA1FF, octal 0120777, a
  // link. Attributes that cannot be read count as no link.
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

std::optional<std::uint32_t> ZipReader::unix_mode(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(s_->archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
    return std::nullopt;
  return attributes >> 16;
}

std::optional<std::uint64_t> ZipReader::find(const std::string& name) const {
  zip_int64_t i = zip_name_locate(s_->archive, name.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return std::uint64_t(i);
}

// Returns 0 both for an empty entry and for one whose size is not known, so 0 proves nothing;
// stream() counts the real bytes either way.
std::uint64_t ZipReader::stated_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(s_->archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return st.size;
}

Status<ZipReader::ReadError> ZipReader::stream(
    std::uint64_t index, std::uint64_t limit, std::uint64_t& total, std::uint64_t total_limit,
    const std::function<Status<>(std::span<const std::uint8_t>)>& sink) const {
  // An entry that says it is larger than its limit is refused before it is inflated, whatever
  // it would really produce.
  if (stated_size(index) > limit) return Err{ReadError{ReadFailure::EntryLimit, {}}};
  zip_file_t* f = zip_fopen_index(s_->archive, index, 0);
  if (!f) return Err{ReadError{ReadFailure::Open, zip_strerror(s_->archive)}};
  struct Closer {
    // A reference to the handle, not a copy: setting `f` to null after the explicit close below
    // keeps it from being closed twice, while early returns still close it.
    zip_file_t*& f;
    ~Closer() {
      if (f) zip_fclose(f);
    }
  } closer{f};
  // The stated size only picks a buffer between 8 KiB and 1 MiB: 300 bytes get 8192, 50000 get
  // 50000 and 5 MiB get 1 MiB.
  std::vector<std::uint8_t> chunk(
      std::size_t(std::min<std::uint64_t>(1 << 20, std::max<std::uint64_t>(stated_size(index), 8192))));
  std::uint64_t got_total = 0;
  for (;;) {
    // One byte more than the limit may be asked for, to tell an entry that ends on it from one
    // that goes on. With a limit of 100 and 100 bytes read, room is 1: reading 0 is a proper end,
    // reading 1 makes 101 and is refused.
    std::uint64_t room = limit + 1 - got_total;
    zip_int64_t got = zip_fread(f, chunk.data(), std::min<std::uint64_t>(chunk.size(), room));
    if (got < 0) return Err{ReadError{ReadFailure::Read, zip_file_strerror(f)}};
    if (got == 0) break;
    got_total += std::uint64_t(got);
    // Counted before the checks, so the total keeps these bytes even when the read fails; a chunk
    // that passes either limit never reaches the sink.
    total += std::uint64_t(got);
    if (got_total > limit) return Err{ReadError{ReadFailure::EntryLimit, {}}};
    if (total > total_limit) return Err{ReadError{ReadFailure::TotalLimit, {}}};
    if (auto ok = sink({chunk.data(), std::size_t(got)}); !ok.ok())
      return Err{ReadError{ReadFailure::Sink, std::move(ok).error()}};
  }
  // The CRC is checked at the end of the stream; a mismatch shows up on close.
  int rc = zip_fclose(f);
  f = nullptr;
  if (rc != 0) {
    // The handle is gone after zip_fclose, so the text is made from the code it returned.
    zip_error_t e;
    zip_error_init_with_code(&e, rc);
    return Err{ReadError{ReadFailure::Read, error_text(&e)}};
  }
  return ok_unit;
}

Result<Bytes, ZipReader::ReadError> ZipReader::read(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                                    std::uint64_t total_limit) const {
  Bytes out;
  // Bounded by the limit because a stated size may be far larger; stream() refuses such an entry
  // right after.
  out.reserve(std::size_t(std::min(stated_size(index), limit + 1)));
  auto ok = stream(index, limit, total, total_limit, [&](std::span<const std::uint8_t> b) -> Status<> {
    out.insert(out.end(), b.begin(), b.end());
    return ok_unit;
  });
  if (!ok.ok()) return Err{std::move(ok).error()};
  return out;
}

std::optional<std::string> ZipReader::inflate_whole(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                                    std::uint64_t total_limit) const {
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(s_->archive, index, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) return std::nullopt;
  if (st.comp_method != ZIP_CM_DEFLATE || st.encryption_method != ZIP_EM_NONE) return std::nullopt;
  // Written as a subtraction so that no sum can overflow; the check before it keeps the
  // subtraction from wrapping. With a total limit of 1000 and a size of 300, a total of up to 700
  // passes.
  if (st.size > limit || st.size > total_limit || total > total_limit - st.size) return std::nullopt;
  // Encoders fall back to stored blocks, a few bytes per block over the data; a larger stated
  // compressed size is left to the streaming read, so no header makes this allocate much
  // beyond the entry's limit.
  if (st.comp_size > st.size + st.size / 1024 + 64) return std::nullopt;
  // This flag yields the raw deflate data, which libzip neither inflates nor checks, so size and
  // CRC are compared by hand below.
  zip_file_t* f = zip_fopen_index(s_->archive, index, ZIP_FL_COMPRESSED);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> packed(std::size_t(st.comp_size));
  std::size_t got = 0;
  while (got < packed.size()) {
    zip_int64_t n = zip_fread(f, packed.data() + got, packed.size() - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  zip_fclose(f);
  if (got != packed.size()) return std::nullopt;
  std::string out(std::size_t(st.size), '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return std::nullopt;
  std::size_t used = 0, made = 0;
  const libdeflate_result r =
      libdeflate_deflate_decompress_ex(d, packed.data(), packed.size(), out.data(), out.size(), &used, &made);
  libdeflate_free_decompressor(d);
  // All the input must be used and the whole buffer filled; leftover data or a short result sends
  // the caller to the streaming read.
  if (r != LIBDEFLATE_SUCCESS || used != packed.size() || made != out.size()) return std::nullopt;
  if (libdeflate_crc32(0, out.data(), out.size()) != st.crc) return std::nullopt;
  // Added only after every check, so an entry that falls back to stream() is not counted twice.
  total += st.size;
  return out;
}

}  // namespace qv
