// Support bundles: the file budget, names and types, the project copy with the media it links,
// embeds or holds as assets, and the saved zip as Python's zipfile reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/support_collect.hpp"
#include "commands/support_commands.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "support_fixture.hpp"
#include "utils/base64.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using commands::SupportBudget;
using commands::SupportEntry;

// Copies the characters one by one, embedded NULs included, so the fixtures' binary strings and
// plain text alike can be compared with an entry's bytes.
Bytes support_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps the entries' order and any repeats, so one comparison checks which entries were collected,
// in what order, and that nothing was collected twice.
std::vector<std::string> support_names(const std::vector<SupportEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// A charge either succeeds and adds to both the total and the file count, or fails and leaves both
// as they were. Charging zero bytes ten times isolates the file limit: the eleventh charge is
// refused and the count stays at 10.
TEST(SupportFiles, TheBudgetCountsBytesAndTicketFilesAndRefusesWithoutBooking) {
  SupportBudget ticket{0, 0, true};
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(commands::charge_support_budget(ticket, 0).ok());
  auto eleventh = commands::charge_support_budget(ticket, 0);
  EXPECT_EQ(eleventh.error(), commands::kSupportTicketFileLimitText);
  EXPECT_EQ(ticket.files, 10u);

  // The byte limit is inclusive. With the total already at the limit, a charge of 0 passes and
  // counts as one file, while a charge of 1 is refused. The count of 1 afterwards comes from the
  // empty charge alone.
  SupportBudget full{commands::kSupportTicketByteLimit, 0, true};
  EXPECT_TRUE(commands::charge_support_budget(full, 0).ok());
  EXPECT_EQ(commands::charge_support_budget(full, 1).error(), commands::kSupportTicketSizeText);
  EXPECT_EQ(full.total, commands::kSupportTicketByteLimit);
  EXPECT_EQ(full.files, 1u);

  // The default budget is a bundle's, with its own byte limit and error text. Twenty one-byte
  // charges leave a total of 20, so a further charge of the whole limit would end 20 bytes over it
  // and is refused.
  SupportBudget bundle;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(commands::charge_support_budget(bundle, 1).ok());  // no file limit
  EXPECT_EQ(commands::charge_support_budget(bundle, commands::kSupportBundleByteLimit).error(),
            commands::kSupportBundleSizeText);
  EXPECT_EQ(bundle.total, 20u);

  // Tickets carry only the types the service takes; the log and project state are text.
  std::vector<SupportEntry> entries;
  // The refused clip must cost nothing: after one refusal and two accepted entries the list holds
  // two names and the budget counts two files.
  SupportBudget t{0, 0, true};
  EXPECT_EQ(commands::add_support_entry(entries, t, "media-0-clip.mov", support_bytes("moov")).error(),
            "Project media media-0-clip.mov is not a supported attachment. Supported types are PNG, JPEG, WebP, GIF "
            "and WAV. Deselect Project media to send this report without it.");
  EXPECT_TRUE(commands::add_support_entry(entries, t, "latest-log.txt", support_bytes("log")).ok());
  EXPECT_TRUE(commands::add_support_entry(entries, t, "media-0-a.png", support_bytes(testing::kSupportPng)).ok());
  EXPECT_EQ(support_names(entries), (std::vector<std::string>{"latest-log.txt", "media-0-a.png"}));
  EXPECT_EQ(t.files, 2u);
}

// Covers three separate helpers: the name an entry gets in a bundle or ticket, the type found from
// name and bytes together, and the replacement of characters that may not stand in a file name.
TEST(SupportFiles, NamesTypesAndSanitising) {
  struct NameCase {
    bool ticket;
    std::string folder, name, expected;
  } names[] = {
      {false, "media", "0-clip.mov", "media/0-clip.mov"},
      {true, "media", "photo.png", "media-photo.png"},
      {true, "assets", "asset-1.png", "assets-asset-1.png"},
      {true, "media", std::string(126, 's') + ".png", "media-" + std::string(110, 's') + ".png"},
      {true, "media", std::string(130, 'n'), "media-" + std::string(114, 'n')},
      {true, "media", std::string(118, 's') + ".", "media-" + std::string(113, 's') + "."},
      {true, std::string(130, 'f'), "a.png", std::string(130, 'f') + "-.png"},
  };
  // Bundle names use a slash as folder separator, ticket names a hyphen. A long ticket name loses
  // characters from its stem and keeps its extension: 6 for "media-", 110 of the 126 letters and 4
  // for ".png" make 120. A lone trailing dot is kept as an extension too, giving 6 + 113 + 1. The
  // folder part is not cut, so the 130-letter folder gives 135 characters even with an empty stem;
  // hence the length check is for "media" only.
  for (const auto& c : names) {
    EXPECT_EQ(commands::support_entry_name(c.ticket, c.folder, c.name), c.expected) << c.name;
    if (c.ticket && c.folder == "media") {
      EXPECT_LE(commands::support_entry_name(true, c.folder, c.name).size(), 120u);
    }
  }

  // The length is given because these samples are binary. In the WebP and WAV rows, a string built
  // without it would end at the first NUL, before the form name that tells the two RIFF types
  // apart.
  const std::string jpeg("\xff\xd8\xff\xe0", 4);
  struct TypeCase {
    std::string name, bytes;
    std::optional<std::string> type;
  } types[] = {
      {"PHOTO.JPG", jpeg, "image/jpeg"},
      {"a.jpeg", jpeg, "image/jpeg"},
      {"photo.png", jpeg, std::nullopt},
      {".png", testing::kSupportPng, std::nullopt},
      {"a.png", testing::kSupportPng, "image/png"},
      {"a.png", testing::kSupportPng.substr(0, 7), std::nullopt},
      {"a.gif", "GIF89a", "image/gif"},
      {"a.gif", "GIF90a", std::nullopt},
      {"a.webp", std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {"a.wav", testing::kSupportWav, "audio/wav"},
      {"a.wav", std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt},
      {"a.mov", "moov", std::nullopt},
      {"png", testing::kSupportPng, std::nullopt},
  };
  // A type needs both a known extension, in either case, and the matching signature. JPEG bytes
  // named photo.png get none, nor does a PNG signature cut to 7 of its 8 bytes. ".png" and "png"
  // have no extension, so right bytes do not help them.
  for (const auto& c : types)
    EXPECT_EQ(commands::sniff_attachment_type(c.name, support_bytes(c.bytes)), c.type) << c.name;

  // Each character outside the allowed set becomes one underscore, counted by character and not by
  // byte: "É" takes two bytes in UTF-8 but gives one "_". The space and the slash are replaced as
  // well, which is why two underscores precede 2024.
  EXPECT_EQ(commands::sanitize_file_component("Été 2024/clip.mov", 120), "_t__2024_clip.mov");
  // Dots survive, but the separators do not, so what is left is a single file name that cannot
  // climb out of a folder.
  EXPECT_EQ(commands::sanitize_file_component("../../etc/passwd", 120), ".._.._etc_passwd");
  // The limit applies to the characters of the result: three accented letters with a limit of 2
  // give two underscores.
  EXPECT_EQ(commands::sanitize_file_component("ééé", 2), "__");
  EXPECT_EQ(commands::sanitize_file_component(std::string(200, 'a'), 120).size(), 120u);
}

// The second argument is the number of bytes still allowed, and a file of exactly that size
// passes: an empty file with 0 left, one byte with 1 left. One byte with 0 left is refused with
// the remaining-limit text.
TEST(SupportFiles, TheReaderTakesWholeRegularFilesWithinTheLimitOnly) {
  testing::SupportFolder dir;
  testing::write_support_file(dir.root / "empty", "");
  testing::write_support_file(dir.root / "one", "x");
  EXPECT_EQ(commands::read_support_file((dir.root / "empty").string(), 0)->size(), 0u);
  EXPECT_EQ(commands::read_support_file((dir.root / "one").string(), 0).error(), commands::kSupportRemainingLimitText);
  EXPECT_EQ(*commands::read_support_file((dir.root / "one").string(), 1), support_bytes("x"));
  // A file longer than the budget is refused without being read whole.
  { std::ofstream big(dir.root / "big", std::ios::binary); }
  // Extending an empty file with truncate gives it a length of 1 GiB without writing that much
  // data, so the test stays quick while the reader meets a size far beyond its 10 bytes.
  ASSERT_EQ(::truncate((dir.root / "big").c_str(), 1 << 30), 0);
  EXPECT_EQ(commands::read_support_file((dir.root / "big").string(), 10).error(), commands::kSupportRemainingLimitText);
  // A folder can be opened for reading on Linux, so a check of the file's kind is needed beside
  // the open itself, and it has an error text of its own.
  EXPECT_EQ(commands::read_support_file(dir.root.string(), 10).error(), "An attachment is not a regular file");
  EXPECT_EQ(commands::read_support_file((dir.root / "gone").string(), 10).error(),
            "Cannot read " + (dir.root / "gone").string() + ": No such file or directory");
  // The editor's own files are never read through a link.
  fs::create_symlink(dir.root / "one", dir.root / "link");
  // The link's target is the one-byte file that was read above, well within the limit, so the link
  // itself is the only reason left for a refusal. The text is the system's message for ELOOP,
  // which an open that does not follow links gives.
  EXPECT_EQ(commands::read_support_file((dir.root / "link").string(), 10).error(),
            "Cannot read " + (dir.root / "link").string() + ": Too many levels of symbolic links");
}

// Python's zipfile reads the result, so the format is checked by a reader independent of the code
// that wrote it. The names, texts and order must match the entries passed in, including an entry
// with no bytes.
TEST(SupportFiles, TheZipHoldsTheEntriesInOrderAndRefusesARepeatedName) {
  testing::SupportFolder dir;
  std::vector<SupportEntry> entries = {{"report.txt", support_bytes("hello")},
                                       {"media/0-a.png", support_bytes(testing::kSupportPng)},
                                       {"README.txt", support_bytes("")}};
  auto zip = commands::build_support_zip(entries);
  ASSERT_TRUE(zip.ok()) << zip.error();
  testing::write_support_file(dir.root / "a.zip", std::string(zip->begin(), zip->end()));
  const auto members = testing::python_zip_members(dir.root / "a.zip");
  // When Python fails or its output is not JSON, the helper returns that output as a string value.
  // The array check therefore comes first, and its failure message shows what Python printed.
  ASSERT_TRUE(members.is_array()) << *members.as_string();
  ASSERT_EQ(members.as_array()->size(), 3u);
  EXPECT_EQ(*(*members.as_array())[0].find("name")->as_string(), "report.txt");
  EXPECT_EQ(*(*members.as_array())[0].find("text")->as_string(), "hello");
  EXPECT_EQ(*(*members.as_array())[1].find("name")->as_string(), "media/0-a.png");
  // Members carry a fixed date, 1 January 1980, the earliest the zip format can express, so the
  // date says nothing about when the bundle was made.
  EXPECT_EQ(json::write_compact(*(*members.as_array())[2].find("date")), "[1980,1,1,0,0,0]");
  EXPECT_EQ((*members.as_array())[0].find("deflated")->as_bool(), true);

  // Only the name repeats, the bytes differ. A zip can technically hold two members of one name,
  // so the builder has to look for this itself; it fails as a whole instead of dropping or
  // renaming an entry.
  entries.push_back({"report.txt", support_bytes("again")});
  EXPECT_FALSE(commands::build_support_zip(entries).ok());
}

// Logs in a folder of the test's own, so that their names and sizes are the test's choice.
class SupportCollection : public ::testing::Test {
 protected:
  // The sources borrow the grants and the asset store through plain pointers, so both must outlive
  // each collection. The grants start out empty: a test or derived fixture has to grant a folder
  // before linked media in it can be read.
  void SetUp() override {
    sources.log_dir = (dir.root / "logs").string();
    sources.grants = &grants;
    sources.assets = store.get();
    fs::create_directories(sources.log_dir);
  }
  // Goes straight to the collection without the command dispatcher, so errors and entries can be
  // compared directly. The selection's three switches are project, logs and media, in that order.
  // "It broke" is the report text that a bundle stores as report.txt.
  Result<std::vector<SupportEntry>> collect(bool ticket, commands::SupportAttachmentSelection sel,
                                            const document::QuorvaneProject* project = nullptr,
                                            std::optional<std::string> project_path = std::nullopt) {
    commands::SupportCollection in{ticket, sel, project, std::move(project_path), "It broke"};
    return commands::collect_support_entries(in, sources);
  }

  testing::SupportFolder dir;
  FileGrants grants;
  std::shared_ptr<AssetStore> store = create_asset_store();
  // Declared last and so destroyed first, before the grants and the store it points to. The folder
  // is declared first and is removed after the rest is gone.
  commands::SupportSources sources;
};

TEST_F(SupportCollection, TheLatestLogAndTheTextsFileInOrder) {
  EXPECT_EQ(collect(false, {false, false, false}).error(), "Select at least one attachment");
  EXPECT_EQ(collect(false, {true, false, false}).error(), "Open a project to include its project or media");
  // Logs are selected too and the log folder is still empty, yet the error is about the project:
  // the need for an open project is checked before a log is looked for.
  EXPECT_EQ(collect(true, {false, true, true}).error(), "Open a project to include its project or media");
  EXPECT_EQ(collect(false, {false, true, false}).error(), "No app log file is available");
  // Neither file may be taken for a daily log. The first has neither the prefix nor the extension,
  // and the second starts with "quorvane." but ends in ".gz".
  testing::write_support_file(dir.root / "logs/other.txt", "not a log");
  testing::write_support_file(dir.root / "logs/quorvane.log.gz", "not a daily log");
  EXPECT_EQ(collect(false, {false, true, false}).error(), "No app log file is available");
  testing::write_support_file(dir.root / "logs/quorvane.2026-01-01.log", "older");
  // Index 1, because report.txt comes first in a bundle.
  EXPECT_EQ((*collect(false, {false, true, false}))[1].bytes, support_bytes("older"));
  testing::write_support_file(dir.root / "logs/quorvane.2026-01-02.log", "newest");

  auto bundle = collect(false, {false, true, false});
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(support_names(*bundle), (std::vector<std::string>{"report.txt", "logs/latest.log", "README.txt"}));
  EXPECT_EQ((*bundle)[0].bytes, support_bytes("It broke"));
  EXPECT_EQ((*bundle)[1].bytes, support_bytes("newest"));
  // Pins the size of the fixed README text, so any change to its wording has to change this number
  // as well.
  EXPECT_EQ((*bundle)[2].bytes.size(), 477u);
  auto ticket = collect(true, {false, true, false});
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  // A ticket takes the log alone, under a flat name. It has no report.txt or README.txt, since the
  // report travels in the ticket's own request body.
  EXPECT_EQ(support_names(*ticket), (std::vector<std::string>{"latest-log.txt"}));

  // A log past the ticket's budget stops the collection rather than being cut.
  ASSERT_EQ(::truncate((dir.root / "logs/quorvane.2026-01-02.log").c_str(), commands::kSupportTicketByteLimit + 1), 0);
  // One byte over the limit is enough. The text is the file reader's, about the remaining limit,
  // and not the budget's own size message, so the refusal comes at reading and before any charge.
  EXPECT_EQ(collect(true, {false, true, false}).error(), commands::kSupportRemainingLimitText);
  // A missing folder is told apart from a folder without logs: here the system's reason is passed
  // on, while the empty folder earlier gave "No app log file is available".
  fs::remove_all(dir.root / "logs");
  EXPECT_EQ(collect(false, {false, true, false}).error(), "Logs unavailable: No such file or directory");
}

// A project as the editor makes it, with the test's layers and primary media.
document::QuorvaneProject support_project_doc(testing::Harness& h, const std::string& items, const std::string& primary,
                                              const std::string& audio = "") {
  // Starting from a project the editor has just created supplies every field the reader expects,
  // and the caller's JSON replaces only the parts under test.
  auto doc = json::parse(h.call("create_new_project", R"({"name":"Support"})")->text);
  // Audio is set only when given, so a project can also go without the key, which the audio test
  // relies on for its silent project.
  if (!audio.empty()) doc->as_object()->insert_or_assign("audio", *json::parse(audio));
  doc->as_object()->insert_or_assign("items", *json::parse(items));
  doc->find("media")->as_object()->insert_or_assign("primary", *json::parse(primary));
  // Going through the document reader checks the test's own JSON, and a slip in it is reported
  // here with the reader's message. EXPECT is used because ASSERT returns without a value and
  // cannot stand in a function that returns one.
  auto project = document::project_document_from_value(*doc);
  EXPECT_TRUE(project.ok()) << project.error().message;
  return *project;
}

// The id and the parameters are spliced in as they are: the id must need no escaping, and the
// parameters must be a complete JSON object.
std::string support_effect(const std::string& id, bool enabled, const std::string& parameters) {
  return R"({"kind":"effect","id":")" + id + R"(","type":"image","enabled":)" + (enabled ? "true" : "false") +
         R"(,"order":0,"parameters":)" + parameters + "}";
}

// Writes the zip to the scratch path and leaves it there, so a caller can list the same archive
// again afterwards. A member that is not found gives a null value, which callers can tell from an
// object.
json::Value support_zip_text_json(const Bytes& zip, const fs::path& scratch, const std::string& member) {
  testing::write_support_file(scratch, std::string(zip.begin(), zip.end()));
  const auto members = testing::python_zip_members(scratch);
  for (const auto& m : *members.as_array())
    if (*m.find("name")->as_string() == member) return *json::parse(*m.find("text")->as_string());
  return json::Value();
}

// Adds a project whose layers reach one file in two ways, an asset in the store, an embedded
// picture and a disabled layer with dead links. The tests vary the selection and watch what is
// collected and how the copy's links are rewritten.
class SupportProjectCopy : public SupportCollection {
 protected:
  void SetUp() override {
    SupportCollection::SetUp();
    testing::write_support_file(dir.root / "media/clip.wav", testing::kSupportWav);
    // Only the media folder is granted. The project folder beside it is not, but a relative link
    // from there, "../media/clip.wav", resolves into the granted folder.
    grants.grant_folder((dir.root / "media").string());
    fs::create_directories(dir.root / "proj");
    ASSERT_TRUE(register_asset_bytes(*store, "asset-a", support_bytes(testing::kSupportPng), "a.png", "image/png", 1, 1,
                                     true, std::nullopt)
                    .ok());
    const std::string wav = (dir.root / "media/clip.wav").string();
    // The first two layers name the same clip, once relative to the project and once by absolute
    // path inside a nested object, so collecting it once needs resolved paths and a search through
    // nested parameters. The third is disabled and links a file and an asset that do not exist, so
    // touching either would fail the collection.
    items = "[" + support_effect("e1", true, R"({"videoPath":"../media/clip.wav","assetId":"asset-a"})") + "," +
            support_effect("e2", true, R"({"nested":{"customPath":")" + wav + R"("}})") + "," +
            support_effect("e3", false, R"({"customPath":"/nowhere/x.bin","assetId":"asset-gone"})") + "]";
    // The picture lives in the document as base64 with no file behind it, and its name has
    // accented letters, so its entry name must be made from a cleaned "Été.png", which is
    // "_t_.png".
    primary = R"({"type":"image","referenceType":"embedded","data":")" +
              base64_encode(support_bytes(testing::kSupportPng)) +
              R"(","filename":"Été.png","mimeType":"image/png","dimensions":{"width":1,"height":1}})";
  }
  // No file is made at this path. It gives relative links the folder they start from, which is why
  // SetUp creates that folder.
  std::string project_path() const { return (dir.root / "proj/p.qorvex").string(); }

  testing::Harness h;
  std::string items, primary;
};

