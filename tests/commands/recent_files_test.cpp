// The recent-files list through the dispatcher: its store file, its limits and its thumbnails.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "commands/recent_files.hpp"
#include "image/decode.hpp"
#include "json/text.hpp"
#include "json_quoted.hpp"
#include "menu/editor_menu.hpp"
#include "project_fixtures.hpp"
#include "utils/base64.hpp"
#include "utils/owned_fd.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

using testing::quoted;

// `primary` is spliced in as raw JSON, so it must already be a complete object, while `thumbnail`
// is plain text that gets quoted here. An empty `thumbnail` leaves the key out altogether rather
// than writing an empty string.
std::string manifest(const std::string& primary, const std::string& thumbnail = "") {
  return R"({"version":"1.0.0","id":"p1","name":"From manifest","createdAt":"2026-01-01T00:00:00Z",)"
         R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":)" +
         primary + R"(},"canvas":{},"items":[],"animation":{"enabled":false})" +
         (thumbnail.empty() ? "" : R"(,"thumbnail":)" + quoted(thumbnail)) + "}";
}

// A data folder of its own for each test; the store opens in it on the first command.
struct Recents {
  // The member order matters: `env` and `file` are built from `dir`, and `h` has to start after
  // the variable is set. Destruction runs the other way, so the harness is gone before the
  // variable and the folder are.
  TempDir dir;
  testing::ScopedEnv env{{"XDG_DATA_HOME", dir.path().string()}};
  // The tests read and write the store here behind the commands' back, so this path must stay the
  // one the commands use below XDG_DATA_HOME.
  std::filesystem::path file = dir.path() / "software.trovanel.quorvane" / "recent-files.json";
  Harness h;

  // Call it before the first command, since the store opens then. The stream creates no folders,
  // hence the line before it, and as a temporary it is flushed and closed by the end of its
  // statement.
  void write_store(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A store file that does not exist reads as an empty string, so before-and-after comparisons
  // also work when nothing has been written yet.
  std::string stored() const {
    std::ifstream f(file);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A failed answer or a non-array is recorded as a test failure or replaced by an empty array, so
  // callers may dereference `as_array()` unchecked. They may take `front()` only where an entry is
  // certain.
  json::Value list() {
    auto a = h.call("get_recent_files");
    EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
    auto parsed = json::parse(a->text);
    return parsed.ok() && parsed->is_array() ? *parsed : json::Value(json::Value::Array{});
  }
  // An entry without a text path shows up as "?" instead of being skipped, which keeps the count
  // honest.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    const json::Value all = list();
    for (const auto& e : *all.as_array()) {
      const json::Value* path = e.find("path");
      out.push_back(path && path->as_string() ? *path->as_string() : "?");
    }
    return out;
  }
  // The height is called `hgt` because `h` would hide the harness used in the body.
  std::string image(const std::string& name, std::uint32_t w = 2, std::uint32_t hgt = 2) {
    return h.grant(dir.file(name, testing::png_bytes(w, hgt, testing::pattern_rgba(w, hgt))));
  }
  // A project with an embedded picture, granted and added to the list.
  std::string project(const std::string& file) {
    const std::string embedded =
        R"({"type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png","dimensions":{"width":3,"height":2}})";
    // Here `file` is the parameter, which hides the member holding the store's path. The archive
    // contains the manifest alone, without the picture it names.
    const std::string path =
        h.grant(dir.file(file, testing::make_zip({{"manifest.json", testing::bytes_of(manifest(embedded))}})));
    EXPECT_EQ(h.call("add_recent_project", R"({"path":)" + quoted(path) + "}")->text, "null");
    return path;
  }
  // The sizes are sent as given and need not match the picture: a 2 x 2 file added as 7 x 8 is
  // listed as 7 x 8.
  Answer add(const std::string& path, std::uint32_t w = 2, std::uint32_t hgt = 2) {
    return *h.call("add_recent_file", R"({"path":)" + quoted(path) + R"(,"width":)" + std::to_string(w) +
                                          R"(,"height":)" + std::to_string(hgt) + "}");
  }
};

// Entry 0 comes first and so counts as the newest. Every `last_opened` is 1, which leaves position
// as the only thing that orders them.
std::string entries(int count, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += (i ? "," : "") + std::string(R"({"path":")") + prefix + std::to_string(i) +
           R"(","name":"n","thumbnail":"","last_opened":1,"width":1,"height":1,"kind":"image"})";
  return R"({"recent_files":[)" + out + "]}";
}

