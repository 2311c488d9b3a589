// Reading one HTTP/1.1 request of the automation endpoint from the bytes a connection receives.
// The reader is strict on purpose: it serves one client (the bridge), so anything a well-formed
// request would not hold is refused rather than interpreted, and the headers are complete before
// a single body byte is taken, so the caller can refuse a caller it does not know first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::mcp {

inline constexpr std::size_t kMaxRequestBody = 8 * 1024 * 1024;
// A caller has not shown a token while its headers arrive: the bridge sends well under 1 KiB.
inline constexpr std::size_t kMaxHeaderSection = 16 * 1024;

struct HttpHeader {
  std::string name;  // lower case
  std::string value;
};

class HttpRequestReader {
 public:
  enum class State {
    NeedHeaders,  // the empty line ending the headers has not arrived
    HeadersDone,  // headers parsed; `begin_body` reads the body from here on
    NeedBody,
    Complete,
    Malformed,  // answered 400 with `error()`
    Dropped,    // closed without an answer (`error()` says why, for the log)
  };

  // Takes the bytes of one receive. Returns the state reached.
  State feed(std::string_view bytes);
  // After HeadersDone, once the caller accepted the headers: the body's bytes are read next.
  State begin_body();

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  // The only value of a header, or nothing.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  std::size_t content_length() const { return content_length_; }
  std::string_view body() const;

 private:
  State fail(State s, std::string text);
  State parse_head(std::string_view head);
  State check_body_progress();

  State state_ = State::NeedHeaders;
  std::string buffer_;
  std::size_t scanned_ = 0;    // where the search for the header end resumes
  std::size_t body_start_ = 0;
  std::size_t content_length_ = 0;
  std::string method_, target_;
  std::vector<HttpHeader> headers_;
  std::string error_;
};

// One header line in the strict form: a token name right before the colon, no folding, no CR,
// LF or NUL; the value trimmed of spaces and tabs. Nothing when the line breaks a rule.
std::optional<HttpHeader> parse_strict_header_line(std::string_view line);

}  // namespace qv::mcp
