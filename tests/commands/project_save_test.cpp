// Saving and loading projects through the dispatcher as the page does, checked by an
// independent zip reader, and the atomic write under failures and a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "../app/support.hpp"
#include "../image/fixtures.hpp"
#include "../logging/scoped_env.hpp"
#include "commands/project_files.hpp"
#include "commands/project_save.hpp"
#include "document/project.hpp"
#include "json/text.hpp"
#include "project_fixtures.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"

namespace qv {
namespace {

using testing::Harness;
using testing::TempDir;

std::string json_text(const std::string& s) { return json::write_compact(json::Value(s)); }

Bytes file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
  }
  return out;
}

// The manifest of an archive file, read by Python's zipfile.
std::string manifest_of(const std::string& archive) {
  return testing::run_python(
      "import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('manifest.json').decode())\n", archive);
}

// Fresh entry UUIDs differ from save to save by design.
std::string without_uuids(const std::string& s) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(s, uuid, "UUID");
}

// One line per entry from Python's zipfile and the raw local headers: the options the format
// fixes for every entry.
const char* kEntryReport = R"PY(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1]); raw = open(sys.argv[1], 'rb').read()
assert raw[-22:-18] == b'PK\x05\x06' and raw[-2:] == b'\0\0', 'archive comment or zip64 end'
for i in z.infolist():
    sig, need, flags, method, time, date, crc, csize, usize, nlen, xlen = struct.unpack('<IHHHHHIIIHH', raw[i.header_offset:i.header_offset+30])
    assert sig == 0x04034b50
    print(i.filename, i.compress_type, i.flag_bits, flags, '%04x' % date, time, i.date_time, len(i.extra), xlen,
          i.create_system, i.create_version, i.extract_version, need, oct(i.external_attr >> 16), len(i.comment),
          csize == i.compress_size and usize == i.file_size and crc == i.CRC)
)PY";

struct Media {
  TempDir dir;
  std::string photo, clip, tone, generated;
  std::string asset_id;
  Bytes photo_bytes = testing::png_bytes(2, 2, testing::pattern_rgba(2, 2));
  explicit Media(Harness& h) {
    std::filesystem::create_directories(dir.path() / "media");
    photo = h.grant(dir.file("photo.png", photo_bytes));
    clip = h.grant(dir.file("media/clip.mp4", Bytes(3000, 7)));
    tone = h.grant(dir.file("tone.wav", Bytes(1500, 9)));
    generated = h.grant(dir.file("generated.mp4", Bytes(2500, 5)));
    h.grant(dir.path(), true);
    auto meta = import_image_asset_bytes(h.app.state().get<AssetStore>(), photo_bytes, "photo.png");
    asset_id = meta->assetId;
  }
};

// Every kind of media: an embedded image asset, a generated video, an embedded audio input and
// a video source, with the primary media in the given reference mode.
std::string project_json(const Media& m, const std::string& mode) {
  const bool embedded = mode == "embedded";
  std::string primary =
      embedded ? R"({"type":"video","referenceType":"embedded","path":)" + json_text(m.clip) +
                     R"(,"filename":"clip.mp4","mimeType":"video/mp4","dimensions":{"width":2,"height":2}})"
               : R"({"type":"image","referenceType":"relative","path":"photo.png","filename":"photo.png",)"
                 R"("mimeType":"image/png","dimensions":{"width":2,"height":2}})";
  return R"({"version":"1.0.0","id":"project-1","name":"Every medium","createdAt":"2026-01-01T00:00:00Z",)"
         R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":)" +
         primary +
         R"(},"canvas":{},"items":[)"
         R"({"kind":"effect","id":"img","type":"image","enabled":true,"order":0,"parameters":{"assetId":")" +
         m.asset_id +
         R"("}},)"
         R"({"kind":"effect","id":"gen","type":"video_layer","enabled":true,"order":1,"parameters":)"
         R"({"generatedVideoEmbedded":true,"videoId":"g1","videoPath":)" +
         json_text(m.generated) +
         R"(}},)"
         R"({"kind":"effect","id":"vid","type":"video_layer","enabled":true,"order":2,"parameters":{"videoPath":)" +
         json_text(m.clip) + R"(,"customPath":)" + json_text(m.clip) +
         R"(}}],)"
         R"("animation":{"enabled":false},"audio":{"source":"file","inputs":[)"
         R"({"id":"a1","kind":"file","referenceType":"embedded","offsetSec":0,"gain":1,"muted":false,"path":)" +
         json_text(m.tone) +
         R"(},{"id":"a2","kind":"file","referenceType":"embedded","offsetSec":0,"gain":1,"muted":false,"path":)" +
         json_text(m.tone) + R"(},{"id":"live","kind":"live","offsetSec":0,"gain":1,"muted":false}]}})";
}