TEST(RecentFiles, AddsNewestFirstOncePerPathWithEveryKeyInOrder) {
  Recents r;
  EXPECT_EQ(r.list(), json::parse("[]").value()) << "no file yet";
  const std::string a = r.image("a.png"), b = r.image("b.png", 4, 2);
  ASSERT_EQ(r.add(a).text, "null");
  ASSERT_EQ(r.add(b, 4, 2).text, "null");
  // The list was b, a. Adding a again moves it to the front with its new size and leaves no second
  // entry.
  ASSERT_EQ(r.add(a, 7, 8).text, "null");
  EXPECT_EQ(r.paths(), (std::vector<std::string>{a, b}));
  const std::string text = r.h.call("get_recent_files")->text;
  const auto first = json::parse(text)->as_array()->front();
  // Compared as raw text so that the order of the keys is pinned too; the next check runs on into
  // the second entry to show that `kind` closes the first.
  EXPECT_TRUE(text.starts_with(R"([{"path":)" + quoted(a) + R"(,"name":"a.png","thumbnail":"data:image/jpeg;base64,)"))
      << text;
  EXPECT_NE(text.find(R"(,"width":7,"height":8,"kind":"image"},{"path":)"), std::string::npos) << text;
  EXPECT_GT(*first.find("last_opened")->as_u64(), 1700000000u);
  // The file holds the same list under its one key.
  EXPECT_EQ(*json::parse(r.stored())->find("recent_files"), *json::parse(text));

  ASSERT_EQ(r.h.call("remove_recent_file", R"({"path":)" + quoted(a) + "}")->text, "null");
  EXPECT_EQ(r.paths(), (std::vector<std::string>{b}));
  ASSERT_EQ(r.h.call("remove_recent_file", R"({"path":"/not/listed"})")->text, "null");
  EXPECT_EQ(r.paths(), (std::vector<std::string>{b}));
  // Two texts for one file are two entries.
  ASSERT_EQ(r.add((r.dir.path() / "." / "b.png").string()).text, "null");
  EXPECT_EQ(r.paths().size(), 2u);
  ASSERT_EQ(r.h.call("clear_recent_files")->text, "null");
  // Clearing leaves a store file with an empty list in it; the file is not deleted.
  EXPECT_EQ(r.stored().find("\"recent_files\": []") != std::string::npos, true) << r.stored();
}

TEST(RecentFiles, KeepsAHundredAndReadsLongerListsWithoutChangingThem) {
  {
    // The block ends this fixture before the next one sets its own data folder.
    Recents r;
    r.write_store(entries(100, "/old/"));
    const std::string fresh = r.image("fresh.png");
    ASSERT_EQ(r.add(fresh).text, "null");
    auto paths = r.paths();
    ASSERT_EQ(paths.size(), 100u);
    EXPECT_EQ(paths.front(), fresh);
    // The store held /old/0 to /old/99; one new entry in front pushes out /old/99, so /old/98 is
    // now last.
    EXPECT_EQ(paths.back(), "/old/98") << "the oldest went";
    ASSERT_EQ(r.add(fresh).text, "null");
    EXPECT_EQ(r.paths().size(), 100u) << "re-adding a listed path keeps the count";
  }
  Recents r;
  const std::string hand_written = entries(150, "/p/");
  r.write_store(hand_written);
  EXPECT_EQ(r.paths().size(), 100u);
  EXPECT_EQ(r.stored(), hand_written) << "reading changes nothing";
  ASSERT_EQ(r.h.call("remove_recent_file", R"({"path":"/p/3"})")->text, "null");
  // 150 - 1 = 149: removal works on the whole stored list, not on the 100 entries that reading
  // returns.
  EXPECT_EQ(json::parse(r.stored())->find("recent_files")->as_array()->size(), 149u) << "removal does not cut";
}

TEST(RecentFiles, AStoreThatDoesNotReadCountsAsEmpty) {
  // Lacks both `thumbnail` and `kind`. Without a thumbnail the whole store counts as empty; with
  // one added, at the end of this test, it reads despite the missing kind and an unknown key.
  const char* entry = R"("path":"/x","name":"x","last_opened":1,"width":1,"height":1)";
  const std::string cases[] = {
      "[1,2]",
      "not json",
      "",
      std::string(R"({"recent_files":[{)") + entry + "}]}",  // no thumbnail
      R"({"recent_files":[{"path":"/x","name":"x","thumbnail":"","last_opened":1,"width":-1,"height":1}]})",
      R"({"recent_files":{"path":"/x"}})",
  };
  for (const auto& text : cases) {
    Recents r;
    r.write_store(text);
    EXPECT_EQ(r.list(), json::parse("[]").value()) << text;
    EXPECT_EQ(r.stored(), text) << "nothing repairs the file";
    // The next add starts from an empty list, so the unreadable text is replaced by a store with
    // this single entry.
    ASSERT_EQ(r.add(r.image("one.png")).text, "null") << text;
    EXPECT_EQ(r.paths().size(), 1u) << text;
  }
  Recents r;
  r.write_store(std::string(R"({"recent_files":[{)") + entry + R"(,"thumbnail":"t","extra":true}]})");
  EXPECT_EQ(*r.list().as_array()->front().find("kind"), json::Value("image")) << "an absent kind reads as image";
}

TEST(RecentFiles, ImageThumbnailsFitTwoHundredPixels) {
  struct Size {
    // The picture's size, then the thumbnail's. 1000 x 333 gives 198 x 66, where 198 is the whole
    // part of 66 * 1000 / 333. Small pictures are enlarged, 50 x 100 to 100 x 200, and 300 x 1
    // keeps its size.
    std::uint32_t w, h, tw, th;
  } sizes[] = {{1000, 333, 198, 66}, {640, 640, 200, 200}, {50, 100, 100, 200}, {300, 1, 300, 1}};
  for (const auto& s : sizes) EXPECT_EQ(commands::thumbnail_size(s.w, s.h), std::pair(s.tw, s.th)) << s.w << "x" << s.h;

  Recents r;
  Bytes red;
  // One flat colour, so any pixel of the result can be checked against it.
  for (int i = 0; i < 1000 * 333; ++i) red.insert(red.end(), {250, 10, 10, 255});
  const std::string path = r.h.grant(r.dir.file("red.png", testing::png_bytes(1000, 333, red)));
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto url = commands::make_thumbnail_data_url(fd.get(), path);
  ASSERT_TRUE(url.ok()) << url.error();
  ASSERT_TRUE(url->starts_with("data:image/jpeg;base64,"));
  // 23 is the length of the prefix checked above; the rest is the base64 text.
  auto jpeg = base64_decode(url->substr(23));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  auto back = image::decode_image_bytes(*jpeg, image::ImageFormat::Jpeg);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(std::pair(back->width, back->height), std::pair(198u, 66u));
  // JPEG is lossy, so the colour is only compared within 4 steps.
  EXPECT_NEAR(back->pixels[0], 250, 4);
  EXPECT_NEAR(back->pixels[1], 10, 4);

  const std::string before = r.stored();
  // The name says PNG but the two bytes are no picture. The add has to fail before it touches the
  // store.
  const auto bad = r.add(r.h.grant(r.dir.file("notes.png", Bytes{'n', 'o'})));
  ASSERT_EQ(bad.kind, Answer::Kind::Error);
  EXPECT_TRUE(bad.text.starts_with("Failed to open image: ")) << bad.text;
  EXPECT_EQ(r.stored(), before);
  // A path the user never chose is not read.
  EXPECT_TRUE(r.add("/etc/hostname").text.starts_with("FILE_ACCESS_DENIED")) << r.add("/etc/hostname").text;
}

TEST(RecentFiles, ProjectsTakeTheirThumbnailByPriorityAndRefuseBadArchives) {
  Recents r;
  // The relative manifest below names photo.png, so the picture must lie in the same folder as the
  // archives.
  r.image("photo.png", 8, 4);
  const std::string embedded =
      R"({"type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png","dimensions":{"width":30,"height":20}})";
  const std::string relative =
      R"({"type":"image","referenceType":"relative","path":"photo.png","filename":"photo.png","mimeType":"image/png","dimensions":{"width":8,"height":4}})";
  // Unlike the fixture's method of this name, it only writes and grants the archive; each case
  // then adds it with its own arguments.
  auto project = [&](const std::string& name, const std::string& text) {
    return r.h.grant(r.dir.file(name, testing::make_zip({{"manifest.json", testing::bytes_of(text)}})));
  };
  // `args` is spliced in after the path. A non-empty thumbnail in the call wins, then the
  // manifest's, then one made from the media file. Empty text and null in the call count as not
  // given. The first case has none of these, as its archive lacks the embedded picture, and ends
  // with an empty thumbnail.
  struct Case {
    std::string path, args;
    std::string thumbnail_start;
    std::uint32_t width;
  } cases[] = {
      {project("plain.qorvex", manifest(embedded)), "", "", 30},
      {project("kept.qorvex", manifest(embedded, "data:saved")), R"(,"thumbnail":"")", "data:saved", 30},
      {project("given.qorvex", manifest(embedded, "data:saved")), R"(,"thumbnail":"data:given")", "data:given", 30},
      {project("media.qorvex", manifest(relative)), R"(,"thumbnail":null)", "data:image/jpeg;base64,", 8},
  };
  for (const auto& c : cases) {
    auto a = r.h.call("add_recent_project", R"({"path":)" + quoted(c.path) + c.args + "}");
    ASSERT_EQ(a->text, "null") << c.path;
    auto entry = r.list().as_array()->front();
    EXPECT_EQ(*entry.find("path"), json::Value(c.path));
    EXPECT_EQ(*entry.find("kind"), json::Value("project"));
    EXPECT_EQ(*entry.find("name"), json::Value(std::filesystem::path(c.path).filename().string()));
    EXPECT_EQ(*entry.find("width"), json::Value(std::uint64_t(c.width)));
    const std::string thumb = *entry.find("thumbnail")->as_string();
    // Every text starts with the empty string, so an expected empty thumbnail needs a check of its
    // own.
    EXPECT_TRUE(c.thumbnail_start.empty() ? thumb.empty() : thumb.starts_with(c.thumbnail_start)) << c.path << thumb;
  }
  const std::string before = r.stored();
  struct Bad {
    std::string path;
    const char* error;
  } bad[] = {
      {r.h.grant(r.dir.file("text.qorvex", testing::bytes_of("plain text"))), "Not a valid quorvane project (zip): "},
      {project("empty.qorvex", "{}"), "Failed to parse manifest: "},
      {r.h.grant(r.dir.file("other.qorvex", testing::make_zip({{"readme.txt", testing::bytes_of("x")}}))),
       "manifest.json missing from project: "},
  };
  for (const auto& b : bad) {
    auto a = r.h.call("add_recent_project", R"({"path":)" + quoted(b.path) + "}");
    ASSERT_EQ(a->kind, Answer::Kind::Error) << b.path;
    EXPECT_TRUE(a->text.starts_with(b.error)) << a->text;
  }
  // None of the refused archives changed a byte of the store.
  EXPECT_EQ(r.stored(), before);
}

TEST(RecentFiles, OverlappingChangesAllTakeEffect) {
  Recents r;
  std::vector<std::thread> threads;
  std::vector<std::string> files;
  // All files are written and granted before the threads start, so only the adds overlap.
  for (int i = 0; i < 12; ++i) files.push_back(r.image("f" + std::to_string(i) + ".png"));
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes files t, t + 4 and t + 8, so the four threads share none. If two adds read
      // the same old list, the later write would drop the other's entry and the count would fall
      // below 12.
      for (int i = t; i < 12; i += 4) r.add(files[i]);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.paths().size(), 12u);
}

