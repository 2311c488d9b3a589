// The archive reader's rules on archives made to break them, and the format's path rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../image/fixtures.hpp"
#include "commands/project_archive.hpp"
#include "commands/project_load.hpp"
#include "document/project.hpp"
#include "json/text.hpp"
#include "project_fixtures.hpp"

namespace qv {
namespace {

using commands::ArchiveLimits;
using commands::load_project_archive;
using testing::bytes_of;
using testing::make_zip;
using testing::RawEntry;

// Default project manifest, used as the valid entry wherever a case tests something else. Its
// length varies with the writer's output, so limits that count it are computed from its size.
const Bytes kManifest = bytes_of(document::write_project_manifest({}));

// A manifest that reads as a project, with one member in place of its default.
Bytes manifest_with(const std::string& key, const std::string& member) {
  // Both parses are dereferenced without a check, so member must be valid JSON text, such as a
  // quoted string or an array. An existing key is overwritten and a new one is added; the rest
  // stays as the writer made it.
  auto v = json::parse(document::write_project_manifest({}));
  (*v->as_object())[key] = *json::parse(member);
  return bytes_of(json::write_compact(*v));
}

// Each call gets a fresh asset store, so ids loaded by one case cannot clash with those of the
// next. The defaulted limits are the reader's own, which the size cases with literal byte counts
// rely on.
Result<commands::LoadedArchive> read(const Bytes& archive, const ArchiveLimits& limits = {}) {
  auto store = create_asset_store();
  return load_project_archive(archive, *store, limits);
}

// Deflated zeros: a few hundred KB that inflate past the per-entry limit. Written by Python's
// zipfile in chunks, so the test never holds the inflated bytes.
Bytes zip_bomb(const std::string& name, std::uint64_t size) {
  testing::TempDir dir;
  const auto path = (dir.path() / "bomb.zip").string();
  // The script reads three arguments that are joined here with spaces, so name must not contain
  // one. For 536870913 bytes it writes 512 chunks of 1 MiB and then a single byte. The manifest is
  // a bare {}, yet the case expects the error about the media entry.
  testing::run_python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('manifest.json', '{}', compress_type=zipfile.ZIP_DEFLATED)
i = zipfile.ZipInfo(sys.argv[2]); i.compress_type = zipfile.ZIP_DEFLATED
n = int(sys.argv[3]); c = bytes(1 << 20)
with z.open(i, 'w', force_zip64=True) as f:
    while n > 0:
        f.write(c[:min(n, len(c))]); n -= min(n, len(c))
z.close()
)PY",
                      path + " " + name + " " + std::to_string(size));
  // If the file cannot be opened, the loop ends at once and the result is empty, so the case fails
  // on its text instead of crashing.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Bytes out;
  // c is an int so that a 0xff byte stays distinct from EOF; a char could end the copy early.
  for (int c; f && (c = std::fgetc(f)) != EOF;) out.push_back(std::uint8_t(c));
  if (f) std::fclose(f);
  return out;
}