std::string save(Harness& h, const std::string& path, const std::string& project) {
  auto a = h.call("save_project", R"({"path":)" + json_text(path) + R"(,"project":)" + project + "}");
  EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
  return a->text;
}

TEST(ProjectSave, EveryKindOfMediaRoundTripsAndAnIndependentReaderAgreesOnTheEntries) {
  for (const std::string mode : {"relative", "embedded"}) {
    SCOPED_TRACE(mode);
    Harness h;
    Media m(h);
    const std::string first = h.grant(m.dir.path() / "film");
    EXPECT_EQ(save(h, first, project_json(m, mode)), json_text(first + ".qorvex"));
    const std::string archive = first + ".qorvex";
    EXPECT_FALSE(**h.app.state().get<ProjectManager>().dirty.lock());

    const std::string report = testing::run_python(kEntryReport, archive);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = report.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(report.substr(at, nl - at));
    // The manifest first and deflated, then the asset, the generated video (relative mode; in
    // embedded mode its file is a video source), one audio entry for both inputs, one source
    // entry for the video path the primary media and a layer share.
    const std::size_t entries = mode == "embedded" ? 5 : 4;
    ASSERT_EQ(lines.size(), entries) << report;
    EXPECT_EQ(lines[0], "manifest.json 8 0 0 0021 0 (1980, 1, 1, 0, 0, 0) 0 0 3 20 20 20 0o100644 0 True");
    EXPECT_EQ(lines[1],
              "assets/" + m.asset_id + ".png 0 0 0 0021 0 (1980, 1, 1, 0, 0, 0) 0 0 3 10 10 10 0o100644 0 True");
    for (std::size_t i = 1; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].ends_with(" 0 0 0 0021 0 (1980, 1, 1, 0, 0, 0) 0 0 3 10 10 10 0o100644 0 True")) << lines[i];
    if (mode == "embedded") {
      EXPECT_TRUE(lines[2].starts_with("media/audio/")) << lines[2];
      EXPECT_TRUE(lines[3].starts_with("media/sources/")) << lines[3];
      EXPECT_TRUE(lines[4].starts_with("media/sources/")) << lines[4];
    } else {
      EXPECT_TRUE(lines[2].starts_with("media/generated/g1.mp4 ")) << lines[2];
      EXPECT_TRUE(lines[3].starts_with("media/audio/")) << lines[3];
    }
    const std::string zipinfo = run("zipinfo -v " + archive);
    auto count = [&](const std::string& needle) {
      std::size_t n = 0;
      for (std::size_t at = 0; (at = zipinfo.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
      return n;
    };
    EXPECT_EQ(count("length of extra field:                          0 bytes"), entries) << zipinfo;
    EXPECT_EQ(count("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), entries);
    EXPECT_EQ(count("extended local header:                          no"), entries);
    EXPECT_EQ(count("There is no zipfile comment"), 1u);

    const std::string manifest = manifest_of(archive);
    EXPECT_TRUE(manifest.starts_with("{\n  \"version\": \"1.0.0\",\n")) << manifest.substr(0, 80);
    if (mode == "relative") EXPECT_NE(manifest.find(R"("videoPath": "media/clip.mp4")"), std::string::npos);

    // Open it as the page would after a restart: the same document, media at extracted copies.
    h.app.state().get<AssetStore>().entries->lock_ignoring_poison()->clear();
    auto loaded = h.call("load_project", R"({"path":)" + json_text(archive) + "}");
    ASSERT_EQ(loaded->kind, Answer::Kind::Json) << loaded->text;
    auto doc = json::parse(loaded->text);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(*doc->find("name")->as_string(), "Every medium");
    auto asset = lookup_asset_bytes(h.app.state().get<AssetStore>(), m.asset_id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(*asset->bytes, m.photo_bytes);
    const auto& inputs = *doc->find("audio")->find("inputs")->as_array();
    EXPECT_EQ(*inputs[0].find("path")->as_string(), *inputs[1].find("path")->as_string());
    EXPECT_EQ(file_bytes(*inputs[0].find("path")->as_string()), file_bytes(m.tone));
    const auto& items = *doc->find("items")->as_array();
    const auto* video = items[2].find("parameters")->find("videoPath")->as_string();
    EXPECT_EQ(file_bytes(*video), file_bytes(m.clip));
    if (mode == "relative") {
      EXPECT_EQ(*video, m.clip);  // made absolute again
      const auto* gen = items[1].find("parameters")->find("videoPath")->as_string();
      EXPECT_EQ(file_bytes(*gen), file_bytes(m.generated));
    } else {
      EXPECT_EQ(*doc->find("media")->find("primary")->find("path")->as_string(), *video);
    }
    EXPECT_FALSE(*json::parse(h.call("is_project_dirty")->text)->as_bool());

    // Saved again from what was loaded: the same manifest, but for fresh entry UUIDs and the
    // generated video, which now names its extracted copy.
    const std::string second = h.grant(m.dir.path() / "again.qorvex");
    save(h, second, loaded->text);
    auto strip_generated = [](const std::string& text) {
      auto v = json::parse(text);
      for (auto& item : *v->find("items")->as_array())
        if (auto* p = item.find("parameters")->as_object(); p->contains("generatedVideoEmbedded")) {
          p->erase("videoPath");
          p->erase("videoFileName");
        }
      return json::write_compact(*v);
    };
    const std::string again = manifest_of(second);
    if (mode == "embedded")
      EXPECT_EQ(without_uuids(again), without_uuids(manifest));
    else
      EXPECT_EQ(without_uuids(strip_generated(again)), without_uuids(strip_generated(manifest)));
  }
}

// An imported model and the pictures it came with are saved and come back as they were: the
// model is no picture, and its pictures are named only in its list of related assets.
TEST(ProjectSave, AnImportedModelAndItsPicturesComeBack) {
  Harness h;
  Media m(h);
  AssetStore& store = h.app.state().get<AssetStore>();
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  ASSERT_TRUE(register_asset_bytes(store, "model-1", Bytes(obj.begin(), obj.end()), "tri.obj", "model/obj", 0, 0, false,
                                   std::nullopt)
                  .ok());
  const std::string project =
      R"({"version":"1.0.0","id":"project-3d","name":"Model","createdAt":"2026-01-01T00:00:00Z",)"
      R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":{"type":"image","referenceType":"relative",)"
      R"("path":"photo.png","filename":"photo.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}},)"
      R"("canvas":{},"items":[)"
      R"({"kind":"scene3d","id":"s1","name":"Scene","order":0,"cameraId":"cam","children":[)"
      R"({"id":"n1","kind":"mesh","nodeType":"importedMesh","name":"Tri","enabled":true,"order":0,)"
      R"("parameters":{"assetId":"model-1","relatedAssetIds":[")" +
      m.asset_id + R"("]}}]}],"animation":{"enabled":false}})";
  const std::string archive = h.grant(m.dir.path() / "model.qorvex");
  save(h, archive, project);
  store.entries->lock_ignoring_poison()->clear();
  auto loaded = h.call("load_project", R"({"path":)" + json_text(archive) + "}");
  ASSERT_EQ(loaded->kind, Answer::Kind::Json) << loaded->text;
  auto model = lookup_asset_bytes(store, "model-1");
  ASSERT_TRUE(model);
  EXPECT_EQ(*model->bytes, Bytes(obj.begin(), obj.end()));
  EXPECT_EQ(model->mime, "model/obj");
  auto picture = lookup_asset_bytes(store, m.asset_id);
  ASSERT_TRUE(picture);
  EXPECT_EQ(*picture->bytes, m.photo_bytes);
}