TEST(RecentFiles, TheFileMenuListsTheNewestProjectsAndOpensThemAsHandedOverDocuments) {
  Recents r;
  // Listed by their file names, without the extension in any case.
  const std::string alpha = r.project("Alpha.qorvex");
  ASSERT_EQ(r.add(r.image("photo.png")).text, "null");  // an image is no project
  r.project("Beta.QORVEX");
  // Asks for the menu afresh on each call, so it shows the list as it stands then.
  auto recent = [&] {
    std::vector<std::pair<std::string, std::string>> out;  // (label, id)
    const auto bar = r.h.app.menu();
    for (const auto& item : bar.at(1).children)
      if (item.label == "Recent Projects")
        for (const auto& entry : item.children) {
          EXPECT_TRUE(entry.enabled) << entry.label;
          out.emplace_back(entry.label, entry.id);
        }
    return out;
  };
  using Items = std::vector<std::pair<std::string, std::string>>;
  // The number in the id counts projects only: the photo lies between the two in the full list,
  // yet Alpha is 1 and not 2.
  EXPECT_EQ(recent(), (Items{{"Beta", "project.openRecent.0"}, {"Alpha", "project.openRecent.1"}}));

  // Throws away what the setup raised, so the next take holds only events from the menu ids.
  r.h.app.take_events();
  // With two projects, 2 is past the end, and the next two ids carry no number. These three do
  // nothing; only the last opens Alpha.
  for (const char* id : {"project.openRecent.2", "project.openRecent.x", "project.openRecent.", "project.openRecent.1"})
    handle_editor_menu_event(r.h.app, id);
  auto events = r.h.app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvane:document-open");
  EXPECT_EQ(*json::parse(r.h.call("drain_pending_document_opens")->text), json::Value(json::Value::Array{alpha}));

  ASSERT_EQ(r.h.call("remove_recent_file", R"({"path":)" + quoted(alpha) + "}")->text, "null");
  // The ids follow the current list, so they have to be read anew after each change.
  EXPECT_EQ(recent(), (Items{{"Beta", "project.openRecent.0"}}));
}

