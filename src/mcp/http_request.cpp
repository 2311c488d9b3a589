/*
 * Turns the bytes of one connection into a method, a target, headers and a body, as a state
 * machine over one growing buffer. `feed` looks for the empty line and hands what precedes it to
 * `parse_head`, which stops at HeadersDone until the caller invokes `begin_body`. From then on
 * only the byte count decides when the request is Complete. Complete, Malformed and Dropped are
 * final: later bytes are discarded, so views into the buffer stay valid while the reader lives.
 */
#include "mcp/http_request.hpp"

#include <algorithm>
#include <charconv>

namespace qv::mcp {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). Bytes from
  // 0x80 up keep their high bit, land above 'z' and are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Headers whose second copy would let two readers of one request disagree.
constexpr std::string_view kSingleHeaders[] = {"content-length", "host", "authorization", "origin",
                                               "x-quorvane-client", "x-quorvane-instance"};

}  // namespace

std::optional<HttpHeader> parse_strict_header_line(std::string_view line) {
  // The length 3 is needed: without it the view would end before the NUL, and a NUL in the line
  // would pass this test.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  HttpHeader h;
  for (char c : line.substr(0, colon)) {
    if (!is_token_char(static_cast<unsigned char>(c))) return std::nullopt;  // also a blank before the colon
    // Stored in lower case, because `header` and the duplicate check compare names exactly.
    h.name.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
  }
  std::string_view value = trim_blanks(line.substr(colon + 1));
  // Read as unsigned so that bytes from 0x80 up pass; as negative chars they would fall below
  // 0x20.
  for (unsigned char c : value)
    if (c < 0x20 && c != '\t') return std::nullopt;
  h.value = std::string(value);
  return h;
}

HttpRequestReader::State HttpRequestReader::fail(State s, std::string text) {
  error_ = std::move(text);
  return state_ = s;
}

// Returns the first match. Only names in kSingleHeaders are held to one copy, so repeats of other
// names show up in `headers()` alone. The view points into `headers_`.
std::optional<std::string_view> HttpRequestReader::header(std::string_view lower_name) const {
  for (const auto& h : headers_)
    if (h.name == lower_name) return std::string_view(h.value);
  return std::nullopt;
}

std::string_view HttpRequestReader::body() const {
  if (state_ != State::Complete) return {};
  return std::string_view(buffer_).substr(body_start_, content_length_);
}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes) {
  switch (state_) {
    case State::NeedHeaders: {
      buffer_.append(bytes);
      // Resume a little before the old end: the four bytes may straddle two receives.
      std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
      std::size_t end = buffer_.find("\r\n\r\n", from);
      if (end == std::string::npos) {
        // After 100 bytes the next search starts at 97, so a terminator covering bytes 97 to 100
        // is still found.
        scanned_ = buffer_.size();
        if (buffer_.size() > kMaxHeaderSection) return fail(State::Dropped, "HTTP request headers are too large");
        return state_;
      }
      // Needed besides the check above, since one large receive can bring the terminator beyond
      // the limit. The four bytes count: an end at 16380 passes, one at 16381 does not.
      if (end + 4 > kMaxHeaderSection) return fail(State::Dropped, "HTTP request headers are too large");
      body_start_ = end + 4;
      return parse_head(std::string_view(buffer_).substr(0, end));
    }
    case State::NeedBody:
      buffer_.append(bytes);
      return check_body_progress();
    case State::HeadersDone:
      // Bytes that arrive before the caller accepted the headers wait in the buffer.
      buffer_.append(bytes);
      return state_;
    default:
      return state_;
  }
}

// Can return Complete at once, when the body arrived together with the headers or its length is 0.
HttpRequestReader::State HttpRequestReader::begin_body() {
  if (state_ != State::HeadersDone) return state_;
  state_ = State::NeedBody;
  return check_body_progress();
}

HttpRequestReader::State HttpRequestReader::check_body_progress() {
  // One request per connection: whatever follows the body is never read as a second one.
  return state_ = buffer_.size() - body_start_ >= content_length_ ? State::Complete : State::NeedBody;
}

HttpRequestReader::State HttpRequestReader::parse_head(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    std::size_t next = head.find("\r\n", at);
    lines.push_back(head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  // Request line: exactly METHOD SP TARGET SP HTTP/1.x.
  std::string_view line = lines[0];
  std::size_t sp1 = line.find(' ');
  // Without a first space sp2 becomes npos too, so the next test covers both cases.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos || sp1 == 0 ||
      sp2 == sp1 + 1)
    return fail(State::Malformed, "Malformed HTTP request line");
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(State::Malformed, "Malformed HTTP request line");
  for (unsigned char c : line)
    if (c <= 0x20 && c != ' ') return fail(State::Malformed, "Malformed HTTP request line");
  for (char c : line.substr(0, sp1))
    if (!is_token_char(static_cast<unsigned char>(c))) return fail(State::Malformed, "Malformed HTTP request line");
  method_ = std::string(line.substr(0, sp1));
  target_ = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty() && is_blank(lines[i].front()))
      return fail(State::Malformed, "Folded HTTP header lines are not accepted");
    auto h = parse_strict_header_line(lines[i]);
    if (!h) return fail(State::Malformed, "Malformed HTTP header line");
    if (h->name == "transfer-encoding") return fail(State::Malformed, "Transfer-Encoding is not accepted");
    // Runs before the header is stored, so the first copy passes and a second is refused even with
    // the same value.
    if (std::find(std::begin(kSingleHeaders), std::end(kSingleHeaders), h->name) != std::end(kSingleHeaders) &&
        header(h->name))
      return fail(State::Malformed, "Duplicate HTTP header " + h->name);
    headers_.push_back(std::move(*h));
  }

  // Without this header the length stays 0 and the body is empty.
  if (auto cl = header("content-length")) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    if (cl->empty() || ec == std::errc::result_out_of_range) {
      // Digits too large for size_t are a size problem and get Dropped, like a number just over
      // the cap; such digits followed by other characters are Malformed.
      if (!cl->empty() && std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(State::Dropped, "automation request body is too large");
      return fail(State::Malformed, "Invalid Content-Length");
    }
    // Parsing stops at the first non-digit, so "12abc" yields 12 with `end` on the 'a' and is
    // refused here.
    if (ec != std::errc() || end != cl->data() + cl->size()) return fail(State::Malformed, "Invalid Content-Length");
    if (n > kMaxRequestBody) return fail(State::Dropped, "automation request body is too large");
    content_length_ = n;
  }
  return state_ = State::HeadersDone;
}

}  // namespace qv::mcp