// A model whose asset is gone: the project still saves and opens, the model reads as missing,
// and importing its file again (what relinking does) brings it back under its content id.
TEST(ProjectSave, AMissingModelOpensMissingAndComesBackByImport) {
  Harness h;
  Media m(h);
  AssetStore& store = h.app.state().get<AssetStore>();
  const std::string project =
      R"({"version":"1.0.0","id":"project-3d","name":"Model","createdAt":"2026-01-01T00:00:00Z",)"
      R"("updatedAt":"2026-01-01T00:00:00Z","media":{"primary":{"type":"image","referenceType":"relative",)"
      R"("path":"photo.png","filename":"photo.png","mimeType":"image/png","dimensions":{"width":2,"height":2}}},)"
      R"("canvas":{},"items":[{"kind":"group","id":"g","name":"Group","enabled":true,"order":0,"children":[)"
      R"({"kind":"scene3d","id":"s1","name":"Scene","order":0,"cameraId":"cam","children":[)"
      R"({"id":"n1","kind":"mesh","nodeType":"importedMesh","name":"Tri","enabled":true,"order":0,)"
      R"("parameters":{"assetId":"asset-gone","relatedAssetIds":["asset-gone-texture",")" +
      m.asset_id + R"("]}}]}]}],"animation":{"enabled":false}})";
  const std::string archive = h.grant(m.dir.path() / "model.qorvex");
  save(h, archive, project);
  store.entries->lock_ignoring_poison()->clear();
  auto loaded = h.call("load_project", R"({"path":)" + json_text(archive) + "}");
  ASSERT_EQ(loaded->kind, Answer::Kind::Json) << loaded->text;
  EXPECT_NE(loaded->text.find(R"("assetId":"asset-gone")"), std::string::npos) << "the node keeps naming it";
  EXPECT_EQ(h.call("get_asset_meta", R"({"assetId":"asset-gone"})")->text, "null");
  EXPECT_TRUE(lookup_asset_bytes(store, m.asset_id)) << "the model's present picture came back";

  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const std::string file = h.grant(m.dir.file("tri.obj", Bytes(obj.begin(), obj.end())));
  auto meta = h.call("import_model_asset_path", R"({"path":)" + json_text(file) + "}");
  ASSERT_EQ(meta->kind, Answer::Kind::Json) << meta->text;
  const auto id = *json::parse(meta->text)->find("assetId")->as_string();
  EXPECT_TRUE(id.starts_with("asset-sha256-")) << id;
  EXPECT_NE(h.call("get_asset_meta", R"({"assetId":")" + id + R"("})")->text, "null");
}

