// The one path check of every command that touches a file the page names: the path judged by
// its real path (every link, then "..") before anything reads or writes the file, and opened as
// judged; what a project grants by naming a file; paths outside the grants refused untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../image/fixtures.hpp"
#include "ffmpeg_run.hpp"
#include "json/text.hpp"
#include "json_quoted.hpp"
#include "project_fixtures.hpp"
#include "render_frames.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::quoted;
using testing::TempDir;

const std::string kCube = "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";

std::string project_text(const std::string& media, const std::string& items = "", const std::string& audio = "") {
  return R"({"version":"1.0.0","id":"p","name":"P","createdAt":"2026-01-01T00:00:00Z",)"
         R"("updatedAt":"2026-01-01T00:00:00Z","media":)" +
         media + R"(,"canvas":{},"items":[)" + items + R"(],"animation":{"enabled":false})" + audio + "}";
}

std::string image_media(const std::string& reference, const std::string& path) {
  return R"({"type":"image","referenceType":")" + reference + R"(","path":)" + quoted(path) +
         R"(,"filename":"x.png","mimeType":"image/png","dimensions":{"width":2,"height":2}})";
}

std::string audio_input(const std::string& path) {
  return R"(,"audio":{"source":"file","inputs":[{"id":"a","kind":"file","referenceType":"filepath",)"
         R"("offsetSec":0,"gain":1,"muted":false,"path":)" +
         quoted(path) + "}]}";
}

std::string lut_item(const std::string& path, std::string_view id = "l") {
  return testing::effect(id, "lut", R"({"preset":"custom","customPath":)" + quoted(path) + "}");
}

// A blank canvas: no file of its own.
const std::string kBlank = R"({"primary":{"type":"image","referenceType":"embedded","filename":"blank.png",)"
                           R"("mimeType":"image/png","dimensions":{"width":4,"height":2}}})";

Bytes archive_of(const std::string& manifest) { return testing::make_zip({{"manifest.json", testing::bytes_of(manifest)}}); }

// granted/ is what the user picked; outside/ is not. granted/esc links to outside/sub, so
// granted/esc/../name is outside/name to the kernel.
class PagePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    granted = root.path() / "granted";
    outside = root.path() / "outside";
    fs::create_directories(granted / "sub");
    fs::create_directories(outside / "sub");
    fs::create_symlink("../outside/sub", granted / "esc");
    for (const fs::path& folder : {granted, outside}) {
      write(folder / "pic.png", png);
      write(folder / "look.cube", testing::bytes_of(kCube));
      write(folder / "doc.qorvex", archive_of(project_text(kBlank)));
    }
    h.grant(granted, true);
    testing::fill_canvas(h, 4, 2, {10, 20, 30, 255});
  }

  static void write(const fs::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The kernel's outside/<name>, written as a granted path.
  std::string escaped(const std::string& name) const { return (granted / "esc" / ".." / name).string(); }

  Answer call(const std::string& command, const std::string& args) { return *h.call(command, args); }

  // Every command that reads a file the page names, with that path in its arguments.
  struct Reader {
    const char* command;
    const char* file;  // the name read
    std::function<std::string(const std::string& path)> args;
  };
  std::vector<Reader> readers() const {
    auto path_only = [](const std::string& p) { return R"({"path":)" + quoted(p) + "}"; };
    auto relink = [](const char* kind) {
      return [kind](const std::string& p) { return R"({"path":)" + quoted(p) + R"(,"kind":")" + kind + "\"}"; };
    };
    return {
        {"load_image", "pic.png", path_only},
        {"load_and_store_image", "pic.png", path_only},
        {"import_asset_path", "pic.png", path_only},
        {"embed_media", "pic.png", path_only},
        {"create_filepath_media_asset", "pic.png",
         [](const std::string& p) { return R"({"path":)" + quoted(p) + R"(,"projectPath":null,"useRelative":false})"; }},
        {"read_project_relink_image", "pic.png", path_only},
        {"commit_project_relink_image", "pic.png",
         [](const std::string& p) { return R"({"path":)" + quoted(p) + R"(,"projectId":null})"; }},
        {"validate_project_relink", "pic.png", relink("image")},
        {"validate_project_relink", "look.cube", relink("lut")},
        {"validate_project_relink", "pic.png", relink("video")},
        {"validate_project_relink", "pic.png", relink("audio")},
        {"add_recent_file", "pic.png",
         [](const std::string& p) { return R"({"path":)" + quoted(p) + R"(,"width":2,"height":2})"; }},
        {"add_recent_project", "doc.qorvex", path_only},
        {"load_project", "doc.qorvex", path_only},
        {"probe_video_metadata", "pic.png", path_only},
        {"probe_audio_source", "pic.png", path_only},
        {"probe_cube_file", "look.cube", path_only},
        {"render_effect_stack", "look.cube", [](const std::string& p) { return testing::render_args(lut_item(p)); }},
        {"inspect_project_media_paths", "pic.png",
         [](const std::string& p) { return R"({"paths":[)" + quoted(p) + "]}"; }},
    };
  }
  // The refusal of a path outside the grants, as each command words it.
  static std::string denial(const std::string& command, const std::string& path) {
    if (command == "render_effect_stack") return "FILE_ACCESS_DENIED: the LUT file " + path + " was not chosen by the user";
    return "FILE_ACCESS_DENIED: " + path + " was not chosen by the user";
  }
  // The answer's refusal text; inspection answers availability instead of failing.
  std::string refusal(const Reader& r, const std::string& path) {
    const Answer a = call(r.command, r.args(path));
    if (std::string_view(r.command) != "inspect_project_media_paths") {
      EXPECT_EQ(a.kind, Answer::Kind::Error) << r.command << " " << path;
      return a.text;
    }
    auto list = json::parse(a.text);
    const json::Value* error = list.ok() && list->as_array() ? (*list->as_array())[0].find("error") : nullptr;
    return error && error->as_string() ? *error->as_string() : a.text;
  }

  TempDir root;
  fs::path granted, outside;
  Bytes png = testing::png_bytes(2, 2, testing::pattern_rgba(2, 2));
  Harness h;
};

