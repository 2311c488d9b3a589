/*
 * Exercises the crash client and its report folder inside one process, with no helper and no
 * network. A ReportFolder is opened under a temporary folder and moved into a CrashClient, whose
 * captures then appear there as envelope files that the tests read back. Other tests cover the
 * inactive client, the limit on waiting reports, tags set from several threads, and the folder's
 * own rules on permissions, links, ownership and listing order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/crash_reporting.hpp"
#include "logging/scoped_env.hpp"
#include "report_support.hpp"
#include "shell/temp_folder.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::parse_envelope;
using testing::text_at;

ReportingAddress test_address() {
  // Dereferenced without a check because the text is fixed and well formed. Nothing is sent to it
  // here, as these tests start no helper.
  return *parse_reporting_address("https://0123456789abcdef0123456789abcdef@127.0.0.1/1");
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link would show its own mode and not its
  // target's. The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CrashClient, AnErrorEventBecomesAPrivateReport) {
  testing::TempFolder tmp;
  // Neither cache nor crash-reports exists yet, so open has to make both, each with mode 0700.
  auto folder = ReportFolder::open(tmp / "cache/crash-reports");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(mode_of(tmp / "cache"), 0700u);
  EXPECT_EQ(mode_of(tmp / "cache/crash-reports"), 0700u);
  CrashClient client(test_address(), std::move(*folder), "qa");
  ASSERT_TRUE(client.active());
  client.set_tag("gpu.available", "true");
  // A second value for the same tag replaces the first, so the event below must carry "false".
  client.set_tag("gpu.available", "false");
  // The byte \xff is not valid UTF-8 and could not stand in a JSON text. It comes back as U+FFFD,
  // the bytes EF BF BD.
  client.capture_error("render failed \xff", {{"layer", "blur"}, {"size", "17x9"}});
  client.capture_page_error("TypeError: x is undefined", {{"url", "quorvane://localhost/index.html"}});

  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(tmp / "cache/crash-reports")) reports.push_back(e.path());
  // Directory iteration has no fixed order. Report names sort in the order of capture, so the
  // backend error comes first and the page error second.
  std::sort(reports.begin(), reports.end());
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports) {
    EXPECT_TRUE(r.string().ends_with(".envelope")) << r;
    EXPECT_EQ(mode_of(r), 0600u) << r;
  }
  auto backend = parse_envelope(testing::read_file(reports[0]));
  EXPECT_EQ(text_at(backend.item, {"type"}), "event");
  EXPECT_EQ(text_at(backend.header, {"event_id"}), text_at(backend.event, {"event_id"}));
  EXPECT_EQ(text_at(backend.event, {"event_id"}).size(), 32u);
  EXPECT_EQ(text_at(backend.event, {"message", "formatted"}), "render failed \xEF\xBF\xBD");
  EXPECT_EQ(text_at(backend.event, {"extra", "layer"}), "blur");
  EXPECT_EQ(text_at(backend.event, {"extra", "size"}), "17x9");
  EXPECT_EQ(text_at(backend.event, {"release"}), "quorvane@1.4.3");
  EXPECT_EQ(text_at(backend.event, {"environment"}), "qa");
  EXPECT_EQ(text_at(backend.event, {"level"}), "error");
  EXPECT_EQ(text_at(backend.event, {"platform"}), "native");
  EXPECT_EQ(text_at(backend.event, {"tags", "gpu.available"}), "false");

  auto page = parse_envelope(testing::read_file(reports[1]));
  EXPECT_EQ(text_at(page.event, {"platform"}), "javascript");
  EXPECT_EQ(text_at(page.event, {"message", "formatted"}), "TypeError: x is undefined");
  EXPECT_EQ(text_at(page.event, {"extra", "url"}), "quorvane://localhost/index.html");
  EXPECT_NE(text_at(page.event, {"event_id"}), text_at(backend.event, {"event_id"}));
}

TEST(CrashClient, TheDisabledFormDropsEverything) {
  testing::TempFolder tmp;
  // Both folders point into tmp, so a report written beneath either of them would make the
  // is_empty checks fail.
  testing::ScopedEnv env{{"XDG_CACHE_HOME", tmp.path()}, {"XDG_DATA_HOME", tmp.path()}};
  CrashClient disabled;
  EXPECT_FALSE(disabled.active());
  disabled.capture_error("dropped");
  disabled.capture_page_error("dropped");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // The process-wide client stays disabled until reporting starts, so no facts are kept.
  record_gpu_adapter_facts("GPU", "Vulkan", "DiscreteGpu", false);
  record_gpu_unavailable_facts("none");
  capture_page_error("dropped");
  EXPECT_FALSE(crash_client().active());
  EXPECT_TRUE(crash_client().tags().empty());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(CrashClient, AtMostAHundredReportsWait) {
  testing::TempFolder tmp;
  auto folder = ReportFolder::open(tmp / "reports");
  ASSERT_TRUE(folder.ok());
  CrashClient client(test_address(), std::move(*folder), "production");
  // With 103 captures and nothing taking reports away, the first 100 fill the folder and the last
  // 3 are counted as dropped instead of written.
  for (int i = 0; i < 103; ++i) client.capture_error("burst " + std::to_string(i));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "reports"), fs::directory_iterator()), 100);
  EXPECT_EQ(client.dropped(), 3u);
}

TEST(CrashClient, TagsChangeUnderTheClientsLockFromAnyThread) {
  testing::TempFolder tmp;
  auto folder = ReportFolder::open(tmp / "reports");
  ASSERT_TRUE(folder.ok());
  CrashClient client(test_address(), std::move(*folder), "production");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Every name is unique, from t0.0 to t3.199, so 4 threads with 200 tags each must leave
      // exactly 800. A lost update would lower the count.
      for (int i = 0; i < 200; ++i) client.set_tag("t" + std::to_string(t) + "." + std::to_string(i), "v");
    });
  // The threads use the client by reference, so all must have ended before the tags are counted
  // and the client goes out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(client.tags().size(), 800u);
}

TEST(ReportFolder, StaysPrivate) {
  testing::TempFolder tmp;
  fs::create_directory(tmp / "open");
  ::chmod((tmp / "open").c_str(), 0755);
  auto opened = ReportFolder::open(tmp / "open");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(mode_of(tmp / "open"), 0700u) << "a folder others may enter is made private";

  fs::create_directory(tmp / "real");
  // The link's target is a proper folder, so the refusal can only come from the link itself.
  fs::create_symlink(tmp / "real", tmp / "link");
  auto linked = ReportFolder::open(tmp / "link");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), (tmp / "link") + " is not a folder of its own");

  tmp.write("file", "");
  EXPECT_FALSE(ReportFolder::open(tmp / "file").ok());

  // Giving a folder to another user needs root, so the ownership rule is checked only when the
  // tests run as root.
  if (::geteuid() == 0) {
    fs::create_directory(tmp / "theirs");
    ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
    auto theirs = ReportFolder::open(tmp / "theirs");
    ASSERT_FALSE(theirs.ok());
    EXPECT_EQ(theirs.error(), (tmp / "theirs") + " belongs to another user");
  }
}

TEST(ReportFolder, ListsWholeReportsOldestFirstAndSkipsOthers) {
  testing::TempFolder tmp;
  auto folder = ReportFolder::open(tmp / "reports");
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(folder->write_report("first\n").ok());
  // The pause separates the two writes in time, so that oldest first has a definite meaning for
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(folder->write_report("second\n").ok());
  tmp.write("reports/.0000000000001-1-0.envelope.tmp", "half written");
  tmp.write("reports/notes.txt", "not a report");
  tmp.write("outside.envelope", "outside");
  // The name has the form of a report and sorts after present ones, so the link is listed last, as
  // names[2]. Listing goes by name, and it is read_report that refuses to follow it.
  fs::create_symlink(tmp / "outside.envelope", tmp / "reports/9999999999999-1-0.envelope");

  auto names = folder->pending();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(folder->read_report(names[0], 1024), "first\n");
  EXPECT_EQ(folder->read_report(names[1], 1024), "second\n");
  EXPECT_EQ(folder->read_report(names[2], 1024), std::nullopt) << "a symbolic link is never followed";
  // "first\n" has 6 bytes, more than the limit of 3. A report that is too large gives nothing
  // rather than a shortened text.
  EXPECT_EQ(folder->read_report(names[0], 3), std::nullopt) << "larger than allowed";
}

}  // namespace
}  // namespace qv