// Runs the same project through three selections, because an asset's place depends on them: inside
// project.qorvex when a bundle has the project, and an entry of its own in a ticket or when a
// bundle has media only.
TEST_F(SupportProjectCopy, ABundleCarriesTheCopyWithItsAssetsAndEveryLinkedFileOnce) {
  const auto project = support_project_doc(h, items, primary);
  auto bundle = collect(false, {true, false, true}, &project, project_path());
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // The clip appears once for its two links. The number in the embedded picture's name equals the
  // count of entries before it: 2 here, after report.txt and the clip, but 1 in the ticket below,
  // which has no report.txt.
  EXPECT_EQ(support_names(*bundle),
            (std::vector<std::string>{"report.txt", "media/0-clip.wav", "media/embedded-2-_t_.png", "project.qorvex",
                                      "README.txt"}));
  EXPECT_EQ((*bundle)[1].bytes, support_bytes(testing::kSupportWav));
  EXPECT_EQ((*bundle)[2].bytes, support_bytes(testing::kSupportPng));

  const auto manifest = support_zip_text_json((*bundle)[3].bytes, dir.root / "p.zip", "manifest.json");
  ASSERT_TRUE(manifest.is_object());
  const auto& layers = *manifest.find("items")->as_array();
  // Both links now hold the clip's name within the bundle, so the copy no longer depends on where
  // the file was on the user's disk.
  EXPECT_EQ(*layers[0].find("parameters")->find("videoPath")->as_string(), "media/0-clip.wav");
  EXPECT_EQ(*layers[1].find("parameters")->find("nested")->find("customPath")->as_string(), "media/0-clip.wav");
  // The switched-off layer stays in the copy as it was, and nothing of it was collected.
  EXPECT_EQ(*layers[2].find("parameters")->find("customPath")->as_string(), "/nowhere/x.bin");
  const auto* media = manifest.find("media")->find("primary");
  // The embedded picture has become an ordinary entry, so the copy must point to it by path,
  // change its reference type to relative and give up the base64 data, or the bundle would hold
  // the picture twice.
  EXPECT_EQ(*media->find("path")->as_string(), "media/embedded-2-_t_.png");
  EXPECT_EQ(*media->find("referenceType")->as_string(), "relative");
  EXPECT_EQ(media->find("data"), nullptr);
  EXPECT_EQ(manifest.find("thumbnail"), nullptr);
  std::vector<std::string> inner;
  // The helper above left the inner archive in p.zip. Besides the manifest it holds only the one
  // registered asset: the missing asset of the disabled layer neither appears nor fails the copy.
  const auto inner_members = testing::python_zip_members(dir.root / "p.zip");
  for (const auto& m : *inner_members.as_array()) inner.push_back(*m.find("name")->as_string());
  EXPECT_EQ(inner, (std::vector<std::string>{"manifest.json", "assets/asset-a.png"}));

  auto ticket = collect(true, {true, false, true}, &project, project_path());
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  // A ticket has no archive to put the asset in, so the project goes as plain text and the asset
  // follows it as a separate attachment.
  EXPECT_EQ(support_names(*ticket), (std::vector<std::string>{"media-0-clip.wav", "media-embedded-1-_t_.png",
                                                              "project-state.txt", "assets-asset-a.png"}));
  auto media_only = collect(false, {false, false, true}, &project, project_path());
  ASSERT_TRUE(media_only.ok()) << media_only.error();
  EXPECT_EQ(support_names(*media_only),
            (std::vector<std::string>{"report.txt", "media/0-clip.wav", "media/embedded-2-_t_.png",
                                      "assets/asset-a.png", "README.txt"}));
}

