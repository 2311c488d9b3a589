/*
 * Turns the embedded blob into a sorted list of entries and decompresses single files from it.
 * open() reads the header with one Reader, checks the index against its SHA-256, then walks the
 * index with a second Reader. find() relies on the key order that open() enforces, and read()
 * checks an entry's bytes against the digest taken from the index. Keys, types and compressed
 * bytes stay views into the blob, while script hashes are copied.
 */
#include "shell/assets/asset_table.hpp"

#include <brotli/decode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qv::shell {

namespace {

using namespace asset_format;

// Reads the table front to back; every read is bounds-checked, so a damaged table ends in an
// error, never in a read past its end. After one failed read every later read fails too, so a
// run of reads needs one check at its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }

  template <class T>
  std::optional<T> number() {
    if (!fits(sizeof(T))) return std::nullopt;
    T value = 0;
    // Numbers are little-endian whatever the host's byte order: 2C 01 00 00 reads as 0x2C + (1 <<
    // 8) = 300.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= T(bytes_[at_ + i]) << (8 * i);
    at_ += sizeof(T);
    return value;
  }

  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (!fits(n)) return std::nullopt;
    auto out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }

  std::optional<std::string_view> text() {
    auto length = number<std::uint32_t>();
    // After a failed length read this take fails too, even for 0 bytes, so the fallback never
    // passes as an empty text.
    auto bytes = take(length.value_or(0));
    if (!length || !bytes) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

 private:
  bool fits(std::size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + n could for a huge
    // n.
    if (!failed_ && n > bytes_.size() - at_) failed_ = true;
    return !failed_;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

Err<std::string> damaged(std::string_view why) { return Err{"damaged asset table: " + std::string(why)}; }

}  // namespace

Result<AssetTable> AssetTable::open(std::span<const std::uint8_t> blob) {
  Reader header(blob);
  auto magic = header.take(kMagic.size());
  if (!magic || std::memcmp(magic->data(), kMagic.data(), kMagic.size()) != 0) return damaged("no table signature");
  auto version = header.number<std::uint32_t>();
  auto entry_count = header.number<std::uint32_t>();
  auto hash_count = header.number<std::uint32_t>();
  auto index_size = header.number<std::uint32_t>();
  auto data_size = header.number<std::uint64_t>();
  auto index_digest = header.take(32);
  // The digest is the last header field, so its presence means the values above were read as well.
  // The fields add up to 8 + 4 * 4 + 8 + 32 = 64 bytes, so the blob holds at least kHeaderSize.
  if (!index_digest) return damaged("truncated header");
  if (*version != kVersion) return damaged("unknown version " + std::to_string(*version));
  // Comparing the index size first keeps the second subtraction from wrapping. A 1000-byte blob
  // with a 200-byte index must declare exactly 736 bytes of data.
  if (blob.size() - kHeaderSize < *index_size || blob.size() - kHeaderSize - *index_size != *data_size)
    return damaged("its size does not match its header");

  auto index_bytes = blob.subspan(kHeaderSize, *index_size);
  auto digest = sha256(index_bytes);
  if (!std::equal(digest.begin(), digest.end(), index_digest->begin())) return damaged("index checksum mismatch");
  auto data = blob.subspan(kHeaderSize + *index_size);

  AssetTable table;
  Reader index(index_bytes);
  // Each entry needs at least its fixed fields; a count beyond that cannot be true.
  constexpr std::size_t kMinEntry = 4 + 4 + 8 + 8 + 8 + 32;
  // Checked before reserve() so that a false count cannot ask for a huge allocation: a 640-byte
  // index allows at most 640 / 64 = 10 entries.
  if (*entry_count > index.remaining() / kMinEntry) return damaged("entry count beyond the index");
  table.entries_.reserve(*entry_count);
  for (std::uint32_t i = 0; i < *entry_count; ++i) {
    AssetEntry entry;
    auto key = index.text();
    auto mime = index.text();
    auto offset = index.number<std::uint64_t>();
    auto stored = index.number<std::uint64_t>();
    auto size = index.number<std::uint64_t>();
    auto entry_digest = index.take(32);
    if (!entry_digest) return damaged("truncated index");
    if (key->empty() || key->front() != '/') return damaged("a key without a leading slash");
    if (mime->empty()) return damaged("an entry without a type");
    // The offset is tested first so that the subtraction cannot wrap: with 1000 bytes of data,
    // offset 900 and 101 stored bytes fail because 101 > 100.
    if (*offset > data.size() || *stored > data.size() - *offset) return damaged("an entry beyond the data");
    if (*size > kMaxEntrySize) return damaged("an entry larger than 1 GiB");
    if (!table.entries_.empty() && !(table.entries_.back().key < *key)) return damaged("keys out of order or repeated");
    entry.key = *key;
    entry.mime = *mime;
    entry.stored = data.subspan(*offset, *stored);
    entry.size = *size;
    std::copy(entry_digest->begin(), entry_digest->end(), entry.digest.begin());
    table.entries_.push_back(entry);
  }
  // Nothing is reserved for hash_count, and a count that is too high ends at the first text that
  // does not fit.
  for (std::uint32_t i = 0; i < *hash_count; ++i) {
    auto hash = index.text();
    if (!hash) return damaged("truncated script hashes");
    if (!hash->starts_with("'sha256-") || !hash->ends_with("'")) return damaged("a malformed script hash");
    table.script_hashes_.emplace_back(*hash);
  }
  if (index.remaining() != 0) return damaged("surplus bytes after the index");
  return table;
}

// The pointer refers into entries_, so it is good only as long as the table; null means no entry
// has exactly this key.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

Result<std::vector<std::uint8_t>> AssetTable::read(const AssetEntry& entry) const {
  std::vector<std::uint8_t> out(entry.size);
  std::size_t produced = out.size();
  // One call with an output of exactly the declared size: a stream that wants more fails.
  auto status = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &produced, out.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS) return Err{std::string(entry.key) + " does not decompress"};
  // The decoder has replaced produced with the count it wrote: a 480-byte stream under a declared
  // 500 succeeds above and is refused here.
  if (produced != out.size()) return Err{std::string(entry.key) + " is shorter than its table entry says"};
  if (sha256(out) != entry.digest) return Err{std::string(entry.key) + " does not match its checksum"};
  return out;
}

}  // namespace qv::shell
