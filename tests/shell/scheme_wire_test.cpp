/*
 * Checks how the parts of a page's request are read: the document address, the command in the
 * path, the content type, the local file path and the byte range. The tests share no state; each
 * passes strings to one parser and compares the result. Text that cannot be read gives false,
 * nullopt or Unsupported, while the range parser also has to tell a header to ignore from a range
 * the file cannot satisfy.
 */
#include "shell/protocol.hpp"
#include "shell/scheme_wire.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

// The host has to match whole and without a port: localhost.evil.example begins with localhost and
// is still foreign.
TEST(SchemeWire, OnlyTheApplicationsPagesAreLocal) {
  for (const char* uri : {"quorvane-ui://localhost", "quorvane-ui://localhost/", "quorvane-ui://localhost/index.html",
                          "quorvane-ui://localhost/realtime-output.html?activationGeneration=3"})
    EXPECT_TRUE(is_page_document(uri)) << uri;
  for (const char* uri :
       {"quorvane-ui://localhost.evil.example/", "quorvane-ui://localhost:8080/", "https://localhost/",
        "quorvane-ui://other/index.html", "about:blank", "data:text/html,hi", ""})
    EXPECT_FALSE(is_page_document(uri)) << uri;
}

// The leading slash is dropped and escapes are decoded, so %3A becomes ":" and %7C becomes "|". A
// broken escape such as %zz or %4 voids the whole name.
TEST(SchemeWire, CommandNamesFromThePath) {
  EXPECT_EQ(command_from_ipc_path("/ping"), "ping");
  EXPECT_EQ(command_from_ipc_path("/plugin%3Aevent%7Cemit"), "plugin:event|emit");
  EXPECT_EQ(command_from_ipc_path("/plugin:window|minimize"), "plugin:window|minimize");
  for (const char* none : {"", "/", "ping", "/%zz", "/%4"})
    EXPECT_EQ(command_from_ipc_path(none), std::nullopt) << none;
}

TEST(SchemeWire, BodyKindFromTheContentType) {
  EXPECT_EQ(body_kind("application/json"), BodyKind::Json);
  EXPECT_EQ(body_kind("Application/JSON; charset=UTF-8"), BodyKind::Json);
  EXPECT_EQ(body_kind("application/octet-stream"), BodyKind::Raw);
  EXPECT_EQ(body_kind("text/plain"), BodyKind::Unsupported);
  EXPECT_EQ(body_kind(""), BodyKind::Unsupported);
}

// The result has one leading slash whether the address had it escaped, doubled or single. An
// escaped NUL is refused, since it would end the path early in a C call.
TEST(SchemeWire, LocalFileAddresses) {
  EXPECT_EQ(asset_file_from_path("/%2Fhome%2Fu%2FMusic%2Fa%20b.mp3"), "/home/u/Music/a b.mp3");
  EXPECT_EQ(asset_file_from_path("/home/u/Music/a%20b.mp3"), "/home/u/Music/a b.mp3");
  EXPECT_EQ(asset_file_from_path("//home/u/x"), "/home/u/x");
  for (const char* bad : {"", "/", "home/u/x", "/%2Fhome%00x", "/%G0"})
    EXPECT_EQ(asset_file_from_path(bad), std::nullopt) << bad;
}

TEST(SchemeWire, ByteRanges) {
  struct Case {
    const char* header;
    std::uint64_t first, last;  // last < first: the whole file
  };
  // Worked on a file of 1000 bytes: "bytes=-100" starts at 1000 - 100 = 900, and "bytes=500-5000"
  // is cut to the last byte, 999. The number in the last row is 2^64, one more than 64 bits hold,
  // and makes the header count as absent.
  const Case cases[] = {
      {"bytes=0-99", 0, 99},
      {"bytes=100-", 100, 999},
      {"bytes=-100", 900, 999},
      {"bytes=-5000", 0, 999},
      {"bytes=500-5000", 500, 999},
      {" Bytes=1-2", 1, 2},
      {"", 1, 0},
      {"items=0-1", 1, 0},
      {"bytes=0-1,5-6", 1, 0},
      {"bytes=x-1", 1, 0},
      {"bytes=5-1", 1, 0},
      {"bytes=", 1, 0},
      {"bytes=18446744073709551616-", 1, 0},
  };
  for (const auto& c : cases) {
    auto range = parse_byte_range(c.header, 1000);
    ASSERT_TRUE(range.ok()) << c.header;
    if (c.last < c.first) {
      EXPECT_FALSE(range->has_value()) << c.header;
    } else {
      ASSERT_TRUE(range->has_value()) << c.header;
      EXPECT_EQ((*range)->first, c.first) << c.header;
      EXPECT_EQ((*range)->last, c.last) << c.header;
    }
  }
  // Well-formed ranges without a single byte to send are errors, unlike the malformed ones above;
  // "bytes=-0" asks for the last zero bytes.
  for (const char* unsatisfiable : {"bytes=1000-", "bytes=2000-3000", "bytes=-0"})
    EXPECT_FALSE(parse_byte_range(unsatisfiable, 1000).ok()) << unsatisfiable;
  EXPECT_FALSE(parse_byte_range("bytes=0-", 0).ok()) << "an empty file has no first byte";
}

}  // namespace
}  // namespace qv::shell