// With media off, dead links do no harm: the missing file and missing asset stay as text in the
// copy. The embedded picture loses its data, yet its type remains "embedded", since no entry was
// made that a path could point to.
TEST_F(SupportProjectCopy, TheProjectAloneReadsNoFileAndDropsEmbeddedData) {
  const auto project = support_project_doc(
      h, "[" + support_effect("e1", true, R"({"customPath":"/nowhere/missing.mov","assetId":"asset-gone"})") + "]",
      primary);
  auto bundle = collect(false, {true, false, false}, &project);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(support_names(*bundle), (std::vector<std::string>{"report.txt", "project.qorvex", "README.txt"}));
  const auto manifest = support_zip_text_json((*bundle)[1].bytes, dir.root / "p.zip", "manifest.json");
  EXPECT_EQ(*manifest.find("items")->as_array()->at(0).find("parameters")->find("customPath")->as_string(),
            "/nowhere/missing.mov");
  EXPECT_EQ(manifest.find("media")->find("primary")->find("data"), nullptr);
  EXPECT_EQ(*manifest.find("media")->find("primary")->find("referenceType")->as_string(), "embedded");
  // Reads the archive that the helper wrote to p.zip just before. One member means the manifest
  // alone, with no asset folder.
  EXPECT_EQ(testing::python_zip_members(dir.root / "p.zip").as_array()->size(), 1u);

  // With media, the same project fails on its first missing file.
  EXPECT_EQ(collect(false, {true, false, true}, &project).error(), "Project media asset asset-gone is unavailable");
  // The path is relative and no project path is passed, as with a project that was never saved, so
  // there is no folder to start from. The primary medium has no path and contributes nothing to
  // the failure.
  const auto relative = support_project_doc(
      h, "[" + support_effect("e1", true, R"({"customPath":"a.wav"})") + "]",
      R"({"type":"image","referenceType":"filepath","filename":"u","mimeType":"image/png","dimensions":{"width":0,"height":0}})");
  EXPECT_EQ(collect(false, {false, false, true}, &relative).error(),
            "Cannot resolve relative media without a saved project location");
}

