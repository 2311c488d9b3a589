/*
 * Checks when a stored consent record counts and how a new one is written. consent_in judges a
 * text, consent_given finds the file through XDG_DATA_HOME or HOME and judges its content, and
 * write_legal_consent creates or replaces that file. The tests close the circle by reading back
 * what was written, both through consent_given and through the JSON record. Consent needs a
 * well-formed record with a version that is not blank, and anything else counts as none.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/crash_reporting_consent.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/scoped_env.hpp"
#include "shell/temp_folder.hpp"

namespace qv {
namespace {

struct ConsentCase {
  const char* name;
  std::string text;
  bool given;
};

TEST(Consent, ReadsTheRecordStrictly) {
  // Strictness here means that a doubtful record is no consent: a repeated key, trailing text or a
  // wrong type in accepted_at refuses it even though the version itself is fine. Unknown keys are
  // ignored. The array form needs exactly two values, version and time, where the time may be
  // null.
  const ConsentCase cases[] = {
      {"empty file", "", false},
      {"only white space", " \n\t ", false},
      {"empty object", "{}", false},
      {"empty version", R"({"accepted_version":""})", false},
      {"blank version", R"({"accepted_version":"  \t"})", false},
      {"version as a number", R"({"accepted_version":2})", false},
      {"version null", R"({"accepted_version":null})", false},
      {"accepted_at of another type", R"({"accepted_version":"1","accepted_at":5})", false},
      {"key given twice", R"({"accepted_version":"1","accepted_version":"2"})", false},
      {"text after the record", R"({"accepted_version":"1"} x)", false},
      {"two records", R"({"accepted_version":"1"}{"accepted_version":"1"})", false},
      {"not an object", R"("1.0")", false},
      {"broken JSON", R"({"accepted_version":"1")", false},
      {"not UTF-8", "{\"accepted_version\":\"v\xff\"}", false},
      {"array without the time", R"(["1.0"])", false},
      {"array with a surplus value", R"(["1.0",null,3])", false},
      {"version with at null and an unknown key", R"({"accepted_at":null,"other":[1,{}],"accepted_version":"2024-05"})",
       true},
      {"version and time", R"({"accepted_version":"2024-05","accepted_at":"2024-05-01T10:00:00Z"})", true},
      {"padded version, blanks around the record", " \n{\"accepted_version\":\" v2 \"}\n ", true},
      {"array form", R"(["2024-05",null])", true},
      {"array form with a time", R"(["2024-05","2024-05-01"])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(consent_in(c.text), c.given) << c.name;
}

TEST(Consent, ReadsTheFileInTheApplicationDataFolder) {
  testing::TempFolder tmp;
  // HOME is set as well, ready for the second half of the test, where XDG_DATA_HOME is removed.
  testing::ScopedEnv env{{"XDG_DATA_HOME", tmp.path()}, {"HOME", tmp / "home"}};
  EXPECT_FALSE(consent_given()) << "no file";
  auto path = tmp.write("software.trovanel.quorvane/legal_consent.json", R"({"accepted_version":"1"})");
  EXPECT_TRUE(consent_given());
  tmp.write("software.trovanel.quorvane/legal_consent.json", R"({"accepted_version":" "})");
  EXPECT_FALSE(consent_given());

  // Without XDG_DATA_HOME the folder is ~/.local/share/…
  testing::ScopedEnv home{{"XDG_DATA_HOME", std::nullopt}};
  // The new location holds no record yet. This shows that the data folder is looked up on each
  // call and not remembered from the first.
  EXPECT_FALSE(consent_given());
  tmp.write("home/.local/share/software.trovanel.quorvane/legal_consent.json", R"(["1",null])");
  EXPECT_TRUE(consent_given());
}

TEST(Consent, AFolderInPlaceOfTheFileIsNoConsent) {
  testing::TempFolder tmp;
  testing::ScopedEnv env{{"XDG_DATA_HOME", tmp.path()}};
  std::filesystem::create_directories(tmp / "software.trovanel.quorvane/legal_consent.json");
  EXPECT_FALSE(consent_given());
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsentRecord, WritesTheExactPrettyFormThatStartUpReadsBack) {
  testing::TempFolder tmp;
  testing::ScopedEnv env{{"XDG_DATA_HOME", tmp / "deep/data"}};
  using namespace std::chrono;
  const auto noon = sys_days{2026y / October / 20} + 12h;
  const std::string folder = tmp / "deep/data/software.trovanel.quorvane";
  // The blanks around the version are trimmed before writing, so "  2026.1  " is stored as
  // "2026.1".
  ASSERT_TRUE(write_legal_consent(folder, "  2026.1  ", noon).ok());  // the missing folders are made
  EXPECT_EQ(read_text(folder + "/legal_consent.json"),
            "{\n  \"accepted_version\": \"2026.1\",\n  \"accepted_at\": \"2026-10-20T12:00:00+00:00\"\n}");
  EXPECT_TRUE(consent_given());

  // A second call replaces the record; quotes and backslashes read back unchanged.
  ASSERT_TRUE(write_legal_consent(folder, "\u00a0v\"2\\\t", noon + 1s).ok());
  // The no-break space in front and the tab behind were trimmed, which leaves the four characters
  // v, quote, 2 and backslash. The last two checks confirm the escaping and the later time.
  auto back = json::from_text<LegalConsentRecord>(read_text(folder + "/legal_consent.json"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->accepted_version, "v\"2\\");
  EXPECT_EQ(back->accepted_at, "2026-10-20T12:00:01+00:00");
}

TEST(ConsentRecord, AReplacementIsANewFileRenamedIntoPlace) {
  testing::TempFolder tmp;
  const std::string folder = tmp / "c";
  const auto noon = std::chrono::sys_days{std::chrono::year{2026} / 10 / 20} + std::chrono::hours{12};
  ASSERT_TRUE(write_legal_consent(folder, "1", noon).ok());
  // A reader holding the old file sees it whole: the record is never rewritten in place.
  std::filesystem::create_hard_link(folder + "/legal_consent.json", tmp / "held");
  ASSERT_TRUE(write_legal_consent(folder, "2", noon).ok());
  // The hard link keeps the first file reachable after the rename. Had the record been rewritten
  // in place, both names would lead to the same file and this one would show "2" too.
  EXPECT_NE(read_text(tmp / "held").find("\"1\""), std::string::npos);
  EXPECT_NE(read_text(folder + "/legal_consent.json").find("\"2\""), std::string::npos);
  // One entry means that no temporary file is left beside the record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(ConsentRecord, RefusesAnEmptyVersionAndWritesNothing) {
  testing::TempFolder tmp;
  // U+3000, the ideographic space, counts as white space too, so the test goes beyond ASCII
  // blanks.
  for (const char* version : {"", "\t", " \u3000 "}) {
    auto r = write_legal_consent(tmp / "c", version, std::chrono::system_clock::now());
    ASSERT_FALSE(r.ok()) << version;
    EXPECT_EQ(r.error(), "legal consent version must not be empty");
  }
  // The version is checked before the folder is made, so a refusal leaves no trace at all.
  EXPECT_FALSE(std::filesystem::exists(tmp / "c"));
}

TEST(ConsentRecord, WritesTheFractionOnlyAsFarAsItIsExact) {
  using namespace std::chrono;
  const auto minute = sys_days{2026y / October / 20} + 12h + 1min;
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 1500 ms gives 01.500, 1 us
  // gives 00.000001 and 7 ns gives nine digits. The cast on the last row is needed where the
  // system clock is coarser than a nanosecond.
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {minute, "2026-10-20T12:01:00+00:00"},
      {minute + 1500ms, "2026-10-20T12:01:01.500+00:00"},
      {minute + 1us, "2026-10-20T12:01:00.000001+00:00"},
      {time_point_cast<system_clock::duration>(minute + 7ns), "2026-10-20T12:01:00.000000007+00:00"},
  };
  for (const auto& [at, text] : cases) EXPECT_EQ(rfc3339_utc(at), text);
}

}  // namespace
}  // namespace qv
