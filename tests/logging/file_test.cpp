/*
 * Tests the daily log file against real temporary folders, with the date supplied by a clock
 * callback instead of the system. Each test opens a file through that callback, writes lines while
 * moving the clock, then compares folder listings and file contents with what should be left on
 * disk. Two time sources are in play: the callback decides file names and roll-over, while the age
 * of a file comes from the real file system, so the retention tests also pause between creations.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "logging/logging_file.hpp"
#include "shell/temp_folder.hpp"

namespace qv::log {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Builds the instant from a UTC calendar day plus an offset, so the machine's time zone has no
// effect; without a time it gives midnight.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

// Lists one level only, including directories and links. The set makes comparisons independent of
// the order in which the file system returns entries.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(LogFile, NamedByUtcDate) {
  EXPECT_EQ(log_file_name(utc(2025, 3, 7, 0, 0, 0)), "quorvane.2025-03-07.log");
  // The last millisecond of the day must still round down to the 7th.
  EXPECT_EQ(log_file_name(utc(2025, 3, 7, 23, 59, 59) + milliseconds(999)), "quorvane.2025-03-07.log");
  EXPECT_EQ(log_file_name(utc(1999, 12, 31, 12)), "quorvane.1999-12-31.log");
}

TEST(LogFile, AppendsAndRollsOverOnFirstWriteAfterMidnight) {
  testing::TempFolder dir;
  dir.write("quorvane.2025-03-07.log", "earlier\n");
  auto now = utc(2025, 3, 7, 23, 59, 59);
  // The callback captures `now` by reference, so each later assignment moves the file's clock
  // without reopening it.
  auto file = DailyLogFile::open(dir.path(), [&] { return now; });
  ASSERT_TRUE(file.ok()) << file.error();
  (*file)->write_line("before midnight\n");
  now = utc(2025, 3, 8);
  (*file)->write_line("after midnight\n");
  (*file)->write_line("same day\n");
  now = utc(2025, 3, 10, 5);  // a day without events leaves no file
  (*file)->write_line("two days on\n");

  EXPECT_EQ(testing::read_file(dir / "quorvane.2025-03-07.log"), "earlier\nbefore midnight\n");
  EXPECT_EQ(testing::read_file(dir / "quorvane.2025-03-08.log"), "after midnight\nsame day\n");
  EXPECT_EQ(testing::read_file(dir / "quorvane.2025-03-10.log"), "two days on\n");
  // Three names, for the 7th, 8th and 10th; a fourth would mean the skipped 9th had been created.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
  EXPECT_EQ((*file)->path(), dir / "quorvane.2025-03-10.log");
}

TEST(LogFile, FailsToOpenInAMissingFolder) {
  testing::TempFolder dir;
  auto file = DailyLogFile::open(dir / "absent", [] { return utc(2025, 3, 7); });
  // Stops here on success, since the next check reads the error.
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(),
            "failed to open log file " + (dir / "absent/quorvane.2025-03-07.log") + ": No such file or directory");
}

// Eight log files at start-up: the two created first go, whatever their names say, and the
// day's file joins the six that remain. Other entries are never touched.
TEST(LogFile, KeepsAtMostSevenFilesDeletingTheOldest) {
  testing::TempFolder dir;
  const char* by_age[] = {"quorvane.2025-03-05.log", "quorvane.2025-01-01.log", "quorvane.2025-03-01.log",
                          "quorvane.2025-03-02.log", "quorvane.2025-03-03.log", "quorvane.2025-03-04.log",
                          "quorvane.2024-12-31.log", "quorvane.2025-03-06.log"};
  // Thirty days back keeps all eight modification times in the past, so the file made by `open` is
  // the newest by either measure.
  auto base = system_clock::now() - hours(24 * 30);
  for (int i = 0; i < 8; ++i) {
    auto path = dir.write(by_age[i], "x\n");
    // Distinct creation times, and modification times in the same order for file systems
    // that keep no creation time.
    auto mtime = duration_cast<seconds>((base + hours(i)).time_since_epoch()).count();
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::this_thread::sleep_for(milliseconds(5));
  }
  // These entries each miss one condition: the wrong name, the wrong extension, a directory, or a
  // link with a matching name.
  dir.write("notes.txt", "keep");
  dir.write("quorvane.cfg", "keep");
  fs::create_directory(dir / "quorvane-archive.log");
  auto outside = dir.write("elsewhere/quorvane.2020-01-01.log", "keep");
  fs::create_symlink(outside, dir / "quorvane.link.log");

  auto file = DailyLogFile::open(dir.path(), [] { return utc(2025, 3, 7); });
  ASSERT_TRUE(file.ok()) << file.error();

  // Sorting by name would have removed 2024-12-31 and 2025-01-01; by age, 2025-03-05 and
  // 2025-01-01 go instead.
  std::set<std::string> expected = {"quorvane.2025-03-01.log",
                                    "quorvane.2025-03-02.log",
                                    "quorvane.2025-03-03.log",
                                    "quorvane.2025-03-04.log",
                                    "quorvane.2024-12-31.log",
                                    "quorvane.2025-03-06.log",
                                    "quorvane.2025-03-07.log",
                                    "notes.txt",
                                    "quorvane.cfg",
                                    "quorvane-archive.log",
                                    "elsewhere",
                                    "quorvane.link.log"};
  EXPECT_EQ(names_in(dir.path()), expected);
  // The listing above does not descend into `elsewhere`, so the link's target needs its own check.
  EXPECT_TRUE(fs::exists(outside));
}

TEST(LogFile, RetentionRunsAgainAtRollOver) {
  testing::TempFolder dir;
  auto now = utc(2025, 3, 1);
  auto file = DailyLogFile::open(dir.path(), [&] { return now; });
  ASSERT_TRUE(file.ok()) << file.error();
  // Day 1 reuses the file made by `open`; days 2 to 9 each roll over. Nine files less the limit of
  // seven drops days 1 and 2.
  for (int day = 1; day <= 9; ++day) {
    now = utc(2025, 3, day, 12);
    (*file)->write_line("x\n");
    std::this_thread::sleep_for(milliseconds(5));  // distinct creation times
  }
  std::set<std::string> expected;
  for (int day = 3; day <= 9; ++day) expected.insert("quorvane.2025-03-0" + std::to_string(day) + ".log");
  EXPECT_EQ(names_in(dir.path()), expected);
}

}  // namespace
}  // namespace qv::log
