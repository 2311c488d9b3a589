// Opening and reading asset tables: a damaged table or entry is refused with an error, never
// read past its end or allocated for blindly.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>

#include "support.hpp"

namespace qv::shell {
namespace {

using namespace asset_format;
using Bytes = std::vector<std::uint8_t>;

// Reads four bytes, lowest first, by starting at the highest and shifting it up. The bytes 02 01
// 00 00 give 0, 0, 1 and then 0x102, which is 258. There is no range check, so at + 4 must lie
// within the table.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}

// Writes the lowest byte first, the inverse of u32_at. It overwrites in place, so the table keeps
// its length and later fields keep their positions.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The eight-byte form of u32_at, with the same byte order and the same need for at + 8 to lie
// within the table.
std::uint64_t u64_at(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}

// Where the fields of the first index entry lie in a table.
struct FirstEntry {
  // These are positions counted from the start of the table, not the values stored there.
  std::size_t key_length, key, offset, stored, size;
};

// The key and the type vary in length, so the later positions are found by walking over them. With
// an 11-byte key and a 9-byte type, the key starts 4 bytes after the header, the type length is at
// 15, the offset at 28, the stored size at 36 and the size at 44. Both lengths must still be
// intact when this is called.
FirstEntry first_entry(const Bytes& b) {
  FirstEntry e{};
  e.key_length = kHeaderSize;
  e.key = e.key_length + 4;
  std::size_t mime_length = e.key + u32_at(b, e.key_length);
  e.offset = mime_length + 4 + u32_at(b, mime_length);
  e.stored = e.offset + 8;
  e.size = e.stored + 8;
  return e;
}

// After changing the index, give it a matching checksum, so that only the structural checks
// stand between the change and a read.
void reseal(Bytes& b) {
  // The index size is taken from the header, so it must still be correct here. The digest covers
  // just that many bytes after the header; the asset data behind the index is outside it.
  std::uint32_t index_size = u32_at(b, 20);
  SHA256(b.data() + kHeaderSize, index_size, b.data() + kIndexDigestOffset);
}

// The intact bytes are read anew for each test, and the damage cases work on copies, so one case
// cannot affect the next.
class DamagedTable : public ::testing::Test {
 protected:
  Bytes good = testing::read_fixture_table("site");
};

TEST_F(DamagedTable, IntactTableOpensAndEveryEntryReads) {
  auto table = AssetTable::open(good);
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->entries().size(), 15u);
  for (const auto& entry : table->entries()) {
    auto bytes = table->read(entry);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->size(), entry.size);
  }
  EXPECT_NE(table->find("/assets/app.js"), nullptr);
  EXPECT_EQ(table->find("/assets/APP.js"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(table->find("/assets"), nullptr);
}

// Each case damages a copy of the intact table and names a part of the error it must cause. Cases
// that change the index reseal it, since otherwise the checksum mismatch would be reported first
// and hide the check under test.
TEST_F(DamagedTable, DamageIsRefusedWhenTheTableIsOpened) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "no table signature"},
      {"inside the header", [](Bytes& b) { b.resize(40); }, "truncated header"},
      {"signature", [](Bytes& b) { b[0] = 'X'; }, "no table signature"},
      {"version", [](Bytes& b) { put_u32(b, 8, 2); }, "unknown version 2"},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, "its size does not match its header"},
      {"one byte more", [](Bytes& b) { b.push_back(0); }, "its size does not match its header"},
      {"index size past the end", [](Bytes& b) { put_u32(b, 20, 0xffffffffu); }, "its size does not match"},
      {"index byte", [](Bytes& b) { b[kHeaderSize + 10] ^= 1; }, "index checksum mismatch"},
      {"entry count beyond the index",
       [](Bytes& b) {
         // The largest possible count is refused as such, while the next case, just one entry too
         // many, has to be caught when the entries run out.
         put_u32(b, 12, 0xffffffffu);
         reseal(b);
       },
       "entry count beyond the index"},
      {"one entry more than written",
       [](Bytes& b) {
         put_u32(b, 12, u32_at(b, 12) + 1);
         reseal(b);
       },
       "truncated"},
      {"one hash more than written",
       [](Bytes& b) {
         put_u32(b, 16, u32_at(b, 16) + 1);
         reseal(b);
       },
       "truncated script hashes"},
      {"fewer entries than written",
       [](Bytes& b) {
         // The empty reason is found in any string, so this case and others like it demand a
         // refusal without fixing its wording.
         put_u32(b, 12, u32_at(b, 12) - 1);
         reseal(b);
       },
       ""},
      {"key length past the index",
       [](Bytes& b) {
         put_u32(b, kHeaderSize, 0x7fffffffu);
         reseal(b);
       },
       "truncated index"},
      {"key without slash",
       [](Bytes& b) {
         // Replaces the key's first character, its slash. The lengths stay the same, so the rest
         // of the index still parses.
         b[first_entry(b).key] = 'x';
         reseal(b);
       },
       "leading slash"},
      {"keys out of order",
       [](Bytes& b) {
         // The byte after the slash becomes 0x7f, which sorts above every printable ASCII
         // character and so moves the first key behind the second.
         b[first_entry(b).key + 1] = 0x7f;
         reseal(b);
       },
       "out of order"},
      {"data offset past the data",
       [](Bytes& b) {
         // The offset becomes 2^64 - 5. Adding a stored size of 100 would wrap round to 95 and
         // look valid, so the range check must hold without relying on that sum.
         put_u64(b, first_entry(b).offset, ~std::uint64_t(0) - 4);
         reseal(b);
       },
       "beyond the data"},
      {"stored size past the data",
       [](Bytes& b) {
         put_u64(b, first_entry(b).stored, ~std::uint64_t(0));
         reseal(b);
       },
       "beyond the data"},
      {"huge declared size",
       [](Bytes& b) {
         // 2^40 bytes is 1 TiB, well over the 1 GiB limit, and it has to be refused on opening,
         // before any read could allocate it.
         put_u64(b, first_entry(b).size, std::uint64_t(1) << 40);
         reseal(b);
       },
       "larger than 1 GiB"},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    auto table = AssetTable::open(bytes);
    ASSERT_FALSE(table.ok()) << c.name;
    // The error must start with this prefix; the specific reason is looked for anywhere in it.
    EXPECT_EQ(table.error().rfind("damaged asset table: ", 0), 0u) << c.name << ": " << table.error();
    EXPECT_NE(table.error().find(c.reason), std::string::npos) << c.name << ": " << table.error();
  }
}