// A path in the audio section counts as a file only for some kinds. "file" and "videoSource"
// inputs are collected, while "live" keeps its path as text, so the missing /nowhere/mic does not
// stop the ticket.
TEST_F(SupportProjectCopy, AudioFilesAreLinkedByTheirSourceKindOnly) {
  testing::write_support_file(dir.root / "media/voice.wav", testing::kSupportWav);
  const std::string wav = (dir.root / "media/clip.wav").string(), voice = (dir.root / "media/voice.wav").string();
  const std::string no_media =
      R"({"type":"image","referenceType":"filepath","filename":"u","mimeType":"image/png","dimensions":{"width":0,"height":0}})";
  const auto project = support_project_doc(
      h, "[]", no_media,
      R"({"source":"file","path":")" + wav + R"(","inputs":[{"id":"i1","kind":"videoSource","path":")" + voice +
          R"(","offsetSec":0,"gain":1,"muted":false},{"id":"i2","kind":"live","path":"/nowhere/mic","offsetSec":0,"gain":1,"muted":false},{"id":"i3","kind":"file","path":")" +
          wav + R"(","offsetSec":0,"gain":1,"muted":false}]})");
  auto ticket = collect(true, {true, false, true}, &project);
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  // The clip is named by the main source and by the third input but takes a single number, 0. The
  // voice file, met in between, gets 1.
  EXPECT_EQ(support_names(*ticket),
            (std::vector<std::string>{"media-0-clip.wav", "media-1-voice.wav", "project-state.txt"}));
  const std::string text((*ticket)[2].bytes.begin(), (*ticket)[2].bytes.end());
  const auto copy = *json::parse(text);
  const auto* audio = copy.find("audio");
  // The copy must use the attachment names as the ticket has them, with hyphens and no folders.
  // The repeated clip maps to the same name in both places, and the live input is left alone.
  EXPECT_EQ(*audio->find("path")->as_string(), "media-0-clip.wav");
  EXPECT_EQ(*audio->find("inputs")->as_array()->at(0).find("path")->as_string(), "media-1-voice.wav");
  EXPECT_EQ(*audio->find("inputs")->as_array()->at(1).find("path")->as_string(), "/nowhere/mic");
  EXPECT_EQ(*audio->find("inputs")->as_array()->at(2).find("path")->as_string(), "media-0-clip.wav");
  // Pretty-printed, two spaces a level; a project without audio gains none.
  EXPECT_TRUE(text.starts_with("{\n  \"")) << text;
  const auto silent = support_project_doc(h, "[]", no_media);
  auto plain = collect(true, {true, false, false}, &silent);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(json::parse(std::string((*plain)[0].bytes.begin(), (*plain)[0].bytes.end()))->find("audio"), nullptr);
}

