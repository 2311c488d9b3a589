// The product-analytics queue file: its records, its timestamps, and the file itself read
// defensively (size judged first, any fault refusing the whole file).
#include "state/product_analytics_queue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../image/fixtures.hpp"
#include "json/from_value.hpp"
#include "record_runner.hpp"

namespace qv {
namespace {

using namespace qv::json::testing;

// Binary mode keeps the bytes unchanged, which the byte-for-byte comparisons and the column
// numbers depend on. A file that cannot be opened yields an empty string and no error here.
std::string golden_queue() {
  std::ifstream in(QV_STATE_DATA "/queue.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds the JSON quotes, so the rows below can show bare timestamps; the quotes count in any
// reported column.
std::string at(const std::string& when) { return "\"" + when + "\""; }

TEST(UtcTimestamp, ReadAndWrittenInUtc) {
  // The instant several rows share: 12:00 at +02:00 and 07:30 at -02:30 are both 10:00 in UTC.
  const std::string ten = at("2024-05-01T10:00:00Z");
  // For input of the right shape whose value is refused: 29 February in a common year, hour 24,
  // second 60, an offset of 24 hours, and also the years 1600 and 2300.
  const auto out_of_range = "invalid RFC 3339 date-time: input is out of range";
  const auto invalid = "invalid RFC 3339 date-time: input contains invalid characters";
  // For input that stops while more is needed: no zone, no digit after the point, no time, or "Ut"
  // as an unfinished "UTC".
  const auto early = "invalid RFC 3339 date-time: premature end of input";
  // The output is in UTC with no fraction or with 3, 6 or 9 digits, the fewest that hold the
  // value: .5 gives .500, .0005 gives .000500, and a zero fraction vanishes. A tenth digit is
  // dropped. A moment before 1970 keeps its fraction, .75 giving .750. In the "Zulu" row the
  // position is that of the closing quote: 23 characters and two quotes make column 25.
  run_rows<UtcTimestamp>({
      reads(at("2024-05-01 12:00:00+02:00"), AllContexts, ten),
      reads(at("2024-05-01t10:00:00z"), AllContexts, ten),
      reads(at("2024-05-01T07:30:00-02:30"), AllContexts, ten),
      reads(at("2024-05-01T10:00:00-00:00"), AllContexts, ten),
      reads(at("2024-05-01T10:00:00UTC"), AllContexts, ten),
      reads(at("2024-05-01T10:00:00utc"), AllContexts, ten),
      reads(at("2024-05-01T10:00:00.000Z"), AllContexts, ten),
      reads(at("2024-05-01T10:00:00.5Z"), AllContexts, at("2024-05-01T10:00:00.500Z")),
      reads(at("2024-05-01T10:00:00.0005Z"), AllContexts, at("2024-05-01T10:00:00.000500Z")),
      reads(at("2024-05-01T10:00:00.000000001Z"), AllContexts, at("2024-05-01T10:00:00.000000001Z")),
      reads(at("2024-05-01T10:00:00.1234567891Z"), AllContexts, at("2024-05-01T10:00:00.123456789Z")),
      reads(at("2024-02-29T23:59:59.999+01:00"), AllContexts, at("2024-02-29T22:59:59.999Z")),
      reads(at("2000-01-01T00:30:00+01:00"), AllContexts, at("1999-12-31T23:30:00Z")),
      reads(at("1969-12-31T23:59:59.75Z"), AllContexts, at("1969-12-31T23:59:59.750Z")),
      fails(at("2023-02-29T00:00:00Z"), FromTree, out_of_range),
      fails(at("2024-05-01T24:00:00Z"), FromTree, out_of_range),
      fails(at("2016-12-31T23:59:60Z"), FromTree, out_of_range),
      fails(at("2024-05-01T10:00:00+24:00"), FromTree, out_of_range),
      fails(at("2300-01-01T00:00:00Z"), FromTree, out_of_range),
      fails(at("1600-01-01T00:00:00Z"), FromTree, out_of_range),
      fails(at("2024-05-01T10:00:00"), FromTree, early),
      fails(at("2024-05-01T10:00:00."), FromTree, early),
      fails(at("2024-05-01"), FromTree, early),
      fails(at("2024-05-01T10:00:00+0200"), FromTree, invalid),
      fails(at("2024-5-01T10:00:00Z"), FromTree, invalid),
      fails(at("2024-05-01_10:00:00Z"), FromTree, invalid),
      fails(at("yesterday"), FromTree, invalid),
      fails(at("2024-05-01T10:00:00X"), FromTree, invalid),
      fails(at("2024-05-01T10:00:00Ut"), FromTree, early),
      fails(at("2024-05-01T10:00:00Z "), FromTree, "invalid RFC 3339 date-time: trailing input"),
      fails(at("2024-05-01T10:00:00Zulu"), FromText, "invalid RFC 3339 date-time: trailing input at line 1 column 25"),
      fails("1714557600", FromTree, "invalid type: integer `1714557600`, expected a string"),
  });
}

const std::string event_object =
    R"({"event_id":"e","schema_version":1,"installation_id":"i","session_id":"s","occurred_at":"2024-05-01T10:00:00Z",)"
    R"("app_version":"1.4.3","platform":"macos","event":{"event_type":"media_import_completed","properties":{"media_kind":"image"}}})";

// Cuts the final brace and appends the entries, so they come after the eight regular members. The
// argument must hold at least one entry, because a comma is put before it.
std::string event_with(const std::string& entries) {
  return event_object.substr(0, event_object.size() - 1) + "," + entries + "}";
}

TEST(QueuedEvent, Rows) {
  const std::string keys =
      "one of `event_id`, `schema_version`, `installation_id`, `session_id`, `occurred_at`, `app_version`, "
      "`platform`, `event`";
  // An event is strict: unknown and repeated keys are refused, also inside its properties, and the
  // array form needs all eight elements. The schema version must fit a byte, so 256 and -1 fail. A
  // bad value is reported before missing members are looked for, as the short date shows. For the
  // repeated key, column 26 is the last character of its second appearance.
  run_rows<QueuedEvent>({
      reads(event_object, AllContexts, event_object),
      reads(R"(["e",1,"i","s","2024-05-01T10:00:00Z","1.4.3","macos",)"
            R"({"event_type":"media_import_completed","properties":{"media_kind":"image"}}])",
            AllContexts, event_object),
      fails("{}", FromTree, "missing field `event_id`"),
      fails(
          R"({"event_id":"e","schema_version":1,"installation_id":"i","session_id":"s","occurred_at":"2024-05-01T10:00:00Z","app_version":"1"})",
          FromTree, "missing field `platform`"),
      fails(event_with(R"("retries":0)"), FromTree, "unknown field `retries`, expected " + keys),
      fails(R"({"event_id":"e","event_id":"f"})", FromText, "duplicate field `event_id` at line 1 column 26"),
      fails(R"({"event_id":"e","schema_version":256})", FromTree, "invalid value: integer `256`, expected u8"),
      fails(R"({"event_id":"e","schema_version":-1})", FromTree, "invalid value: integer `-1`, expected u8"),
      fails(R"(["e",1,"i","s","2024-05-01T10:00:00Z","1.4.3","macos"])", FromTree,
            "invalid length 7, expected struct QueuedEvent with 8 elements"),
      fails(R"({"event_id":"e","occurred_at":"2024-05-01"})", FromTree,
            "invalid RFC 3339 date-time: premature end of input"),
      fails(
          R"({"event_id":"e","event":{"event_type":"media_import_completed","properties":{"media_kind":"audio","at":1}}})",
          FromTree, "unknown field `at`, expected `media_kind`"),
  });
}

// The argument is either empty or whole entries each ending in a comma, since it is placed
// directly before the installation_id key.
std::string queue_head(const std::string& hint) {
  return R"({"schema_version":1,"disclosure_version":"2026-10-20","consent_revision":"c",)" + hint +
         R"("installation_id":"i","events":[],"dropped_events":0})";
}

TEST(PersistedQueue, Rows) {
  const std::string anonymous = queue_head(R"("account_hint":null,)");
  // The account hint may be missing from an object but is then written back as null; in the array
  // form its place must be filled. An unknown key at this level is ignored, whereas one inside an
  // event still fails the whole queue. The dropped count takes integers only, so 1e2 is refused
  // although its value is whole.
  run_rows<PersistedQueue>({
      reads(anonymous, AllContexts, anonymous),
      reads(queue_head(""), AllContexts, anonymous),
      // An empty hint reads; whether it is acceptable is for the loader to judge.
      reads(queue_head(R"("account_hint":"",)"), AllContexts, queue_head(R"("account_hint":"",)")),
      reads(R"([1,"2026-10-20","c",null,"i",[],0])", AllContexts, anonymous),
      reads(queue_head(R"("compaction":{"level":3},)"), AllContexts, anonymous),
      fails(
          R"({"schema_version":1,"disclosure_version":"2026-10-20","consent_revision":"c","installation_id":"i","events":[]})",
          FromTree, "missing field `dropped_events`"),
      fails(R"([1,"2026-10-20","c",null,"i",[]])", FromTree,
            "invalid length 6, expected struct PersistedQueue with 7 elements"),
      fails(R"({"dropped_events":-1})", FromTree, "invalid value: integer `-1`, expected u64"),
      fails(R"({"dropped_events":1e2})", FromTree, "invalid type: floating point `100.0`, expected u64"),
      fails(R"({"events":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails(R"({"events":[)" + event_with(R"("retries":0)") + "]}", FromTree,
            "unknown field `retries`, expected one of `event_id`, `schema_version`, `installation_id`, `session_id`, "
            "`occurred_at`, `app_version`, `platform`, `event`"),
      fails(R"({"account_hint":7})", FromTree, "invalid type: integer `7`, expected a string"),
  });
}

TEST(PersistedQueue, QueuedEventsList) {
  auto events = read_queued_events("[" + event_object + "," + event_object + "]");
  ASSERT_TRUE(events.ok()) << events.error().display();
  EXPECT_EQ(events->size(), 2u);
  // The second schema_version is appended at the end of the second event, so searching from the
  // back finds exactly the repeated key.
  const std::string bad = "[" + event_object + "," + event_with(R"("schema_version":1)") + "]";
  // The quoted key is 16 characters long. Its zero-based start plus 16 is the one-based column of
  // its closing quote, where the reader reports the repeat.
  EXPECT_EQ(read_queued_events(bad).error().display(), "duplicate field `schema_version` at line 1 column " +
                                                           std::to_string(bad.rfind("\"schema_version\"") + 16));
}

// A queue of every event kind, timestamps of every fraction width, a hint and the largest
// dropped count: read and written back byte for byte.
TEST(PersistedQueue, GoldenFileRoundTrips) {
  const std::string text = golden_queue();
  // Stops the test when the file is missing or cut short, as the helper would then return little
  // or nothing.
  ASSERT_GT(text.size(), 3000u);
  auto queue = read_persisted_queue(text);
  ASSERT_TRUE(queue.ok()) << queue.error().display();
  ASSERT_EQ(queue->events.size(), 8u);
  // The events in the file follow the order of the variant's alternatives, one for each index.
  // Reordering the alternatives breaks this line even if the text still reads.
  for (std::size_t i = 0; i < queue->events.size(); ++i) EXPECT_EQ(queue->events[i].event.index(), i);
  EXPECT_EQ(queue->account_hint, "acct_Q7-x");
  EXPECT_EQ(serialize_persisted_queue(*queue), text);

  // The same text goes through the parsed tree as well, since the direct reader and the tree
  // reader must agree on the result.
  auto from_value = json::from_value<PersistedQueue>(*json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error().display();
  EXPECT_EQ(serialize_persisted_queue(*from_value), text);
}

// One fault deep inside the file fails the whole queue with its own text and position.
TEST(PersistedQueue, GoldenFileFaults) {
  const std::string text = golden_queue();
  struct Fault {
    std::string from, to;
    std::string key;  // the faulty key or value within `to`: the reader stops just after it
    std::string message;
  };
  // Each "from" text has to occur in the golden file, and its first occurrence is the one
  // replaced, so editing that file can require editing these rows.
  const Fault faults[] = {
      {R"("mode":"still","duration_bucket":"31_60s")", R"("mode":"still","duration_bucket":"lt1s")", R"("lt1s")",
       "unknown variant `lt1s`, expected one of `1_15s`, `16_30s`, `31_60s`"},
      {R"("occurred_at":"2026-10-21T08:06:00.500Z")", R"("occurred_at":"2026-10-21T08:06:00.500Z","retries":1)",
       R"("retries")",
       "unknown field `retries`, expected one of `event_id`, `schema_version`, `installation_id`, `session_id`, "
       "`occurred_at`, `app_version`, `platform`, `event`"},
      {R"("occurred_at":"2026-10-21T23:59:59.999999999Z")", R"("occurred_at":"2026-10-21T24:59:59.999999999Z")",
       R"("2026-10-21T24:59:59.999999999Z")", "invalid RFC 3339 date-time: input is out of range"},
      {R"("edited_since_open":true})", R"("edited_since_open":"yes"})", R"("yes")",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.message);
    std::string bad = text;
    const auto pos = bad.find(f.from);
    ASSERT_NE(pos, std::string::npos);
    bad.replace(pos, f.from.size(), f.to);
    const std::size_t column = pos + f.to.find(f.key) + f.key.size();
    auto r = read_persisted_queue(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), f.message + " at line 1 column " + std::to_string(column));
  }
  // An event with a schema version past a byte, as the writer of a later version might leave.
  std::string bad = text;
  bad.replace(bad.find(R"("schema_version":1,"installation_id")"), 18, R"("schema_version":256,)");
  // Compares the bare message; display() would add the position to it.
  EXPECT_EQ(read_persisted_queue(bad).error().message, "invalid value: integer `256`, expected u8");
}

// The framework builds a new fixture object for each test, so a file left by one test is not seen
// by the next.
class QueueFile : public ::testing::Test {
 protected:
  // Replaces any earlier content of queue.json. The stream is a temporary that closes at the end
  // of its statement, so the bytes are written out before the path is returned.
  std::filesystem::path write(const std::string& text) const {
    const auto p = dir.path() / "queue.json";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  qv::testing::TempDir dir;
};

// A missing file, or a missing folder above it, is a success holding no queue, so a first start
// need not be treated as a failure.
TEST_F(QueueFile, MissingFileIsNoQueue) {
  auto r = read_persisted_queue_file(dir.path() / "queue.json");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(*read_persisted_queue_file(dir.path() / "absent" / "queue.json"), std::nullopt);
}

TEST_F(QueueFile, ReadsAFileUpToTheLimit) {
  std::string text = golden_queue();
  // Exactly at the limit is still accepted; one byte more is refused in the next test.
  text.resize(kPersistedQueueLimit, ' ');  // blanks may follow the value
  auto r = read_persisted_queue_file(write(text));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // Compared with the unpadded text, because writing the queue back does not reproduce the blanks.
  EXPECT_EQ(serialize_persisted_queue(**r), golden_queue());
}

// Whatever is wrong with the file, the caller gets its error and no queue, nothing partly
// read, and so keeps the queue it had.
TEST_F(QueueFile, RefusedFilesGiveTheirErrorAndNoQueue) {
  const std::string text = golden_queue();
  // The error texts quote the path, so this must name the same file that write() creates.
  const std::string path = (dir.path() / "queue.json").string();
  std::string oversized = text;
  // Blanks after the value are legal, so the size is the one thing wrong with this content.
  oversized.resize(kPersistedQueueLimit + 1, ' ');
  // Reading faults carry the path and a position. The cut at 1500 bytes must land inside a string
  // for its message to hold, so changes to the golden file can move it. An empty file reports
  // column 0, as nothing was read. In the array row, column 8 ends the string found where the
  // schema version, a byte, belongs. A second value after the first is refused even on a new line.
  const std::pair<std::string, std::string> cases[] = {
      {oversized, "the queue file " + path + " is larger than 1048576 bytes"},
      {text.substr(0, 1500), "invalid queue file " + path + ": EOF while parsing a string at line 1 column 1500"},
      {"", "invalid queue file " + path + ": EOF while parsing a value at line 1 column 0"},
      {R"(["queue"])",
       "invalid queue file " + path + ": invalid type: string \"queue\", expected u8 at line 1 column 8"},
      {"17", "invalid queue file " + path +
                 ": invalid type: integer `17`, expected struct PersistedQueue at line 1 column 2"},
      {text + "\n{}", "invalid queue file " + path + ": trailing characters at line 2 column 1"},
  };
  for (const auto& [content, message] : cases) {
    SCOPED_TRACE(message);
    auto r = read_persisted_queue_file(write(content));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }

  // Judged by its size alone: a sparse file of 16 GiB is refused without being read.
  std::filesystem::resize_file(write(""), std::uintmax_t{1} << 34);
  EXPECT_EQ(read_persisted_queue_file(dir.path() / "queue.json").error(),
            "the queue file " + path + " is larger than 1048576 bytes");

  // The file has to go first, as a directory cannot be created over it. Something that exists but
  // is not a regular file is an error, unlike a missing file, which simply means no queue.
  std::filesystem::remove(dir.path() / "queue.json");
  std::filesystem::create_directory(dir.path() / "queue.json");
  EXPECT_EQ(read_persisted_queue_file(dir.path() / "queue.json").error(),
            "the queue file " + path + " is not a regular file");
}

}  // namespace
}  // namespace qv