// Runs every broken archive through the same three checks: the read fails, the text matches, and
// the temp folder lists the same as before. The last line then shows that the entry limit itself
// is allowed.
TEST(ProjectArchiveReader, RefusesBadArchivesWithTheirTextsAndLeavesNothingBehind) {
  const Bytes png = testing::png_bytes(1, 1, Bytes{1, 2, 3, 255});
  std::vector<RawEntry> many{{"manifest.json", kManifest}};
  // The manifest counts as an entry: 1 plus 10000 others gives 10001, one too many. Dropping the
  // last one below gives exactly 10000.
  for (int i = 1; i < 10001; ++i) many.push_back({"other/" + std::to_string(i), {}});
  std::vector<RawEntry> exactly_max(many.begin(), many.end() - 1);
  Bytes valid = make_zip({{"manifest.json", kManifest, true}, {"assets/a.png", png}});
  // A zip keeps its end record in its last bytes, so keeping only the first two thirds loses what
  // a reader needs to find the entries.
  Bytes truncated(valid.begin(), valid.begin() + std::ptrdiff_t(valid.size() * 2 / 3));

  // Each archive should break one rule only, or another error could come first. In the total case
  // every video is exactly at the media limit of 1000, so only the sum, 3000 plus the manifest,
  // can pass 2500. The duplicate cases use different extensions because the id is the name without
  // its extension: a.png and a.jpg are both a. The link case sets the POSIX symlink type in the
  // entry's mode, with the target as its content.
  const struct Case {
    const char* what;
    Bytes archive;
    std::string error;  // exact, or a prefix when it ends in ": "
    ArchiveLimits limits = {};
  } cases[] = {
      {"not a zip", kManifest, "Not a valid quorvane project (zip): "},
      {"truncated", truncated, "Not a valid quorvane project (zip): "},
      {"10001 entries", make_zip(many), "zip: project contains 10001 entries; max is 10000"},
      {"no manifest", make_zip({{"assets/", {}}}), "manifest.json missing from project file"},
      {"manifest over 16 MiB", make_zip({{"manifest.json", Bytes(16777217, ' '), true}}),
       "zip: entry manifest.json exceeds decompressed limit of 16777216 bytes"},
      {"non-UTF-8 manifest", make_zip({{"manifest.json", Bytes{'{', 0xff, '}'}}}),
       "zip: manifest is not valid UTF-8: "},
      {"media entry over 512 MiB", zip_bomb("assets/bomb.png", 536870913),
       "zip: entry assets/bomb.png exceeds decompressed limit of 536870912 bytes"},
      {"total over the limit",
       make_zip({{"manifest.json", kManifest},
                 {"media/generated/a.mp4", Bytes(1000, 1)},
                 {"media/generated/b.mp4", Bytes(1000, 2)},
                 {"media/generated/c.mp4", Bytes(1000, 3)}}),
       "zip: extracted data exceeds total limit of 2500 bytes", ArchiveLimits{.media = 1000, .total = 2500}},
      {"duplicate asset ids", make_zip({{"manifest.json", kManifest}, {"assets/a.png", png}, {"assets/a.jpg", png}}),
       "Project archive is corrupt: embedded asset a occurs more than once"},
      {"duplicate generated videos",
       make_zip({{"manifest.json", kManifest}, {"media/generated/v.mp4", {1}}, {"media/generated/v.mov", {2}}}),
       "Project archive is corrupt: embedded video v occurs more than once"},
      {"a name climbing out", make_zip({{"manifest.json", kManifest}, {"assets/../../evil.png", png}}),
       "Project archive is corrupt: entry assets/../../evil.png climbs out of its folder"},
      {"an absolute name", make_zip({{"manifest.json", kManifest}, {"/tmp/evil.png", png}}),
       "Project archive is corrupt: entry /tmp/evil.png has an absolute name"},
      {"a backslash", make_zip({{"manifest.json", kManifest}, {"media\\generated\\x.mp4", png}}),
       "Project archive is corrupt: entry media\\generated\\x.mp4 uses a backslash as separator"},
      {"a symbolic link",
       make_zip({{"manifest.json", kManifest}, {"media/generated/l.mp4", bytes_of("/etc/passwd"), false, 0120777}}),
       "Project archive is corrupt: entry media/generated/l.mp4 is a symbolic link"},
      {"a missing asset",
       make_zip({{"manifest.json", manifest_with("items", R"([{"kind":"effect","id":"e","type":"image","enabled":true,)"
                                                          R"("order":0,"parameters":{"assetId":"gone"}}])")}}),
       "Project archive is corrupt: required embedded asset gone is missing"},
      {"layers that do not read", make_zip({{"manifest.json", manifest_with("items", R"([{"kind":"effect"}])")}}),
       "Failed to parse project layers: "},
      {"a manifest that is not a project", make_zip({{"manifest.json", bytes_of(R"({"version":"1.0.0","items":[]})")}}),
       "Failed to parse project manifest: "},
      {"an embedded audio input without its entry name",
       make_zip(
           {{"manifest.json",
             manifest_with("audio", R"({"source":"file","inputs":[{"id":"i","kind":"file","referenceType":"embedded",)"
                                    R"("offsetSec":0,"gain":1,"muted":false,"path":"media/audio/"}]})")}}),
       "Embedded audio input has no valid archive reference"},
  };
  for (const auto& c : cases) {
    // Taken per case, after all archives were built, so files made by zip_bomb do not disturb the
    // comparison. A case that fails late, such as the total limit, must also remove what it had
    // already extracted.
    const auto before = testing::temp_folder_listing();
    auto r = read(c.archive, c.limits);
    // Stops the test here because the lines below read error(), which needs a failed result.
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(testing::temp_folder_listing(), before) << c.what;
  }
  // Target of the absolute-name case. It must not exist before the test runs, or this check fails
  // whatever the reader did.
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil.png"));
  EXPECT_TRUE(read(make_zip(exactly_max)).ok()) << "exactly 10000 entries";
}