// Whatever a crafted project links, only granted regular files outside the editor's own
// folders are read; the user's grant of the whole home changes nothing about that.
TEST_F(SupportProjectCopy, ACraftedProjectReadsNothingOutsideTheGrantsOrInsideTheEditorsFolders) {
  // The fixture leaves this list unset, so the app's own list is taken over. Without it the home
  // grant alone would decide, and the first four cases could not be refused for the reason they
  // expect.
  sources.private_folders = commands::support_sources(h.app).private_folders;
  const fs::path data = *app_data_dir(kAppIdentifier), cache = *app_cache_dir(kAppIdentifier);
  // The keyring folder lies beside the editor's data folder and not inside it, so it needs an
  // entry of its own among the private folders.
  const fs::path keyrings = data.parent_path() / "keyrings";
  // The probes are valid WAV files, so neither type nor content can be the reason for a refusal
  // and only their place is left.
  testing::write_support_file(data / "support-probe.wav", testing::kSupportWav);
  testing::write_support_file(cache / "support-probe.wav", testing::kSupportWav);
  testing::write_support_file(keyrings / "support-probe.wav", testing::kSupportWav);
  testing::write_support_file(dir.root / "outside/secret.wav", testing::kSupportWav);
  // Both links sit inside the granted folder under harmless names, while their targets do not. A
  // check of the path as written would let them through, so it has to be made on what the path
  // resolves to.
  fs::create_symlink(dir.root / "outside/secret.wav", dir.root / "media/out.wav");
  fs::create_symlink(data / "support-probe.wav", dir.root / "media/data.wav");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a reader that simply opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.root / "media/pipe.wav").c_str(), 0600), 0);
  // A second set of grants covers the whole home folder. Cases that use it show that the private
  // folders are refused in spite of a grant, and cases without it show the effect of the narrower
  // media grant.
  FileGrants home_granted;
  home_granted.grant_folder(std::getenv("HOME"));

  // The error is compared as a prefix. For media/data.wav it names the file in the data folder and
  // not the link, so the path was resolved before it was judged. "media/../outside" begins with
  // the granted folder as text but leads out of it.
  struct Case {
    fs::path path;
    bool whole_home;
    std::string error;
  } cases[] = {
      {data / "support-probe.wav", true,
       "FILE_ACCESS_DENIED: " + (data / "support-probe.wav").string() + " is in the editor's own folders"},
      {cache / "support-probe.wav", true,
       "FILE_ACCESS_DENIED: " + (cache / "support-probe.wav").string() + " is in the editor's own folders"},
      {keyrings / "support-probe.wav", true,
       "FILE_ACCESS_DENIED: " + (keyrings / "support-probe.wav").string() + " is in the editor's own folders"},
      {dir.root / "media/data.wav", true,
       "FILE_ACCESS_DENIED: " + (data / "support-probe.wav").string() + " is in the editor's own folders"},
      {dir.root / "media/../outside/secret.wav", false, "FILE_ACCESS_DENIED: "},
      {dir.root / "media/out.wav", false, "FILE_ACCESS_DENIED: "},
      {dir.root / "media/pipe.wav", false, "An attachment is not a regular file"},
      {dir.root / "media/gone.wav", false,
       "Missing project media " + (dir.root / "media/gone.wav").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    sources.grants = c.whole_home ? &home_granted : &grants;
    const auto project = support_project_doc(
        h, "[" + support_effect("e1", true, R"({"customPath":")" + c.path.string() + R"("})") + "]",
        R"({"type":"image","referenceType":"filepath","filename":"u","mimeType":"image/png","dimensions":{"width":0,"height":0}})");
    auto got = collect(true, {false, false, true}, &project);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.path << ": " << got.error();
  }
  // The granted file itself is read.
  sources.grants = &grants;
  // The layer has the same shape as in the refused cases and the private folders are still set, so
  // this success shows that the paths caused those refusals and not the way the project is built.
  const auto fine = support_project_doc(
      h,
      "[" + support_effect("e1", true, R"({"customPath":")" + (dir.root / "media/clip.wav").string() + R"("})") + "]",
      R"({"type":"image","referenceType":"filepath","filename":"u","mimeType":"image/png","dimensions":{"width":0,"height":0}})");
  EXPECT_TRUE(collect(true, {false, false, true}, &fine).ok());
  // The probes lie in the run's application folders, outside the test's own folder, so its
  // destructor would not remove them.
  fs::remove(data / "support-probe.wav");
  fs::remove(cache / "support-probe.wav");
  fs::remove(keyrings / "support-probe.wav");
}