TEST(ProjectSave, PathsAndRefusalsLeaveTheOldFileAlone) {
  Harness h;
  Media m(h);
  const std::string target = m.dir.path() / "keep.qorvex";
  const std::string good = project_json(m, "relative");
  save(h, h.grant(target), good);
  const Bytes before = file_bytes(target);

  const struct {
    const char* what;
    std::string args;
    std::string error;
  } cases[] = {
      {"a missing asset",
       R"({"path":)" + json_text(target) + R"(,"project":)" +
           std::regex_replace(good, std::regex(m.asset_id), "asset-gone") + "}",
       "Cannot save project: required asset asset-gone is unavailable"},
      // Beyond a 32-bit float's range: an infinity, which JSON cannot carry. (An optional
      // member so written reads back as absent; a required one would not read back at all.)
      {"an out-of-range required float",
       R"({"path":)" + json_text(target) + R"(,"project":)" +
           std::regex_replace(good, std::regex(R"("order":0,)"),
                              R"("order":0,"channelOpacity":{"red":-1e39,"green":1,"blue":1,"alpha":1},)") +
           "}",
       "Failed to serialize project: a number is not finite at \"red\": null"},
      // An optional member so written would read back as absent: refused too, and named.
      {"an out-of-range optional float",
       R"({"path":)" + json_text(target) + R"(,"project":)" +
           std::regex_replace(good, std::regex(R"("order":0,)"), R"("order":0,"opacity":1e39,)") + "}",
       "Failed to serialize project: a number is not finite at \"opacity\": null (items[0].opacity)"},
      {"an ungranted source",
       R"({"path":)" + json_text(target) + R"(,"project":)" +
           std::regex_replace(good, std::regex(m.tone), "/etc/hostname") + "}",
       "Cannot embed audio file /etc/hostname: FILE_ACCESS_DENIED: "},
      {"an ungranted target", R"({"path":"/tmp/elsewhere.qorvex","project":)" + good + "}", "FILE_ACCESS_DENIED: "},
      {"embedded audio without a file",
       R"({"path":)" + json_text(target) + R"(,"project":)" +
           std::regex_replace(good, std::regex(R"("path":")" + m.tone + R"(")"), R"("path":"")") + "}",
       "Cannot embed audio input a1: no source file"},
  };
  for (const auto& c : cases) {
    auto a = h.call("save_project", c.args);
    ASSERT_EQ(a->kind, Answer::Kind::Error) << c.what;
    EXPECT_TRUE(a->text.starts_with(c.error)) << c.what << ": " << a->text;
    EXPECT_EQ(file_bytes(target), before) << c.what;
  }
  for (const auto& e : std::filesystem::directory_iterator(m.dir.path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  EXPECT_EQ(commands::final_project_path("/a/film"), "/a/film.qorvex");
  EXPECT_EQ(commands::final_project_path("/a/film.zip"), "/a/film.qorvex");
  EXPECT_EQ(commands::final_project_path("/a/film.QORVEX"), "/a/film.QORVEX");
}

// A kill leaves a save's temporary file behind under a name the editor knows again: the next
// save to that folder, and the start-up beside every recent project, remove those that are an
// hour old and whose process is gone, and nothing else.
TEST(ProjectSave, TemporaryFilesThatKilledSavesLeftAreClearedAway) {
  TempDir data;
  testing::ScopedEnv env{{"XDG_DATA_HOME", data.path().string()}};
  Harness h;
  Media m(h);
  pid_t gone = 0;  // the largest id the system hands out, plus one: never a process
  std::ifstream("/proc/sys/kernel/pid_max") >> gone;
  ASSERT_GT(gone, 0);
  auto leave = [&](const std::filesystem::path& folder, pid_t pid, int hours, const std::string& uuid) {
    const auto path = folder / (".quorvane-save-" + std::to_string(pid) + "-" + uuid + ".tmp");
    std::ofstream(path) << "half a project";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
    return path;
  };
  auto uuid = [](char c) { return std::string("0b5e4c3a-9d7f-4e21-8c6b-2f1a0e9d8c7") + c; };
  const auto stale = leave(m.dir.path(), gone, 2, uuid('0'));
  const std::filesystem::path kept[] = {
      leave(m.dir.path(), gone, 0, uuid('1')),        // not an hour old
      leave(m.dir.path(), 1, 2, uuid('2')),           // its process runs
      leave(m.dir.path(), ::getpid(), 2, uuid('3')),  // this process's own
      leave(m.dir.path(), gone, 2, "not-a-uuid"),     // not a name a save writes
  };
  // A link of that name is no file of a save: neither it nor what it leads to is removed.
  const auto link = m.dir.path() / (".quorvane-save-" + std::to_string(gone) + "-" + uuid('5') + ".tmp");
  std::filesystem::create_symlink(m.photo, link);
  const timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  const std::string target = (m.dir.path() / "kept.qorvex").string();
  save(h, target, project_json(m, "relative"));
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(m.photo));

  // At start-up the folders of the recent projects are swept.
  ASSERT_EQ(h.call("add_recent_project", R"({"path":)" + json_text(target) + "}")->text, "null");
  const auto again = leave(m.dir.path(), gone, 3, uuid('4'));
  EXPECT_EQ(commands::remove_stale_saves_of_recent_projects(h.app.state()), 1u);
  EXPECT_FALSE(std::filesystem::exists(again));
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

// The atomic write in a child process, so that limits, privileges and a kill touch only it.
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A project whose one media entry is the source file, written as saving writes it.
Result<std::uint64_t> write_with_media(const std::string& target, const std::string& source,
                                       const std::string& manifest = document::write_project_manifest({})) {
  auto store = create_asset_store();
  return commands::write_project_file(
      target, manifest, commands::ArchiveSources{.sources = {{"media/sources/x.bin", source}}}, *store, nullptr);
}

TEST(ProjectSave, AFailedOrKilledWriteLeavesTheOldFileIntact) {
  TempDir dir, sources;
  const std::string target = dir.path() / "old.qorvex";
  const std::string small = sources.file("small.bin", Bytes(10, 3)).string();
  const std::string big = sources.file("big.bin", Bytes(8 << 20, 3)).string();
  ASSERT_TRUE(write_with_media(target, small).ok());
  const Bytes old = file_bytes(target);
  auto leftovers = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().filename() != "old.qorvex";
    return n;
  };

  // A file size limit stops the write half-way.
  EXPECT_EQ(in_child([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              rlimit limit{1 << 20, 1 << 20};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              auto r = write_with_media(target, big);
              return !r.ok() && r.error().starts_with("Failed to write project file: File too large") ? 0 : 1;
            }),
            0);
  // A folder the writer may not write into (as root, the child drops to nobody first, who may
  // still read the source).
  ::chmod(dir.path().c_str(), 0555);
  ::chmod(sources.path().c_str(), 0755);
  EXPECT_EQ(in_child([&] {
              if (::geteuid() == 0 && ::setuid(65534) != 0) return 2;
              auto r = write_with_media(target, big);
              return !r.ok() && r.error().starts_with("Failed to write project file: Permission denied") ? 0 : 1;
            }),
            0);
  ::chmod(dir.path().c_str(), 0755);
  // What does not read back as a project never replaces the file.
  auto refused = write_with_media(target, small, "{\"items\":7}");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Failed to write project file: the written manifest does not read back"))
      << refused.error();
  // A source that is gone by the time it is planned writes nothing.
  EXPECT_TRUE(write_with_media(target, sources.path() / "gone.bin")
                  .error()
                  .starts_with("Cannot embed media file " + (sources.path() / "gone.bin").string() + ": "));
  // A rename over a folder fails after the write: the temporary file goes too.
  const std::string folder = dir.path() / "folder.qorvex";
  std::filesystem::create_directories(folder + "/inside");
  EXPECT_TRUE(write_with_media(folder, small).error().starts_with("Failed to finalise project file: "));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(file_bytes(target), old);
  EXPECT_EQ(leftovers(), 0u);

  // Killed while writing: the old file stays whole (the temporary one may remain).
  const std::string huge = sources.file("huge.bin", Bytes(128 << 20, 3)).string();
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_with_media(target, huge);
    std::_Exit(0);
  }
  for (int i = 0; i < 20000 && leftovers() == 0; ++i) ::usleep(500);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the write ended before the kill";
  EXPECT_EQ(file_bytes(target), old);
}

}  // namespace
}  // namespace qv
