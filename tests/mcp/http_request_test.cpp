// The endpoint's request reader on its own: what it accepts, what it refuses and with which
// text, and that how the bytes are split across receives changes nothing.
#include "mcp/http_request.hpp"

#include <gtest/gtest.h>

namespace qv::mcp {
namespace {

using State = HttpRequestReader::State;

// The text stops after a complete header line and leaves out the blank line that ends the section,
// so each request adds its own headers and then the closing "\r\n". Host and Authorization are
// already in it, which is why one more of either makes a duplicate.
const std::string kHead =
    "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer t\r\nX-Quorvane-Client: c\r\n";

struct Outcome {
  State state;
  std::string error;
};

// Feeds in pieces of `chunk` bytes and accepts the headers as the endpoint would.
Outcome read_all(std::string_view bytes, std::size_t chunk) {
  HttpRequestReader r;
  State s = State::NeedHeaders;
  // substr cuts the last piece to what is left, so a request need not be a multiple of `chunk`,
  // and a chunk longer than the request delivers it whole.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    s = r.feed(bytes.substr(at, chunk));
    // The state from begin_body replaces the one from feed, because the body may have arrived in
    // the same piece as the headers and no later feed would report it.
    if (s == State::HeadersDone) s = r.begin_body();
    // Only the two "need more" states go on. Complete, Malformed and Dropped end the loop, so
    // nothing is fed to a reader that has given its verdict.
    if (s != State::NeedHeaders && s != State::NeedBody) break;
  }
  return {s, r.error()};
}

TEST(HttpRequestReader, ReadsTheRequestWhateverTheChunking) {
  // The odd case of the name, the blanks around 5 and the header without a value must not show in
  // the results: lookups use lower case, the length reads as 5 and the empty header gives "".
  std::string request = kHead + "content-LENGTH:   5 \r\nX-Empty:\r\n\r\nhello";
  // One byte at a time splits every CRLF. At 4096 the whole request comes in one feed, so
  // begin_body itself has to return Complete from bytes already received.
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
    HttpRequestReader r;
    State s = State::NeedHeaders;
    for (std::size_t at = 0; at < request.size() && s != State::Complete; at += chunk) {
      s = r.feed(std::string_view(request).substr(at, chunk));
      if (s == State::HeadersDone) {
        EXPECT_EQ(r.method(), "POST");
        EXPECT_EQ(r.target(), "/rpc");
        EXPECT_EQ(r.header("host"), "127.0.0.1:4000");
        EXPECT_EQ(r.header("x-empty"), "");
        EXPECT_EQ(r.content_length(), 5u);
        s = r.begin_body();
      }
    }
    ASSERT_EQ(s, State::Complete) << chunk;
    EXPECT_EQ(r.body(), "hello");
  }
}

TEST(HttpRequestReader, HeadersAreAvailableBeforeAnyBodyIsTaken) {
  HttpRequestReader r;
  // 8388608 is 8 * 1024 * 1024, the largest length accepted; the refusal table below uses one
  // more. No body byte has been sent, so the answer rests on the headers alone.
  EXPECT_EQ(r.feed(kHead + "Content-Length: 8388608\r\n\r\n"), State::HeadersDone);
  EXPECT_EQ(r.body(), "");
  EXPECT_EQ(r.begin_body(), State::NeedBody);
}

