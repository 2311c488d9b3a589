// The analytics queue's acceptance rules, bounds and file, in the run's private data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "services/analytics_queue.hpp"
#include "utils/random.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the parent, named by a fresh UUID, is created. The returned path itself does not exist yet,
// so a test can begin with the folder missing, and two runs cannot share one.
fs::path queue_scratch(const char* name) {
  fs::path p = fs::temp_directory_path() / ("qv-queue-" + uuid_v4()) / name;
  fs::create_directories(p.parent_path());
  return p;
}

// Removes the UUID-named parent, not just `folder`, so the path must come from queue_scratch: any
// other path would lose its real parent. The error_code overload keeps a failed removal from
// throwing out of the destructor.
struct QueueScratchGuard {
  fs::path folder;
  ~QueueScratchGuard() {
    std::error_code ec;
    fs::remove_all(folder.parent_path(), ec);
  }
};

// Noon UTC on a fixed day, so that the age checks do not depend on when the tests run.
const UtcTimestamp kQueueNow{std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 12h};

// The first event goes through append_queued_event and so is built by the real code; the others
// copy it and share its session and time.
PersistedQueue queue_with_events(std::size_t n, UtcTimestamp at = kQueueNow) {
  PersistedQueue q = services::new_persisted_queue(std::nullopt, uuid_v4());
  const std::string session = uuid_v4();
  if (n == 0) return q;
  services::append_queued_event(q, session, at, document::ProjectCreated{});
  // Copies, so that a long queue is not measured again at every append.
  while (q.events.size() < n) {
    q.events.push_back(q.events.front());
    // Each copy needs its own id, since the tests below tell events apart, and acknowledge them,
    // by event_id alone.
    q.events.back().event_id = uuid_v4();
  }
  return q;
}

TEST(AnalyticsQueueRules, OnlyCanonicalVersionFourIdentifiersAndPlainHints) {
  EXPECT_TRUE(services::is_canonical_uuid_v4(uuid_v4()));
  EXPECT_TRUE(services::is_canonical_uuid_v4("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
  // Each entry breaks one thing: letter case, the version digit (1 in "11d3"), the variant digit
  // (7 in "7a0c", where 8, 9, a or b belongs), or the surrounding form.
  for (const char* bad : {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
                          "3f2504e0-4f89-41d3-7a0c-0305e82c3301", "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
                          "3f2504e04f8941d39a0c0305e82c3301", "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301", ""})
    EXPECT_FALSE(services::is_canonical_uuid_v4(bad)) << bad;
  EXPECT_TRUE(services::is_valid_account_hint("acct_42-X"));
  EXPECT_TRUE(services::is_valid_account_hint(std::string(128, 'a')));
  // 129 is one past the longest accepted hint; the last two hold a space and a non-ASCII letter.
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("é")})
    EXPECT_FALSE(services::is_valid_account_hint(bad)) << bad;
}

