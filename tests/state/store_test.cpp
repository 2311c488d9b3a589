/*
 * Checks that a store of JSON values keyed by name survives a save and a reopen, and that failures
 * leave the disk as it was. Each test that touches the disk works in its own TempFolder. A store
 * is opened on a path, changed in memory with set and erase, and reaches the file only through
 * save. Opening, saving and building a path report failure through a result that has to be checked
 * before use.
 */
#include "state/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "json/text.hpp"
#include "shell/temp_folder.hpp"

namespace qv {
namespace {

using qv::testing::read_file;
using qv::testing::TempFolder;

// Takes the parse result unchecked, so the text handed in must be valid JSON.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Sorted because directory iteration has no guaranteed order, while the tests compare whole lists.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Store, RoundTripThroughItsFile) {
  TempFolder tmp;
  auto file = store_file(tmp / "data", "settings.json");
  ASSERT_TRUE(file.ok());
  auto store = Store::open(*file);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_TRUE(store->keys().empty()) << "a missing file is an empty store";

  store->set("zoom", parsed("1.5"));
  store->set("recent", parsed(R"([{"path":"/home/u/a.qorvex","pinned":true}])"));
  // In the raw string the backslashes reach the JSON parser, so the stored text holds real quotes
  // and a line break that saving must escape again.
  store->set("name", parsed(R"("Grüße \"quoted\" \n")"));
  store->set("gone", parsed("null"));
  EXPECT_TRUE(store->erase("gone"));
  EXPECT_FALSE(store->erase("gone"));
  ASSERT_TRUE(store->save().ok());

  auto again = Store::open(*file);
  ASSERT_TRUE(again.ok()) << again.error();
  // The keys come back in alphabetical order, not in the order they were set.
  EXPECT_EQ(again->keys(), (std::vector<std::string>{"name", "recent", "zoom"}));
  EXPECT_EQ(*again->get("zoom"), parsed("1.5"));
  EXPECT_EQ(*again->get("recent"), parsed(R"([{"path":"/home/u/a.qorvex","pinned":true}])"));
  EXPECT_EQ(*again->get("name"), parsed(R"("Grüße \"quoted\" \n")"));
  EXPECT_EQ(again->get("gone"), nullptr);
}

TEST(Store, SavingReplacesTheFileAsAWhole) {
  TempFolder tmp;
  std::string file = *store_file(tmp.path(), "state.json");
  auto store = Store::open(file);
  store->set("version", parsed("1"));
  ASSERT_TRUE(store->save().ok());
  // A second name for the old file: writing in place would change what it shows.
  ASSERT_EQ(::link(file.c_str(), (tmp / "old-link").c_str()), 0);
  std::string before = read_file(file);

  store->set("version", parsed("2"));
  ASSERT_TRUE(store->save().ok());
  // The hard link still names the old file's data, so it shows version 1 only if save put a new
  // file under the name.
  EXPECT_EQ(read_file(tmp / "old-link"), before);
  EXPECT_EQ(*Store::open(file)->get("version"), parsed("2"));
  EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"old-link", "state.json"}))
      << "no temporary file left";
}

TEST(Store, AFailedSaveLeavesNoTrace) {
  TempFolder tmp;
  auto store = Store::open(tmp / "other.json");
  ASSERT_TRUE(store.ok());
  // Something else took the name meanwhile: the final rename fails after the bytes were written.
  std::filesystem::create_directories(tmp / "other.json/inside");
  store->set("a", parsed("1"));
  auto saved = store->save();
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("other.json"), std::string::npos) << saved.error();
  // The folder that took the name is still there, and the bytes written before the failed rename
  // are gone.
  EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"other.json"}));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "other.json/inside"));
}

TEST(Store, ADamagedFileIsReportedAndKept) {
  TempFolder tmp;
  // Broken syntax, a top level that is no object, trailing text and bytes that are not UTF-8 all
  // count as damage. So does an empty file, unlike a missing one, which opens as an empty store.
  for (const char* content : {"{", "[1,2]", "\"text\"", "", "{\"a\":1} trailing", "\xff\xfe{}", "{\"a\":}"}) {
    std::string file = tmp.write("damaged.json", content);
    auto store = Store::open(file);
    ASSERT_FALSE(store.ok()) << content;
    EXPECT_NE(store.error().find("is damaged"), std::string::npos) << store.error();
    EXPECT_EQ(read_file(file), content);
  }
  std::filesystem::create_directories(tmp / "folder.json");
  EXPECT_FALSE(Store::open(tmp / "folder.json").ok()) << "a folder is not a store file";
}

TEST(Store, NamesStayInTheDataFolder) {
  EXPECT_EQ(*store_file("/data", "settings.json"), "/data/settings.json");
  // A name must be one plain file name: separators of either kind, dot names and a leading dot are
  // refused.
  for (const char* bad : {"", ".", "..", "../settings.json", "a/b.json", ".hidden.json", "a\\b"})
    EXPECT_FALSE(store_file("/data", bad).ok()) << bad;
  EXPECT_FALSE(store_file("", "settings.json").ok());
}

}  // namespace
}  // namespace qv