TEST(HttpRequestReader, RefusesWhatAStrictReaderMust) {
  struct Case {
    const char* name;
    std::string request;
    State state;
    const char* error;
  };
  // The NUL is added as a char because a string built from a literal stops at the first NUL, and
  // "\02" inside one literal would be read as a single octal escape.
  const std::string nul_line = std::string("X-A: 1") + '\0' + "2\r\n\r\n";
  // Malformed stands for broken syntax and Dropped for input over a size limit.
  // 184467440737095516160 is ten times 2^64, so a length that wrapped around would come out as 0
  // and pass; it must be refused as too large. The last row never ends its header line, so the
  // limit has to act before a line is complete.
  const Case cases[] = {
      {"blank before colon", kHead + "Host : x\r\n\r\n", State::Malformed, "Malformed HTTP header line"},
      {"folded", kHead + "X-A: 1\r\n\t2\r\n\r\n", State::Malformed, "Folded HTTP header lines are not accepted"},
      {"bare CR", kHead + "X-A: 1\r2\r\n\r\n", State::Malformed, "Malformed HTTP header line"},
      {"bare LF", kHead + "X-A: 1\n2\r\n\r\n", State::Malformed, "Malformed HTTP header line"},
      {"NUL", kHead + nul_line, State::Malformed, "Malformed HTTP header line"},
      {"no colon", kHead + "X-A\r\n\r\n", State::Malformed, "Malformed HTTP header line"},
      {"empty name", kHead + ": v\r\n\r\n", State::Malformed, "Malformed HTTP header line"},
      {"duplicate length", kHead + "Content-Length: 1\r\ncontent-length: 1\r\n\r\nx", State::Malformed,
       "Duplicate HTTP header content-length"},
      {"duplicate host", kHead + "HOST: 127.0.0.1:4000\r\n\r\n", State::Malformed, "Duplicate HTTP header host"},
      {"duplicate authorization", kHead + "authorization: Bearer u\r\n\r\n", State::Malformed,
       "Duplicate HTTP header authorization"},
      {"transfer-encoding", kHead + "Transfer-Encoding: chunked\r\n\r\n", State::Malformed,
       "Transfer-Encoding is not accepted"},
      {"signed length", kHead + "Content-Length: +1\r\n\r\nx", State::Malformed, "Invalid Content-Length"},
      {"negative length", kHead + "Content-Length: -1\r\n\r\n", State::Malformed, "Invalid Content-Length"},
      {"hex length", kHead + "Content-Length: 0x10\r\n\r\n", State::Malformed, "Invalid Content-Length"},
      {"length over the limit", kHead + "Content-Length: 8388609\r\n\r\n", State::Dropped,
       "automation request body is too large"},
      {"length past 64 bits", kHead + "Content-Length: 184467440737095516160\r\n\r\n", State::Dropped,
       "automation request body is too large"},
      {"bytes past the body are never read", kHead + "Content-Length: 1\r\n\r\nxy", State::Complete, ""},
      {"two spaces in request line", "POST  /rpc HTTP/1.1\r\n\r\n", State::Malformed, "Malformed HTTP request line"},
      {"no version", "POST /rpc\r\n\r\n", State::Malformed, "Malformed HTTP request line"},
      {"other version", "POST /rpc HTTP/2\r\n\r\n", State::Malformed, "Malformed HTTP request line"},
      {"headers too large", kHead + "X-A: " + std::string(kMaxHeaderSection, 'a'), State::Dropped,
       "HTTP request headers are too large"},
  };
  for (const auto& c : cases)
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(1 << 20)}) {
      // Only the row built from kMaxHeaderSection can be this long, and feeding it byte by byte
      // would take a call for each byte. Pieces of 7 still split it.
      if (chunk == 1 && c.request.size() > 4096) continue;
      Outcome o = read_all(c.request, chunk);
      EXPECT_EQ(o.state, c.state) << c.name << " in pieces of " << chunk;
      EXPECT_EQ(o.error, c.error) << c.name << " in pieces of " << chunk;
    }
}

TEST(HttpRequestReader, HeaderLinesTrimTheirValuesOnly) {
  // The split is at the first colon, so "a:b" keeps its own; the blanks and the tab around the
  // value go.
  auto h = parse_strict_header_line("X-Custom:  a:b \t");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "x-custom");
  EXPECT_EQ(h->value, "a:b");
  EXPECT_EQ(parse_strict_header_line("Content-Type: application/json")->name, "content-type");
  EXPECT_EQ(parse_strict_header_line("X-A:")->value, "");
  EXPECT_FALSE(parse_strict_header_line("GET /rpc"));
  // A blank before the name is refused, not trimmed, unlike blanks around the value.
  EXPECT_FALSE(parse_strict_header_line(" X-A: 1"));
}

}  // namespace
}  // namespace qv::mcp