// Counterpart to the refusals: a limit rejects only what is above it. The total is 2000 bytes of
// video plus the manifest, which shows that the manifest counts towards it.
TEST(ProjectArchiveReader, EntriesExactlyAtTheLimitsAreAccepted) {
  auto r = read(make_zip({{"manifest.json", kManifest},
                          {"media/generated/a.mp4", Bytes(1000, 1)},
                          {"media/generated/b.mp4", Bytes(1000, 2)}}),
                ArchiveLimits{.media = 1000, .total = 2000 + kManifest.size()});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->temp_files.size(), 2u);
  // After a successful load the extracted videos remain on disk, one for each entry, so the test
  // deletes them itself.
  for (const auto& f : r->temp_files) std::filesystem::remove(f);
}

// The first entry's 32-bit field at `local` in its local header and `central` in its
// central directory record, patched in both so the archive still opens.
Bytes with_field(Bytes zip, std::size_t local, std::size_t central, std::uint32_t value) {
  // Writes the value in zip's little-endian order, lowest byte first: 0x01020304 becomes 04 03 02
  // 01. The archive was passed by value, so the caller's copy stays good for the next case.
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = std::uint8_t(value >> (8 * i));
  };
  put(local);
  // Looks for the signature that opens a central directory record and stops at the first, which
  // belongs to the first entry. The central offset counts from that signature, while the local one
  // counts from the start of the archive, where the first local header sits.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) {
      put(i + central);
      break;
    }
  return zip;
}

std::uint32_t field_at(const Bytes& zip, std::size_t at) {
  // Little-endian read, the inverse of with_field. The top byte is widened to unsigned first,
  // since a value of 0x80 or more shifted by 24 would reach the sign bit of an int.
  return zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 | std::uint32_t(zip[at + 3]) << 24;
}

// Every fault of a deflated manifest keeps the text of the entry's streaming read.
TEST(ProjectArchiveReader, DamagedDeflatedManifestsFailAsTheStreamingReadSays) {
  // Local header: CRC at 14, sizes at 18 and 22; central record: CRC at 16, sizes at 20 and 24.
  const Bytes good = make_zip({{"manifest.json", kManifest, true}});
  const std::uint32_t crc = field_at(good, 14), packed = field_at(good, 18), size = field_at(good, 22);
  Bytes flipped = good;
  // The local header has 30 fixed bytes, then the name and an extra field whose lengths are stored
  // at 26 and 28. For manifest.json with no extra field, the data starts at 30 + 13 = 43.
  const std::size_t data = 30 + (good[26] | good[27] << 8) + (good[28] | good[29] << 8);  // after name and extra
  // Changes one byte in the middle of the packed data. The XOR mask is not zero, so the byte is
  // sure to differ.
  flipped[data + packed / 2] ^= 0x5a;
  // The size and CRC cases patch the same good archive, so each differs from a readable one in a
  // single field or limit. In the UTF-8 cases the index counts from zero: 40 leading spaces put
  // the stray byte at index 40, and 33 put the cut sequence at 33.
  const struct Case {
    const char* what;
    Bytes archive;
    std::string error;  // empty: it reads
    ArchiveLimits limits = {};
  } cases[] = {
      {"a wrong CRC", with_field(good, 14, 16, crc ^ 1), "zip: read manifest.json: CRC error"},
      {"a damaged deflate stream", flipped, "zip: read manifest.json: CRC error"},
      // The stated sizes are hints: the limits hold on what inflates, and the CRC decides.
      {"a stated size one short", with_field(good, 22, 24, size - 1), ""},
      {"a stated size one over", with_field(good, 22, 24, size + 1), ""},
      {"a stated compressed size one short", with_field(good, 18, 20, packed - 1), ""},
      {"over the manifest limit", good, "zip: entry manifest.json exceeds decompressed limit of " +
                                            std::to_string(size - 1) + " bytes",
       ArchiveLimits{.manifest = size - 1}},
      {"over the total", good, "zip: extracted data exceeds total limit of " + std::to_string(size - 1) + " bytes",
       ArchiveLimits{.total = size - 1}},
      {"a stray byte past the first 32", make_zip({{"manifest.json", bytes_of(std::string(40, ' ') + "\xff{}"), true}}),
       "zip: manifest is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 40"},
      {"a sequence cut by the end", make_zip({{"manifest.json", bytes_of(std::string(33, ' ') + "\xe2\x82"), true}}),
       "zip: manifest is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 33"},
      {"an overlong form", make_zip({{"manifest.json", bytes_of(std::string(9, ' ') + "\xc0\x80  "), true}}),
       "zip: manifest is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 9"},
  };
  for (const auto& c : cases) {
    auto r = read(c.archive, c.limits);
    // A successful read is turned into an empty text, so one comparison catches both an unexpected
    // failure, showing its message, and an unexpected success.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.what;
  }
  // Pairs with the two cases at size - 1: one byte less is refused, the exact size is accepted.
  EXPECT_TRUE(read(good, ArchiveLimits{.manifest = size, .total = size}).ok()) << "exactly at both limits";
}

