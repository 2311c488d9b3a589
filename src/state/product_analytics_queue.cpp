/*
 * Reads and writes a queue of analytics events as JSON text, and loads a saved queue from disk
 * with a size cap. The record descriptors map struct members to JSON keys, and the text readers
 * and the serializer work from them. Timestamps pass through the codec at the end, which hands
 * strings to a strict date-time parser and writes them back in UTC. The file loader checks type
 * and size before reading, then parses the text, so a missing file, an unusable file and a
 * malformed queue give different results.
 */
#include "state/product_analytics_queue.hpp"

#include <fmt/format.h>

#include <fstream>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv {

namespace {

using namespace std::chrono;

// The parser's errors are views of these literals, which live as long as the program, so a reason
// stays valid after the parsed text is gone.
constexpr std::string_view kEndedEarly = "premature end of input";
constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// A cursor over the text of a date-time; each reader gives the reason it stopped, or nothing.
struct DateTimeText {
  // The view does not own its characters, so the text must outlive the cursor.
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const { return i >= s.size(); }
  // Exactly `n` decimal digits.
  std::optional<std::string_view> digits(int n, int& out) {
    // Set before any check, so the caller's uninitialised int has a value even when the first
    // character fails. With at most four digits asked for here, the sum cannot overflow.
    out = 0;
    for (int k = 0; k < n; ++k, ++i) {
      if (at_end()) return kEndedEarly;
      if (s[i] < '0' || s[i] > '9') return kInvalidCharacters;
      out = out * 10 + (s[i] - '0');
    }
    return std::nullopt;
  }
  // Moves on only when the character matches; on a mismatch the cursor stays on the offending one.
  std::optional<std::string_view> expect(char c) {
    if (at_end()) return kEndedEarly;
    if (s[i] != c) return kInvalidCharacters;
    ++i;
    return std::nullopt;
  }
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must already be known to lie in 1 to 12, since it indexes the table directly. February
// of 2000 gives 29 and of 1900 gives 28, because a century year must divide by 400.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The reason the text is not a date-time, or the moment it names.
Result<UtcTimestamp, std::string_view> parse_rfc3339(std::string_view text) {
  DateTimeText t{text};
  int year, month, day, hour, minute, second;
  std::optional<std::string_view> bad;
  // A filled optional means failure, so the chain stops at the first reader that gives a reason
  // and `bad` holds it. Only the shape is checked here; the ranges wait until the whole text has
  // been read, so a month of 13 followed by a malformed time is reported as invalid characters.
  if ((bad = t.digits(4, year)) || (bad = t.expect('-')) || (bad = t.digits(2, month)) || (bad = t.expect('-')) ||
      (bad = t.digits(2, day)))
    return Err{*bad};
  if (t.at_end()) return Err{kEndedEarly};
  if (t.s[t.i] != 'T' && t.s[t.i] != 't' && t.s[t.i] != ' ') return Err{kInvalidCharacters};
  ++t.i;
  if ((bad = t.digits(2, hour)) || (bad = t.expect(':')) || (bad = t.digits(2, minute)) || (bad = t.expect(':')) ||
      (bad = t.digits(2, second)))
    return Err{*bad};
  std::int64_t nanos = 0;
  if (!t.at_end() && t.s[t.i] == '.') {
    ++t.i;
    const std::size_t start = t.i;
    for (; !t.at_end() && t.s[t.i] >= '0' && t.s[t.i] <= '9'; ++t.i)
      if (t.i - start < 9) nanos = nanos * 10 + (t.s[t.i] - '0');  // digits past the 9th are below a nanosecond
    // A dot needs at least one digit after it.
    if (t.i == start) return Err{t.at_end() ? kEndedEarly : kInvalidCharacters};
    // Scales a short fraction up to nanoseconds: ".5" leaves nanos at 5 after one digit, and eight
    // multiplications make it 500000000. With nine or more digits the loop does not run.
    for (std::size_t n = t.i - start; n < 9; ++n) nanos *= 10;
  }
  int offset_minutes = 0;
  if (t.at_end()) return Err{kEndedEarly};
  const char c = t.s[t.i];
  if (c == 'Z' || c == 'z') {
    ++t.i;
  } else if (c == '+' || c == '-') {
    ++t.i;
    int oh, om;
    if ((bad = t.digits(2, oh)) || (bad = t.expect(':')) || (bad = t.digits(2, om))) return Err{*bad};
    if (oh > 23 || om > 59) return Err{kOutOfRange};
    // The sign covers hours and minutes together, so "-01:30" is -90 and "-00:30" is -30.
    offset_minutes = (c == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    // The remaining accepted ending is the word UTC in any letter case, which leaves the offset at
    // zero.
    auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; };
    for (char u : std::string_view("UTC")) {
      if (t.at_end()) return Err{kEndedEarly};
      if (upper(t.s[t.i]) != u) return Err{kInvalidCharacters};
      ++t.i;
    }
  }
  if (!t.at_end()) return Err{kTrailing};
  // A leap second has no place on this clock.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59)
    return Err{kOutOfRange};

  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}};
  // The offset is subtracted because local time runs ahead of UTC by that amount: 12:00:00+02:00
  // becomes 10:00:00 UTC.
  const std::int64_t secs = std::int64_t{date.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 + second -
                            std::int64_t{offset_minutes} * 60;
  std::int64_t total = 0;
  // Four-digit years reach far beyond what 64-bit nanoseconds since 1970 can hold, roughly 1677 to
  // 2262, so a well-formed date such as year 3000 is refused as out of range instead of wrapping.
  if (__builtin_mul_overflow(secs, std::int64_t{1000000000}, &total) || __builtin_add_overflow(total, nanos, &total))
    return Err{kOutOfRange};
  return UtcTimestamp{sys_time<nanoseconds>{nanoseconds{total}}};
}

std::string format_rfc3339(const UtcTimestamp& t) {
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch falls on 1969-12-31 at 23:59:59.999999999.
  const sys_days date = floor<days>(t.time);
  const year_month_day ymd{date};
  const hh_mm_ss<nanoseconds> tod{t.time - date};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  const std::int64_t nanos = tod.subseconds().count();
  // Uses the shortest of zero, three, six or nine digits that loses nothing: 500000000 gives
  // ".500", 1500000 gives ".001500" and 1500 gives ".000001500".
  if (nanos % 1000000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    out += fmt::format(".{:06}", nanos / 1000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

std::string date_time_error(std::string_view reason) { return "invalid RFC 3339 date-time: " + std::string(reason); }

// Shared by both in-memory forms the codec reads. `out` is assigned only after a successful parse,
// so a failure leaves it as it was.
template <class Node>
json::JsonStatus read_timestamp(const Node& v, UtcTimestamp& out) {
  const std::string* s = v.as_string();
  if (!s) return Err{json::invalid_type(json::describe_found(v), "a string")};
  auto t = parse_rfc3339(*s);
  if (!t.ok()) return Err{json::custom_error(date_time_error(t.error()))};
  out = *t;
  return json::ok();
}

}  // namespace

// The descriptor is built once, on the first call, and the reference stays valid afterwards. The
// key strings are the stored format: a member can be renamed freely, but changing a key stops it
// matching text already written.
const json::RecordDesc& record_desc(const QueuedEvent*) {
  using E = QueuedEvent;
  static const json::RecordDesc d = json::record<E>("QueuedEvent",
                                                    {
                                                        json::field<&E::event_id>("event_id"),
                                                        json::field<&E::schema_version>("schema_version"),
                                                        json::field<&E::installation_id>("installation_id"),
                                                        json::field<&E::session_id>("session_id"),
                                                        json::field<&E::occurred_at>("occurred_at"),
                                                        json::field<&E::app_version>("app_version"),
                                                        json::field<&E::platform>("platform"),
                                                        json::field<&E::event>("event"),
                                                    },
                                                    {.deny_unknown = true});
  return d;
}

// Unlike the event record, this one does not set deny_unknown.
const json::RecordDesc& record_desc(const PersistedQueue*) {
  using Q = PersistedQueue;
  static const json::RecordDesc d =
      json::record<Q>("PersistedQueue", {
                                            json::field<&Q::schema_version>("schema_version"),
                                            json::field<&Q::disclosure_version>("disclosure_version"),
                                            json::field<&Q::consent_revision>("consent_revision"),
                                            json::field<&Q::account_hint>("account_hint"),
                                            json::field<&Q::installation_id>("installation_id"),
                                            json::field<&Q::events>("events"),
                                            json::field<&Q::dropped_events>("dropped_events"),
                                        });
  return d;
}

Result<std::vector<QueuedEvent>, json::JsonError> read_queued_events(std::string_view text) {
  return json::from_text<std::vector<QueuedEvent>>(text);
}

Result<PersistedQueue, json::JsonError> read_persisted_queue(std::string_view text) {
  return json::from_text<PersistedQueue>(text);
}

std::string serialize_persisted_queue(const PersistedQueue& queue) { return json::to_compact(queue); }

// An empty optional means there is no file, which is not an error; whatever else prevents a queue
// from being read comes back as a message naming the path.
Result<std::optional<PersistedQueue>> read_persisted_queue_file(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before `ec`, because a missing path can set the error code too and would otherwise be
  // reported as a failure. Links are followed, so one whose target is gone also counts as missing.
  if (status.type() == fs::file_type::not_found) return std::optional<PersistedQueue>{};
  if (ec) return Err{fmt::format("cannot inspect the queue file {}: {}", path.string(), ec.message())};
  if (status.type() != fs::file_type::regular)
    return Err{fmt::format("the queue file {} is not a regular file", path.string())};
  const std::uintmax_t size = fs::file_size(path, ec);
  // Must come before the size comparison: on failure file_size returns the largest possible value,
  // which would look like an oversized file.
  if (ec) return Err{fmt::format("cannot inspect the queue file {}: {}", path.string(), ec.message())};
  const std::string too_large =
      fmt::format("the queue file {} is larger than {} bytes", path.string(), kPersistedQueueLimit);
  if (size > kPersistedQueueLimit) return Err{too_large};

  std::ifstream in(path, std::ios::binary);
  if (!in) return Err{fmt::format("cannot open the queue file {}", path.string())};
  // Read in pieces up to one byte past the limit, which tells a file that grew since it was
  // measured.
  std::string text;
  // The size has passed the limit check by now, so this cannot reserve more than the limit.
  text.reserve(static_cast<std::size_t>(size));
  char piece[65536];
  // The last read usually comes up short and sets the fail state, yet its bytes still count, so
  // the loop tests gcount and not the stream. The following read then yields zero and ends it.
  while (text.size() <= kPersistedQueueLimit && in.read(piece, sizeof piece).gcount() > 0)
    text.append(piece, static_cast<std::size_t>(in.gcount()));
  // Reaching the end of the file also sets the fail state, so only bad() tells a real read error
  // from a normal finish.
  if (in.bad()) return Err{fmt::format("cannot read the queue file {}", path.string())};
  if (text.size() > kPersistedQueueLimit) return Err{too_large};

  auto queue = read_persisted_queue(text);
  if (!queue.ok()) return Err{fmt::format("invalid queue file {}: {}", path.string(), queue.error().display())};
  return std::optional<PersistedQueue>{std::move(queue).value()};
}

}  // namespace qv

namespace qv::json {

JsonStatus Codec<UtcTimestamp>::read(const Value& v, UtcTimestamp& out, Ctx) { return read_timestamp(v, out); }
JsonStatus Codec<UtcTimestamp>::read(const Content& v, UtcTimestamp& out, Ctx) { return read_timestamp(v, out); }
// Takes the string through the string codec first, so JSON escapes are decoded before the
// date-time is parsed, and reports a bad date through the reader with the same wording as the
// other two forms.
bool Codec<UtcTimestamp>::read_text(TextReader& r, UtcTimestamp& out) {
  std::string text;
  if (!Codec<std::string>::read_text(r, text)) return false;
  auto t = parse_rfc3339(text);
  if (!t.ok()) return r.fail(date_time_error(t.error()));
  out = *t;
  return true;
}
// The original offset is not kept: a value read as 12:00:00+02:00 is written as 10:00:00Z, the
// same moment.
void Codec<UtcTimestamp>::write(Writer& w, const UtcTimestamp& v) { w.string(format_rfc3339(v)); }
Value Codec<UtcTimestamp>::to_value(const UtcTimestamp& v) { return Value(format_rfc3339(v)); }

}  // namespace qv::json