// Runs the save command through the dispatcher, from JSON arguments to the file on disk, where the
// earlier tests call the collection directly.
class SupportBundleCommand : public ::testing::Test {
 protected:
  // Puts a log in the run's log folder because the command uses the app's real sources, not a
  // folder of the test's choosing. Only "out" is granted, so a target anywhere else in the test's
  // folder is refused.
  void SetUp() override {
    testing::ensure_support_log();
    h.grant(dir.root / "out", true);
    fs::create_directories(dir.root / "out");
  }
  // The path is quoted as a JSON string and may hold any character, while the selection is
  // inserted as raw JSON. Tests can thus send an object, an array or an incomplete selection; the
  // default asks for logs alone.
  Answer save(const std::string& path,
              const std::string& selection = R"({"project":false,"logs":true,"media":false})") {
    std::string args = "{\"path\":";
    json::append_quoted(args, path);
    return *h.call("save_support_bundle", args + ",\"selection\":" + selection + ",\"report\":\"Crashed on export\"}");
  }

  testing::SupportFolder dir;
  testing::Harness h;
};

// The name is brought to a .zip ending: a missing extension is added and another one replaced, so
// "support.tar" gives support.zip. The dot that starts ".hidden" begins no extension, so the
// ending is appended there.
TEST_F(SupportBundleCommand, TheZipIsSavedAtomicallyUnderItsZipNameForPythonToRead) {
  struct Case {
    std::string given, saved;
  } cases[] = {
      {"support", "support.zip"}, {"support.tar", "support.zip"}, {"b.zip", "b.zip"}, {".hidden", ".hidden.zip"}};
  for (const auto& c : cases) {
    auto answer = save((dir.root / "out" / c.given).string());
    ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
    const auto reply = *json::parse(answer.text);
    const fs::path saved = dir.root / "out" / c.saved;
    EXPECT_EQ(*reply.find("path")->as_string(), saved.string());
    EXPECT_EQ(*reply.find("bytes")->as_u64(), fs::file_size(saved));
    EXPECT_EQ(json::write_compact(*reply.find("files")), R"(["report.txt","logs/latest.log","README.txt"])");
    // Checked on the raw text because a parsed object does not show the order in which its keys
    // were sent.
    EXPECT_TRUE(answer.text.starts_with("{\"path\":")) << answer.text;
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    // Masking with 0777 leaves the permission bits: read and write for the owner and nothing for
    // others, as a bundle can hold logs and private media.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The first two cases both saved to support.zip, so this is the second bundle, and reading it
  // also shows that replacing an existing file leaves a whole archive.
  const auto members = testing::python_zip_members(dir.root / "out/support.zip");
  ASSERT_TRUE(members.is_array()) << *members.as_string();
  EXPECT_EQ(*members.as_array()->at(0).find("text")->as_string(), "Crashed on export");
  EXPECT_TRUE(
      members.as_array()->at(2).find("text")->as_string()->starts_with("Support attachments prepared locally."));
  // An existing bundle is replaced in one step; no temporary file stays behind.
  save((dir.root / "out/support").string());
  // Covers all five saves, including the one that replaced a bundle, since any leftover would
  // still be in this folder.
  for (const auto& e : fs::directory_iterator(dir.root / "out"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

// Refusals come from several stages: reading the arguments, choosing the target and collecting the
// entries. None may leave a file, a partial zip or a new folder behind.
TEST_F(SupportBundleCommand, RefusedTargetsAndCollectionsWriteNothing) {
  testing::write_support_file(dir.root / "elsewhere/keep.zip", "old");
  struct Case {
    std::string path, selection, error;
  } cases[] = {
      {(dir.root / "elsewhere/keep").string(), "", "FILE_ACCESS_DENIED: "},
      {(dir.root / "out/missing/b").string(), "", "No such file or directory"},
      {"", "", "Choose a folder for the support bundle"},
      {"/", "", "Choose a folder for the support bundle"},
      {(dir.root / "out/p").string(), R"({"project":true,"logs":false,"media":false})",
       "Open a project to include its project or media"},
      {(dir.root / "out/p").string(), R"([false,false,false])", "Select at least one attachment"},
      {(dir.root / "out/p").string(), R"({"project":true,"logs":false})",
       "invalid args `selection` for command `save_support_bundle`: "},
  };
  // An empty selection in a row stands for the default one, so those rows can fail only by their
  // path. "" and "/" contain no file name to save under, and "out/missing/b" shows that an absent
  // folder is not created.
  for (const auto& c : cases) {
    auto answer = c.selection.empty() ? save(c.path) : save(c.path, c.selection);
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.path;
    EXPECT_TRUE(answer.text.starts_with(c.error)) << c.path << ": " << answer.text;
  }
  // The target "keep" would become keep.zip, which exists outside the grant. Its size is still the
  // 3 bytes of "old", so the refusal came before the file was opened for writing.
  EXPECT_EQ(fs::file_size(dir.root / "elsewhere/keep.zip"), 3u);
  EXPECT_TRUE(fs::is_empty(dir.root / "out"));
}

}  // namespace
}  // namespace qv