// A long layer list is walked in runs: every id must be found once, wherever it sits (in a
// layer, a group's children, a mask), and empty ids and other keys are not ids.
TEST(ProjectArchiveReader, ReferencedAssetIdsAreFoundThroughoutALongLayerList) {
  using document::EffectDescriptor;
  auto effect = [](json::Value::Object parameters) {
    EffectDescriptor e;
    e.parameters = json::Value(std::move(parameters));
    return e;
  };
  std::vector<document::StackItem> items;
  std::set<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // Since 150 divides by both 3 and 5, i and i + 150 take the same branches, so the mask and
    // group ids also occur twice.
    const std::string id = "a" + std::to_string(i % 150);  // each id twice
    // The second key must not match although it ends like a real one, and the empty normal map id
    // must not be reported.
    EffectDescriptor e = effect({{"assetId", id}, {"notAssetId", "x" + id}, {"normalMapAssetId", ""}});
    // The mask is set before the effect is moved into the list or a group. At i = 15 both branches
    // apply, so na15 sits in a mask on a group's child.
    if (i % 3 == 0) {
      e.mask = document::MaskGroup{.id = "m", .children = {document::StackItem(effect({{"normalMapAssetId", "n" + id}}))}};
      expected.insert("n" + id);
    }
    expected.insert(id);
    if (i % 5 == 0) {
      document::GroupDescriptor g;
      // The second child hides its id in an object inside an array, so the search has to descend
      // through nested parameter values, not only read the top-level keys.
      g.children = {document::StackItem(std::move(e)),
                    document::StackItem(effect({{"list", json::Value::Array{json::Value::Object{{"assetId", "g" + id}}}}}))};
      expected.insert("g" + id);
      items.emplace_back(std::move(g));
    } else {
      items.emplace_back(std::move(e));
    }
  }
  const auto found = commands::collect_referenced_asset_ids(items);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  // The set comparison hides repeats, so the count is checked too: 150 plain ids, 50 from masks
  // and 30 from groups make 230.
  EXPECT_EQ(found.size(), expected.size());
}

TEST(ProjectArchivePaths, RelativeReferencesResolveAgainstTheProjectFolder) {
  // A backslash counts as a separator here, though archive entry names with one are refused.
  // Climbing above the root stops at it: four steps up from /a still give /x. With a bare project
  // name there is no known parent, so a leading .. is kept.
  const struct {
    const char* reference;
    const char* project;
    const char* result;
  } cases[] = {
      {"media\\clip.mp4", "/Users/a/p/film.qorvex", "/Users/a/p/media/clip.mp4"},
      {"../x.wav", "/Users/a/p/film.qorvex", "/Users/a/x.wav"},
      {"/abs/y.wav", "/Users/a/p/film.qorvex", "/abs/y.wav"},
      {"../../../../x", "/a/p.qorvex", "/x"},
      {"./m/./n/../o.png", "p.qorvex", "m/o.png"},
      {"../o.png", "p.qorvex", "../o.png"},
  };
  for (const auto& c : cases) {
    auto r = commands::resolve_project_relative_path(c.reference, c.project);
    ASSERT_TRUE(r.ok()) << c.reference;
    EXPECT_EQ(*r, c.result) << c.reference;
  }
  // Neither an empty path nor the root names a project file, so there is no folder to resolve
  // against.
  for (const char* project : {"", "/"})
    EXPECT_EQ(commands::resolve_project_relative_path("x", project).error(), "Invalid project path");
  EXPECT_EQ(commands::media_extension("clip.MOV"), "MOV");
  // Falls back to bin for a name without a dot, one that starts with its only dot, an extension
  // with a space, and one of 17 characters. Letter case is otherwise kept, as MOV shows.
  for (const char* name : {"noext", ".mov", "a.m v", "a.abcdefghijklmnopq"})
    EXPECT_EQ(commands::media_extension(name), "bin") << name;
  // Only the last extension is removed, so dots inside an id survive, and a name without a dot is
  // its own id.
  EXPECT_EQ(commands::entry_id("x.y.png"), "x.y");
  EXPECT_EQ(commands::entry_id("x"), "x");
}

}  // namespace
}  // namespace qv