TEST_F(PagePaths, ALinkThenDotDotIsJudgedWhereTheKernelGoes) {
  for (const auto& r : readers()) {
    const std::string path = escaped(r.file);
    EXPECT_EQ(refusal(r, path), denial(r.command, path)) << r.command;
  }
  // The same names inside the grant are read: ".." through a real folder, and a link that
  // stays inside, lead where they are written.
  fs::create_symlink("pic.png", granted / "alias.png");
  for (const std::string& inside : {(granted / "sub" / ".." / "pic.png").string(), (granted / "alias.png").string()})
    EXPECT_EQ(call("load_and_store_image", R"({"path":)" + quoted(inside) + "}").text, "[2,2]") << inside;
}

TEST_F(PagePaths, WritesThroughALinkThenDotDotAreRefusedAndLeaveNothing) {
  const std::string project = project_text(kBlank);
  const std::string animation = R"("project":{"id":"p","name":"P","duration":0.1,"frameRate":10,"frameStep":1,)"
                                R"("tracks":[],"createdAt":"","updatedAt":""},"items":[])";
  const struct {
    const char* command;
    std::string args;
  } writes[] = {
      {"save_project", R"({"path":)" + quoted(escaped("escaped.qorvex")) + R"(,"project":)" + project + "}"},
      {"export_image", R"({"path":)" + quoted(escaped("escaped.png")) +
                           R"(,"imageData":[1,2,3,4],"width":1,"height":1,"format":"png","colorSpace":"srgb"})"},
      {"export_animation", "{" + animation + R"(,"config":{"outputPath":)" + quoted(escaped("escaped.mp4")) +
                               R"(,"format":"mp4","codec":"h264","quality":50,"resolution":[0,0],"frameRate":10}})"},
  };
  for (const auto& w : writes) {
    const Answer a = call(w.command, w.args);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << w.command;
    EXPECT_TRUE(a.text.starts_with("FILE_ACCESS_DENIED: ")) << w.command << ": " << a.text;
  }
  // A save inside the grant that would embed a source reached the same way.
  const std::string embedding =
      project_text(kBlank, "",
                   R"(,"audio":{"source":"file","inputs":[{"id":"a","kind":"file","referenceType":"embedded",)"
                   R"("offsetSec":0,"gain":1,"muted":false,"path":)" +
                       quoted(escaped("pic.png")) + "}]}");
  const Answer embedded =
      call("save_project", R"({"path":)" + quoted((granted / "kept.qorvex").string()) + R"(,"project":)" + embedding + "}");
  EXPECT_TRUE(embedded.text.starts_with("Cannot embed audio file " + escaped("pic.png") + ": FILE_ACCESS_DENIED: "))
      << embedded.text;
  for (const auto& e : fs::directory_iterator(outside)) EXPECT_FALSE(e.path().filename().string().starts_with("escaped"));
  EXPECT_FALSE(fs::exists(granted / "kept.qorvex"));
}

// Outside the grants nothing is looked into: a missing file, a folder and a FIFO (which a
// blocking open would wait on) all answer the same denial.
TEST_F(PagePaths, OutsideTheGrantsEveryPathIsDeniedBeforeItIsTouched) {
  ASSERT_EQ(::mkfifo((outside / "pipe.png").c_str(), 0600), 0);
  for (const auto& r : readers())
    for (const std::string name : {"missing.png", "sub", "pipe.png"}) {
      const std::string path = (outside / name).string();
      EXPECT_EQ(refusal(r, path), denial(r.command, path)) << r.command;
    }
}