// After a restart nothing grants the listed projects; the page opens one by its place in the
// list and the path it showed, and only a path the store holds is granted.
TEST(RecentFiles, AListedProjectIsGrantedByItsPlaceAfterARestart) {
  Recents r;
  const std::string alpha = r.project("alpha.qorvex");
  const std::string photo = r.image("photo.png");
  ASSERT_EQ(r.add(photo).text, "null");
  const std::string beta = r.project("beta.qorvex");
  // A file that exists but was neither granted nor added to the list.
  const std::string stray = r.dir.file("stray.qorvex", testing::bytes_of("x")).string();

  // It starts while XDG_DATA_HOME still points at the same folder, so it shares the store but none
  // of the grants given to `r.h`.
  Harness restarted;
  auto load = [&](const std::string& path) {
    return restarted.call("load_project", R"({"path":)" + quoted(path) + "}");
  };
  ASSERT_TRUE(load(alpha)->text.starts_with("FILE_ACCESS_DENIED")) << load(alpha)->text;
  auto grant = [&](int index, const std::string& path) {
    return *restarted.call("grant_recent_project",
                           R"({"index":)" + std::to_string(index) + R"(,"path":)" + quoted(path) + "}");
  };
  // The projects are beta at 0 and alpha at 1; the photo takes no place. So the cases are a wrong
  // place, a place past the end (alpha's index if images counted), an image, an unlisted path and
  // a negative index.
  struct Refused {
    int index;
    std::string path;
  } refused[] = {{0, alpha}, {2, alpha}, {1, photo}, {0, stray}, {-1, beta}};
  for (const auto& c : refused) {
    const Answer a = grant(c.index, c.path);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << c.index << " " << c.path;
  }
  EXPECT_EQ(grant(0, stray).text, "The recent project is no longer listed: " + stray);
  for (const auto& path : {photo, stray}) EXPECT_TRUE(load(path)->text.starts_with("FILE_ACCESS_DENIED")) << path;

  EXPECT_EQ(grant(1, alpha).text, quoted(alpha));
  // Checks only that access is no longer denied, not that the project loads.
  EXPECT_FALSE(load(alpha)->text.starts_with("FILE_ACCESS_DENIED")) << load(alpha)->text;
  EXPECT_TRUE(load(beta)->text.starts_with("FILE_ACCESS_DENIED")) << "only the chosen entry is granted";
}

}  // namespace
}  // namespace qv
