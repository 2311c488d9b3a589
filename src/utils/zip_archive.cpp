#include "utils/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <optional>

namespace qv {

namespace {

constexpr std::uint16_t kDosDate1980 = 0x0021;
constexpr std::uint32_t kRegularFileMode = 0100644;

std::string error_text(zip_error_t* e) {
  std::string text = zip_error_strerror(e);
  zip_error_fini(e);
  return text;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Our archives have no comment and no zip64 records, so the end record is the last 22 bytes.
bool set_version_made_by(Bytes& archive) {
  if (archive.size() < 22) return false;
  const std::uint8_t* end = archive.data() + archive.size() - 22;
  if (le32(end) != 0x06054b50) return false;
  std::uint64_t offset = le32(end + 16), count = le16(end + 10);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (offset + 46 > archive.size()) return false;
    std::uint8_t* h = archive.data() + offset;
    if (le32(h) != 0x02014b50) return false;
    h[4] = h[6];  // the version's low byte; the high byte (the system, Unix) stays
    offset += 46 + std::uint64_t(le16(h + 28)) + le16(h + 30) + le16(h + 32);
  }
  return true;
}

}  // namespace

struct ZipWriter::State {
  zip_source_t* buffer = nullptr;
  zip_t* archive = nullptr;
  ~State() {
    if (archive) zip_discard(archive);
    if (buffer) zip_source_free(buffer);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create() {
  auto s = std::make_unique<State>();
  zip_error_t e;
  zip_error_init(&e);
  s->buffer = zip_source_buffer_create(nullptr, 0, 0, &e);
  if (!s->buffer) return Err{error_text(&e)};
  zip_source_keep(s->buffer);
  s->archive = zip_open_from_source(s->buffer, ZIP_TRUNCATE, &e);
  if (!s->archive) return Err{error_text(&e)};
  zip_error_fini(&e);
  return ZipWriter(std::move(s));
}

Status<> ZipWriter::add(const std::string& name, std::span<const std::uint8_t> bytes, bool deflate) {
  zip_source_t* src = zip_source_buffer(s_->archive, bytes.data(), bytes.size(), 0);
  if (!src) return Err{std::string(zip_strerror(s_->archive))};
  zip_int64_t index = zip_file_add(s_->archive, name.c_str(), src, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(src);
    return Err{std::string(zip_strerror(s_->archive))};
  }
  auto i = zip_uint64_t(index);
  if (zip_set_file_compression(s_->archive, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 6 : 0) != 0 ||
      zip_file_set_dostime(s_->archive, i, 0, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(s_->archive, i, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0)
    return Err{std::string(zip_strerror(s_->archive))};
  return ok_unit;
}

Result<Bytes> ZipWriter::finish() {
  if (zip_close(s_->archive) != 0) return Err{std::string(zip_strerror(s_->archive))};
  s_->archive = nullptr;
  zip_source_t* src = s_->buffer;
  if (zip_source_open(src) != 0) return Err{std::string(zip_error_strerror(zip_source_error(src)))};
  Bytes out;
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  if (size < 0) {
    zip_source_close(src);
    return Err{std::string(zip_error_strerror(zip_source_error(src)))};
  }
  out.resize(std::size_t(size));
  zip_int64_t got = out.empty() ? 0 : zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  if (got != size) return Err{std::string("short read of the archive buffer")};
  if (!set_version_made_by(out)) return Err{std::string("unexpected central directory layout")};
  return out;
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

Result<ZipReader> ZipReader::open(std::span<const std::uint8_t> bytes) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (!src) return Err{error_text(&e)};
  auto s = std::make_unique<State>();
  // CHECKCONS compares every local header with the central directory, so a cut or patched
  // archive fails here rather than half-way through a load.
  s->archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (!s->archive) {
    zip_source_free(src);
    return Err{error_text(&e)};
  }
  zip_error_fini(&e);
  return ZipReader(std::move(s));
}

std::uint64_t ZipReader::entry_count() const { return std::uint64_t(zip_get_num_entries(s_->archive, 0)); }

Result<std::string> ZipReader::name(std::uint64_t index) const {
  const char* n = zip_get_name(s_->archive, index, ZIP_FL_ENC_GUESS);
  if (!n) return Err{std::string(zip_strerror(s_->archive))};
  return std::string(n);
}

bool ZipReader::is_symlink(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(s_->archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

std::optional<std::uint64_t> ZipReader::find(const std::string& name) const {
  zip_int64_t i = zip_name_locate(s_->archive, name.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return std::uint64_t(i);
}

Result<Bytes, ZipReader::ReadError> ZipReader::read(std::uint64_t index, std::uint64_t limit, std::uint64_t& total,
                                                    std::uint64_t total_limit) const {
  zip_file_t* f = zip_fopen_index(s_->archive, index, 0);
  if (!f) return Err{ReadError{ReadFailure::Open, zip_strerror(s_->archive)}};
  Bytes out;
  std::uint8_t chunk[8192];
  for (;;) {
    std::uint64_t room = limit + 1 - out.size();
    zip_int64_t got = zip_fread(f, chunk, std::min<std::uint64_t>(sizeof chunk, room));
    if (got < 0) {
      ReadError err{ReadFailure::Read, zip_file_strerror(f)};
      zip_fclose(f);
      return Err{std::move(err)};
    }
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
    total += std::uint64_t(got);
    if (out.size() > limit) {
      zip_fclose(f);
      return Err{ReadError{ReadFailure::EntryLimit, {}}};
    }
    if (total > total_limit) {
      zip_fclose(f);
      return Err{ReadError{ReadFailure::TotalLimit, {}}};
    }
  }
  // The CRC is checked at the end of the stream; a mismatch shows up on close.
  if (int rc = zip_fclose(f); rc != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, rc);
    return Err{ReadError{ReadFailure::Read, error_text(&e)}};
  }
  return out;
}

}  // namespace qv
