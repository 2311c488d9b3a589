// The product-analytics queue as it survives restarts: the file "queue.json" of the
// product-analytics folder, one object of snake_case keys holding the waiting events, each in
// its envelope of identity, session, time and version. The file is ours but lives on the
// user's disk, so it is read defensively: only a regular file within the size limit is read,
// and any fault refuses the whole file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/product_events.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "utils/result.hpp"

namespace qv {

// A moment in UTC to the nanosecond. Written in RFC 3339 with "Z" and a fraction of 3, 6 or 9
// digits only when there is one; read from any RFC 3339 text with an offset (also with a blank
// or "t" for the "T" and "UTC" for the offset) and brought to UTC. A moment that 64-bit
// nanoseconds since 1970 cannot hold (before 1677 or after 2262) is refused.
struct UtcTimestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> time{};
  friend bool operator==(const UtcTimestamp&, const UtcTimestamp&) = default;
};

struct QueuedEvent {
  std::string event_id;
  std::uint8_t schema_version = 1;
  std::string installation_id;
  std::string session_id;
  UtcTimestamp occurred_at;
  std::string app_version;
  std::string platform;
  document::ProductEvent event;
};

struct PersistedQueue {
  std::uint8_t schema_version = 1;
  std::string disclosure_version;
  std::string consent_revision;
  std::optional<std::string> account_hint;  // written as null when there is none
  std::string installation_id;
  std::vector<QueuedEvent> events;  // oldest first
  std::uint64_t dropped_events = 0;
};

const json::RecordDesc& record_desc(const QueuedEvent*);
const json::RecordDesc& record_desc(const PersistedQueue*);

// The largest queue file that is read at all.
inline constexpr std::uintmax_t kPersistedQueueLimit = 1048576;

// The `events` list of a queue file; the first faulty event fails the whole list.
Result<std::vector<QueuedEvent>, json::JsonError> read_queued_events(std::string_view text);
Result<PersistedQueue, json::JsonError> read_persisted_queue(std::string_view text);
// The file's bytes: compact, keys in declaration order.
std::string serialize_persisted_queue(const PersistedQueue& queue);

// Reads the queue file at `path`: none when there is no such file; an error text, and no
// queue, when it is not a regular file, is larger than kPersistedQueueLimit (judged before it
// is read, and again while reading), cannot be read or does not read as a queue. Whether a
// queue that reads is acceptable is the loader's judgement.
Result<std::optional<PersistedQueue>> read_persisted_queue_file(const std::filesystem::path& path);

}  // namespace qv

namespace qv::json {

template <>
struct Codec<UtcTimestamp> {
  static JsonStatus read(const Value& v, UtcTimestamp& out, Ctx ctx);
  static JsonStatus read(const Content& v, UtcTimestamp& out, Ctx ctx);
  static bool read_text(TextReader& r, UtcTimestamp& out);
  static void write(Writer& w, const UtcTimestamp& v);
  static Value to_value(const UtcTimestamp& v);
};

}  // namespace qv::json