// This damage passes the checks made on opening and shows only when the entry is read. Each case
// therefore expects the table to open, the read to fail with its reason, and a request for the
// page to fail as well.
TEST_F(DamagedTable, DamagedEntryFailsItsReadAndItsRequest) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // The first entry is "/about.html".
  const Case cases[] = {
      {"stored byte",
       [](Bytes& b) {
         // The data begins right after the index, and entry offsets count from there. No reseal is
         // needed, as the index is unchanged.
         auto data = kHeaderSize + u32_at(b, 20);
         b[data + u64_at(b, first_entry(b).offset) + 3] ^= 0x40;
       },
       ""},
      {"declared size one short",
       [](Bytes& b) {
         auto at = first_entry(b).size;
         put_u64(b, at, u64_at(b, at) - 1);
         reseal(b);
       },
       "does not decompress"},
      {"declared size one more",
       [](Bytes& b) {
         auto at = first_entry(b).size;
         put_u64(b, at, u64_at(b, at) + 1);
         reseal(b);
       },
       "is shorter than its table entry says"},
      {"checksum",
       [](Bytes& b) {
         // The entry's checksum follows its 8-byte size field, so this flips a bit in the
         // checksum's first byte.
         b[first_entry(b).size + 8] ^= 1;
         reseal(b);
       },
       "does not match its checksum"},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    auto table = AssetTable::open(bytes);
    ASSERT_TRUE(table.ok()) << c.name << ": " << table.error();
    const AssetEntry* entry = table->find("/about.html");
    ASSERT_NE(entry, nullptr);
    auto read = table->read(*entry);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.name << ": " << read.error();

    // "/about" leads to the damaged "/about.html". The request must fail there and not go on to
    // the editor page, which this table also holds, and the error names the requested path without
    // the reason for the failed read.
    ApplicationContext context;
    context.assets = &*table;
    auto served = serve_asset(context, "/about");
    ASSERT_FALSE(served.ok()) << c.name;
    EXPECT_EQ(served.error(), "asset not found: /about") << c.name;
    EXPECT_TRUE(serve_asset(context, "/assets/app.js").ok()) << "other entries stay readable";
  }
}

}  // namespace
}  // namespace qv::shell