// A save writes the name with its extension fixed: that is the file judged, and one the user
// did not choose is neither created nor replaced.
TEST_F(PagePaths, ASaveIsJudgedByTheNameItWrites) {
  TempDir other;
  const fs::path picked = other.file("a.png", png), chosen = other.file("b.png", png);
  const Bytes before = testing::bytes_of("an older project");
  const fs::path existing = other.file("b.qorvex", before);
  Harness fresh;
  testing::fill_canvas(fresh, 4, 2, {10, 20, 30, 255});
  fresh.grant(picked);
  fresh.grant(chosen);
  const std::string project = project_text(kBlank);
  auto save = [&](const fs::path& p) {
    return *fresh.call("save_project", R"({"path":)" + quoted(p.string()) + R"(,"project":)" + project + "}");
  };
  for (const fs::path& p : {picked, chosen}) {
    const Answer a = save(p);
    EXPECT_EQ(a.text, "FILE_ACCESS_DENIED: " + fs::path(p).replace_extension(".qorvex").string() +
                          " was not chosen by the user");
  }
  EXPECT_FALSE(fs::exists(other.path() / "a.qorvex"));
  std::ifstream in(existing, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), before);
  // The save dialog grants the name with the extension beside the one typed.
  fresh.grant(other.path() / "a.qorvex");
  EXPECT_EQ(save(picked).text, quoted((other.path() / "a.qorvex").string()));
}

// A project grants each file it names as one file of the kind it says, read-only; a folder or a
// file of another kind is not granted, wherever the reference leads.
TEST_F(PagePaths, AnOpenedProjectGrantsOnlyWhatItNamesAsWhatItIs) {
  write(outside / "notes.png", testing::bytes_of("password=hunter2\n"));
  write(outside / "notes.cube", testing::bytes_of("password=hunter2\n"));
  const std::string out = outside.string();
  const std::string manifest = project_text(
      R"({"primary":)" + image_media("filepath", out + "/notes.png") + R"(,"additional":[)" +
          image_media("filepath", out + "/pic.png") + "," + image_media("filepath", out + "/sub") + "]}",
      lut_item(out + "/notes.cube") + "," + testing::ordered(lut_item(out + "/look.cube", "m"), 1),
      audio_input(out + "/pic.png"));
  write(granted / "crafted.qorvex", archive_of(manifest));
  ASSERT_EQ(call("load_project", R"({"path":)" + quoted((granted / "crafted.qorvex").string()) + "}").kind,
            Answer::Kind::Json);

  auto path_call = [&](const char* command, const std::string& name) {
    return call(command, R"({"path":)" + quoted(out + "/" + name) + "}");
  };
  // What it names as what it is: the picture and the LUT.
  EXPECT_EQ(path_call("load_and_store_image", "pic.png").text, "[2,2]");
  EXPECT_EQ(path_call("embed_media", "pic.png").kind, Answer::Kind::Json);
  EXPECT_EQ(path_call("probe_cube_file", "look.cube").kind, Answer::Kind::Json);
  // Nothing else, and nothing for writing.
  const struct {
    const char* command;
    const char* name;
  } denied[] = {
      {"load_image", "notes.png"},           {"embed_media", "notes.png"},     {"import_asset_path", "notes.png"},
      {"probe_cube_file", "notes.cube"},     {"probe_cube_file", "pic.png"},   {"probe_audio_source", "pic.png"},
      {"probe_video_metadata", "pic.png"},   {"load_project", "doc.qorvex"},   {"load_image", "sub"},
      {"load_image", "look.cube"},
  };
  for (const auto& d : denied)
    EXPECT_EQ(path_call(d.command, d.name).text, "FILE_ACCESS_DENIED: " + out + "/" + d.name + " was not chosen by the user")
        << d.command << " " << d.name;
  EXPECT_TRUE(call("export_image", R"({"path":)" + quoted(out + "/pic.png") +
                                       R"(,"imageData":[1,2,3,4],"width":1,"height":1,"format":"png","colorSpace":"srgb"})")
                  .text.starts_with("FILE_ACCESS_DENIED: "));
  // What is not granted shows as missing media.
  auto listed = json::parse(call("inspect_project_media_paths", R"({"paths":[)" + quoted(out + "/notes.png") + "," +
                                                                    quoted(out + "/pic.png") + "]}")
                                .text);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*(*listed->as_array())[0].find("available"), json::Value(false));
  EXPECT_EQ(*(*listed->as_array())[1].find("available"), json::Value(true));

  // A relative reference that climbs out of the project's folder (as a save writes for media
  // beside it) is held to the same rule: the picture it names is granted, the text posing as
  // one is not; one inside the folder is granted too.
  Harness again;
  again.grant(granted / "climb.qorvex");
  write(granted / "climb.qorvex",
        archive_of(project_text(R"({"primary":)" + image_media("relative", "../outside/pic.png") + R"(,"additional":[)" +
                                image_media("relative", "sub/../pic.png") + "," +
                                image_media("relative", "../outside/notes.png") + "]}")));
  ASSERT_EQ(again.call("load_project", R"({"path":)" + quoted((granted / "climb.qorvex").string()) + "}")->kind,
            Answer::Kind::Json);
  EXPECT_EQ(again.call("load_and_store_image", R"({"path":)" + quoted(out + "/pic.png") + "}")->text, "[2,2]");
  EXPECT_TRUE(again.call("load_image", R"({"path":)" + quoted(out + "/notes.png") + "}")
                  ->text.starts_with("FILE_ACCESS_DENIED: "));
  EXPECT_EQ(again.call("load_and_store_image", R"({"path":)" + quoted((granted / "pic.png").string()) + "}")->text,
            "[2,2]");
}

}  // namespace
}  // namespace qv