TEST(AnalyticsQueueRules, AStoredQueueIsUsedWholeOrNotAtAll) {
  const fs::path folder = queue_scratch("product-analytics");
  QueueScratchGuard guard{folder};
  // A missing folder is a success that holds no queue, which keeps a first run apart from a
  // storage error.
  auto none = services::load_persisted_queue(folder);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  fs::create_directory(folder);

  // Two events, so that a case can spoil the second while the first stays valid; one bad event
  // must refuse the whole queue.
  const PersistedQueue good = queue_with_events(2);
  struct Case {
    const char* name;
    void (*spoil)(PersistedQueue&);
    bool loads;
  };
  // The version cases sit on both sides of the limit: 64 bytes load, 65 do not. The foreign
  // installation case gives one event an id that no longer matches the rest of its queue.
  const Case cases[] = {
      {"as written", [](PersistedQueue&) {}, true},
      {"windows event", [](PersistedQueue& q) { q.events[0].platform = "windows"; }, true},
      {"macos event", [](PersistedQueue& q) { q.events[0].platform = "macos"; }, true},
      {"64-byte version", [](PersistedQueue& q) { q.events[0].app_version = std::string(64, '1'); }, true},
      {"other platform", [](PersistedQueue& q) { q.events[0].platform = "beos"; }, false},
      {"empty version", [](PersistedQueue& q) { q.events[0].app_version.clear(); }, false},
      {"65-byte version", [](PersistedQueue& q) { q.events[0].app_version = std::string(65, '1'); }, false},
      {"upper-case consent",
       [](PersistedQueue& q) { q.consent_revision = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }, false},
      {"version-1 event id", [](PersistedQueue& q) { q.events[1].event_id = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"; },
       false},
      {"other disclosure", [](PersistedQueue& q) { q.disclosure_version = "2026-10-21"; }, false},
      {"foreign installation", [](PersistedQueue& q) { q.events[1].installation_id = uuid_v4(); }, false},
      {"empty hint", [](PersistedQueue& q) { q.account_hint = ""; }, false},
      {"schema 2", [](PersistedQueue& q) { q.schema_version = 2; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one spoiled field never carries over into the next.
    PersistedQueue q = good;
    c.spoil(q);
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // load reads it.
    std::ofstream(folder / "queue.json") << serialize_persisted_queue(q);
    auto loaded = services::load_persisted_queue(folder);
    EXPECT_EQ(loaded.ok() && *loaded, c.loads) << c.name;
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error(), "PRODUCT_ANALYTICS_STORAGE") << c.name;
    }
  }
  // The object itself is valid here, so only the trailing text can make the load fail.
  std::ofstream(folder / "queue.json") << serialize_persisted_queue(queue_with_events(0)) << " x";
  EXPECT_FALSE(services::load_persisted_queue(folder).ok()) << "text after the object";
  fs::remove(folder / "queue.json");
  // Something unreadable under the queue's name must be an error, not taken for an absent queue.
  fs::create_directory(folder / "queue.json");
  EXPECT_FALSE(services::load_persisted_queue(folder).ok()) << "a folder named queue.json";
}

TEST(AnalyticsQueueBounds, RetentionEndsAreIncludedAndEveryDropIsCounted) {
  struct Case {
    std::chrono::nanoseconds offset;
    bool kept;
  };
  // Offsets are event time minus now: seven days back and five minutes ahead are both still kept,
  // and one nanosecond beyond either end is dropped.
  const Case cases[] = {{-604800s, true}, {300s, true}, {-604800s - 1ns, false}, {300s + 1ns, false}, {0s, true}};
  for (const Case& c : cases) {
    PersistedQueue q = queue_with_events(1, UtcTimestamp{kQueueNow.time + c.offset});
    services::enforce_queue_limits(q, kQueueNow);
    EXPECT_EQ(q.events.size(), c.kept ? 1u : 0u) << c.offset.count();
    EXPECT_EQ(q.dropped_events, c.kept ? 0u : 1u) << c.offset.count();
  }
}

TEST(AnalyticsQueueBounds, TheOldestEventsGiveWayToCountAndSize) {
  PersistedQueue q = queue_with_events(1000);
  const std::string oldest = q.events.front().event_id;
  // The queue is already full, so event 1001 pushes out the front one: the size stays 1000 and the
  // drop count goes from 0 to 1.
  services::append_queued_event(q, uuid_v4(), kQueueNow, document::ProjectSaved{});
  EXPECT_EQ(q.events.size(), 1000u);
  EXPECT_NE(q.events.front().event_id, oldest);
  EXPECT_EQ(q.dropped_events, 1u);

  // This append drops another event with the counter at its maximum; it must stay there, not wrap
  // to 0.
  q.dropped_events = std::numeric_limits<std::uint64_t>::max();
  services::append_queued_event(q, uuid_v4(), kQueueNow, document::ProjectSaved{});
  EXPECT_EQ(q.dropped_events, std::numeric_limits<std::uint64_t>::max());

  // Long versions make 1000 events far larger than a file may be.
  PersistedQueue big = queue_with_events(1000);
  // The versions alone come to 2,000,000 bytes. They are longer than a load accepts, which does
  // not matter because this queue is only measured.
  for (auto& e : big.events) e.app_version = std::string(2000, 'v');
  big.dropped_events = 0;
  services::enforce_queue_limits(big, kQueueNow);
  EXPECT_LE(serialize_persisted_queue(big).size(), services::kQueueByteLimit);
  // No event may vanish uncounted: those kept and those dropped add up to the original 1000.
  EXPECT_EQ(big.events.size() + big.dropped_events, 1000u);
  EXPECT_GT(big.dropped_events, 0u);

  PersistedQueue acked = queue_with_events(3);
  // An id that is not in the queue is ignored. Acknowledged events leave without raising
  // dropped_events, which counts only losses.
  services::remove_acknowledged_events(acked, {acked.events[1].event_id, uuid_v4()});
  EXPECT_EQ(acked.events.size(), 2u);
  EXPECT_EQ(acked.dropped_events, 0u);
  // Asking for more than there is yields what there is: 25 wanted, 2 returned.
  EXPECT_EQ(services::take_queue_batch(acked, 25).size(), 2u);
}

TEST(AnalyticsQueueFile, SavesReplaceTheFileWholeAndPrivately) {
  const fs::path folder = queue_scratch("product-analytics");
  QueueScratchGuard guard{folder};
  fs::remove_all(folder);
  const PersistedQueue q = queue_with_events(3);
  // The folder is absent at this point, so the save has to create it as well as the file.
  ASSERT_TRUE(services::save_persisted_queue(folder, q).ok());
  struct stat st {};
  ASSERT_EQ(::stat((folder / "queue.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the group and other bits are tested; none of them may be set.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // One entry means that queue.json stands alone, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  auto loaded = services::load_persisted_queue(folder);
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ(serialize_persisted_queue(**loaded), serialize_persisted_queue(q));

  // A save that cannot write keeps the previous file as it was.
  if (::geteuid() != 0) {
    // Without write permission on the folder, no entry can be created or renamed in it. Root
    // ignores these bits, hence the check above.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(services::save_persisted_queue(folder, queue_with_events(1)).error(), "PRODUCT_ANALYTICS_STORAGE");
    // Write permission must come back before the files below are created and the guard cleans up.
    fs::permissions(folder, fs::perms::owner_all);
    // Three events show the earlier save; the refused one held a single event.
    EXPECT_EQ(services::load_persisted_queue(folder)->value().events.size(), 3u);
  }

  // Only the name with a suffix after "pending-" counts as a leftover; plain "pending" has to
  // survive.
  std::ofstream(folder / "pending-a1B2c3") << "left by a crash";
  std::ofstream(folder / "pending") << "not ours to remove";
  ASSERT_TRUE(services::remove_pending_queue_files(folder).ok());
  EXPECT_FALSE(fs::exists(folder / "pending-a1B2c3"));
  EXPECT_TRUE(fs::exists(folder / "pending"));

  // The folder still holds files here, so removal has to take its contents too.
  EXPECT_TRUE(services::remove_analytics_storage_path(folder).ok());
  EXPECT_FALSE(fs::exists(folder));
  // Both removals also succeed once the folder is gone, so a cleanup can be repeated.
  EXPECT_TRUE(services::remove_analytics_storage_path(folder).ok());
  EXPECT_TRUE(services::remove_pending_queue_files(folder).ok());
}

}  // namespace
}  // namespace qv
