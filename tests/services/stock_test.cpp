// The stock libraries against the fake services: the photo and video search through the
// account service and downloads from the library's hosts; the 3D-model catalogue, its search,
// package downloads with their checks, cancellation and the one model preview.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/support.hpp"
#include "fake_services.hpp"
#include "fake_sign_in.hpp"
#include "json/text.hpp"
#include "services/account_signin.hpp"
#include "services/keychain.hpp"
#include "services/stock_media.hpp"
#include "services/stock_model_download.hpp"
#include "services/stock_models.hpp"
#include "services/transport_override.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Gives the lowercase hex form that the model manifests below carry. An MD5 digest has 16 bytes,
// so the result has 32 characters.
std::string md5_of(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  // The high four bits come first: a byte 0xa3 appends "a" and then "3".
  for (unsigned i = 0; i < n; ++i) out += "0123456789abcdef"[d[i] >> 4], out += "0123456789abcdef"[d[i] & 15];
  return out;
}

std::string args_of(json::Value::Object o) { return json::write_compact(json::Value(std::move(o))); }

fs::path media_folder() { return fs::path(*app_data_dir(kAppIdentifier)) / "stock-media"; }

// Counts direct entries. A folder that cannot be opened sets ec and counts as 0 instead of
// throwing.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// The library hosts reach the fake through the transport's connect-to list.
class Stock : public ::testing::Test {
 protected:
  // Runs after the members are built, so the port is already known. The fake's own certificate
  // file goes into the override so that TLS to it can be verified.
  void SetUp() override {
    const std::string port = std::to_string(fake.port());
    services::TransportOverride o{fake.ca_file(), {}};
    for (const char* host : {"api.polyhaven.com", "dl.polyhaven.org", "cdn.pixabay.com", "pixabay.com"})
      o.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + port);
    services::set_transport_override(o);
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
  }
  // Clears the setting while the fake still exists, so it does not outlive the server it points
  // to.
  void TearDown() override { ::unsetenv(std::string(services::kAccountServiceSetting).c_str()); }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    // The value is kept in a local because the loop walks an array inside it; a temporary could be
    // gone before the first step.
    const json::Value requests = fake.requests();
    for (const auto& r : *requests.as_array())
      if (!r.find("path")->as_string()->starts_with("/__fake") && !r.find("path")->as_string()->starts_with("/desktop"))
        out.push_back(*r.find("path")->as_string());
    return out;
  }

  // Declared before the harness, so it is built first and destroyed last, and the app never
  // outlives the server it talks to.
  testing::FakeServices fake;
  testing::Harness h;
};

// The order matters: bad arguments are tried while signed out, then a sign-in with the fake opens
// the way to the request body and the mapping of service answers.
TEST_F(Stock, MediaSearchChecksItsArgumentsSendsTheBodyAndMapsTheServiceAnswers) {
  const std::string q100(100, 'q');
  // Values just past the limits: page 21 is accepted further down, 0 and 22 are not. The last case
  // is 100 characters plus two blanks and is still refused, so the length is judged before the
  // query is trimmed.
  const struct {
    const char* why;
    json::Value::Object args;
  } refused[] = {
      {"page 0", {{"page", json::Value(0)}}},
      {"page 22", {{"page", json::Value(22)}}},
      {"category of 33 bytes", {{"category", json::Value(std::string(33, 'c'))}}},
      {"minWidth 20001", {{"filters", json::Value(json::Value::Object{{"minWidth", json::Value(20001)}})}}},
      {"orientation of 33 bytes",
       {{"filters", json::Value(json::Value::Object{{"orientation", json::Value(std::string(33, 'o'))}})}}},
      {"101 characters", {{"query", json::Value(q100 + "q")}}},
      {"100 characters and blanks", {{"query", json::Value(" " + q100 + " ")}}},
  };
  // Starts from a valid request and replaces whole top-level keys. A "filters" override therefore
  // takes the place of the empty object and is not merged into it.
  const auto search = [&](json::Value::Object over) {
    json::Value::Object a{{"kind", json::Value("photo")},
                          {"query", json::Value("  red fox ")},
                          {"page", json::Value(21)},
                          {"filters", json::Value(json::Value::Object{})}};
    for (auto& [k, v] : over) a[k] = v;
    return *h.call("search_stock_media", args_of(a));
  };
  // Removes a token left by earlier tests, since the checks below need a signed-out user.
  ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
  // With no token stored, getting this text and not the sign-in one shows that arguments are
  // checked first.
  for (const auto& c : refused) EXPECT_EQ(search(c.args).text, "Invalid stock media search.") << c.why;
  EXPECT_EQ(search({}).text, "Sign in to browse stock media.");
  EXPECT_EQ(search({{"kind", json::Value("audio")}}).kind, Answer::Kind::Error);
  EXPECT_TRUE(paths().empty()) << "nothing reached the service";

  ASSERT_EQ(testing::sign_in_with_fake(h).kind, Answer::Kind::Json);
  fake.answer("/v1/stock/search", 200, R"({"hits":[{"id":7}],"total":1})");
  const Answer found = search({{"filters", json::Value(json::Value::Object{{"minWidth", json::Value(640)},
                                                                           {"editorsChoice", json::Value(true)}})}});
  ASSERT_EQ(found.kind, Answer::Kind::Json) << found.text;
  EXPECT_EQ(found.text, R"({"hits":[{"id":7}],"total":1})");
  const auto requests = fake.requests();
  // back() is the newest recorded request, which is the search just made.
  auto body = json::parse(*requests.as_array()->back().find("body")->as_string());
  ASSERT_TRUE(body.ok());
  // The search gave no category, and the body still carries the key, as null.
  EXPECT_TRUE(body->find("category")->is_null());
  // Filters that were not given are left out, unlike category, and the keys are written in sorted
  // order although minWidth was passed first.
  EXPECT_EQ(json::write_compact(*body->find("filters")), R"({"editorsChoice":true,"minWidth":640})");
  EXPECT_EQ(*body->find("query")->as_string(), "red fox");
  EXPECT_EQ(*body->find("kind")->as_string(), "photo");
  EXPECT_TRUE(body->find("refreshToken")->as_string()->find("fake-secret") != std::string::npos);

  // The first four rows turn on the status, the last two on the body of a 200. The final body is
  // one byte over 2 MiB and all blanks, so it is not JSON either; its text shows that the size is
  // judged before parsing.
  const struct {
    int status;
    std::string body;
    const char* text;
  } answers[] = {
      {401, "{}", "Sign in again to browse stock media."},
      {429, "{}", "Stock media search limit reached. Please try again later."},
      {503, "{}", "Stock media is not available yet. Please try again later."},
      {500, "{}", "Could not reach the stock media library. Please try again."},
      {200, "not json", "Stock media returned an invalid response."},
      {200, std::string(2 * 1024 * 1024 + 1, ' '), "Stock media response was too large."},
  };
  for (const auto& a : answers) {
    fake.answer("/v1/stock/search", a.status, a.body);
    EXPECT_EQ(search({}).text, a.text) << a.status;
  }
}

TEST_F(Stock, MediaDownloadsKeepOnlyWholeFilesOfTheRightKindFromTheLibraryHosts) {
  // Each URL breaks one rule: host, scheme, port, credentials, path, path for that host, and
  // syntax. The allowed path depends on the host, since pixabay.com takes /get/ below but not
  // /photo/.
  for (const char* url : {"https://evil.test/photo/a.jpg", "http://cdn.pixabay.com/photo/a.jpg",
                          "https://cdn.pixabay.com:8443/photo/a.jpg", "https://u:p@cdn.pixabay.com/photo/a.jpg",
                          "https://cdn.pixabay.com/other/a.jpg", "https://pixabay.com/photo/a.jpg", "not a url"})
    EXPECT_FALSE(services::is_allowed_stock_media_url(url)) << url;
  // Host letters may be in either case, and an explicit 443 equals the default port.
  for (const char* url : {"https://cdn.pixabay.com/photo/a.jpg", "https://CDN.pixabay.com:443/video/a.mp4",
                          "https://pixabay.com/get/x.jpg"})
    EXPECT_TRUE(services::is_allowed_stock_media_url(url)) << url;

  std::error_code ec;
  // Starts from an empty folder, because the final check counts exactly the two files of the
  // successful downloads.
  fs::remove_all(media_folder(), ec);
  // The JPEG marker bytes make the content recognisable as a photo; with the filler the file is
  // 5004 bytes long.
  const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(5000, 'j');
  // URL and id stay the same for all calls; what varies is the kind and the answer set on the
  // fake.
  const auto download = [&](const char* kind) {
    return *h.call("download_stock_media", args_of({{"url", json::Value("https://cdn.pixabay.com/photo/p.jpg")},
                                                    {"kind", json::Value(kind)},
                                                    {"id", json::Value(42)}}));
  };
  const auto type = [](const char* t) { return json::Value::Object{{"Content-Type", json::Value(t)}}; };
  // One answer for each of the two downloads made next.
  for (int i = 0; i < 2; ++i) fake.answer_raw("/photo/p.jpg", 200, jpeg, type("image/jpeg"));
  const Answer first = download("photo"), second = download("photo");
  ASSERT_EQ(first.kind, Answer::Kind::Json) << first.text;
  const std::string path = *json::parse(first.text)->as_string();
  EXPECT_NE(path, *json::parse(second.text)->as_string()) << "every download is a new file";
  // The name holds the id from the request, and what follows it has to differ between downloads of
  // the same item.
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("pixabay-42-"));
  EXPECT_EQ(fs::path(path).extension(), ".jpg");
  EXPECT_EQ(fs::file_size(path), jpeg.size());
  struct stat st {};
  ASSERT_EQ(::stat(media_folder().c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Both the declared type and the bytes must fit the kind: HTML labelled image/jpeg fails, and so
  // does a JPEG labelled video/mp4 for a video. The type is compared with case. The last row
  // declares 41943041 bytes, one over 40 MiB, with a small body, so the declared length is enough
  // for a refusal.
  const struct {
    const char* kind;
    std::string body;
    json::Value::Object headers;
    const char* text;
  } refused[] = {
      {"photo", jpeg, type("video/mp4"), "Stock media returned an unsupported file."},
      {"photo", jpeg, type("IMAGE/JPEG"), "Stock media returned an unsupported file."},
      {"photo", jpeg, {{"Content-Type", json::Value()}}, "Stock media returned an unsupported file."},
      {"photo", "<html>" + std::string(100, 'x'), type("image/jpeg"), "Stock media returned an unsupported file."},
      {"video", jpeg, type("video/mp4"), "Stock media returned an unsupported file."},
      {"photo", "", type("image/jpeg"), "Stock media returned an empty file."},
      {"photo",
       jpeg,
       {{"Content-Type", json::Value("image/jpeg")}, {"Content-Length", json::Value("41943041")}},
       "Stock media file is too large to import."},
  };
  for (const auto& c : refused) {
    fake.answer_raw("/photo/p.jpg", 200, c.body, c.headers);
    EXPECT_EQ(download(c.kind).text, c.text) << c.body.substr(0, 6);
  }
  fake.answer("/photo/p.jpg", 404, "{}");
  EXPECT_EQ(download("photo").text, "Stock media download failed.");
  EXPECT_EQ(files_in(media_folder()), 2u) << "a refused download leaves no file, not even a part";
}

// The catalogue as the library answers it: models of type 2 under valid ids only.
const char* kCatalog = R"({
  "chair_01": {"type": 2, "name": "Chair", "authors": {"B": "All", "A": "All"}, "tags": ["wood"], "polycount": 900},
  "lamp": {"type": 2, "name": "Lamp", "category": ["light"]},
  "hdri_sky": {"type": 0, "name": "Sky"},
  "float_two": {"type": 2.0, "name": "No"},
  "bad-id": {"type": 2, "name": "No"},
  "plain": 5
})";

// The steps build on one cached catalogue: it is filled first, read and searched, replaced by
// refetches, and finally must survive failed fetches.
TEST_F(Stock, TheModelCatalogueIsFilteredSummarisedCachedAndSearched) {
  fake.answer("/assets", 200, kCatalog);
  // Passing true asks for a fresh fetch even when a catalogue is cached; the failure cases at the
  // end depend on that.
  auto catalog = services::fetch_stock_model_catalog(true);
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  // Two of the six entries remain. Type 0, a type written as 2.0, an id with a hyphen and a value
  // that is no object are dropped. Author names are sorted and joined, so B and A give "A, B".
  // Missing fields become null, except creator, which becomes an empty string.
  EXPECT_EQ(json::write_compact(*catalog),
            R"([{"category":null,"creator":"A, B","description":null,"id":"chair_01","polycount":900,"tags":["wood"],)"
            R"("thumbnailUrl":"https://cdn.polyhaven.com/asset_img/thumbs/chair_01.png?width=256&height=256",)"
            R"("title":"Chair"},{"category":["light"],"creator":"","description":null,"id":"lamp","polycount":null,)"
            R"("tags":null,"thumbnailUrl":"https://cdn.polyhaven.com/asset_img/thumbs/lamp.png?width=256&height=256",)"
            R"("title":"Lamp"}])");
  const json::Value requests = fake.requests();
  const json::Value& headers = *requests.as_array()->back().find("headers");
  // The request went to the local fake, yet it names the real host.
  EXPECT_EQ(*headers.find("host")->as_string(), "api.polyhaven.com");
  EXPECT_TRUE(headers.find("user-agent")->as_string()->starts_with("quorvane/"));

  EXPECT_EQ(h.call("list_stock_models")->text, json::write_compact(*catalog)) << "from the cache";
  // A query of blanks counts as no query and gives the whole catalogue without a request.
  EXPECT_EQ(h.call("search_stock_models", R"({"query":"   "})")->text, json::write_compact(*catalog));
  EXPECT_EQ(h.call("search_stock_models", args_of({{"query", json::Value(std::string(101, 'x'))}}))->text,
            "Search must be 100 characters or fewer.");
  EXPECT_EQ(paths().size(), 1u) << "one catalogue request, no search yet";

  // The search answers with slugs, and the details come from the cached catalogue. The result
  // follows the order of the slugs, so lamp comes before chair_01 although the catalogue lists
  // them the other way round.
  fake.answer("/search", 200, R"({"results":[{"slug":"lamp"},{"slug":"chair_01"},{"slug":"lamp"}]})");
  const Answer found = *h.call("search_stock_models", R"({"query":" Wooden CHAIR & co "})");
  ASSERT_EQ(found.kind, Answer::Kind::Json) << found.text;
  auto list = json::parse(found.text);
  ASSERT_EQ(list->as_array()->size(), 2u) << "a repeated slug is listed once";
  EXPECT_EQ(*(*list->as_array())[0].find("id")->as_string(), "lamp");
  // The query is trimmed and lowercased, blanks become plus signs and the ampersand is escaped so
  // that it does not start a new parameter.
  EXPECT_EQ(paths().back(), "/search?q=wooden+chair+%26+co&t=models");

  // A slug the cached catalogue lacks refetches it once.
  fake.answer("/search", 200, R"({"results":[{"slug":"stool"}]})");
  fake.answer("/assets", 200, R"({"stool":{"type":2,"name":"Stool"}})");
  EXPECT_EQ(h.call("search_stock_models", R"({"query":"stool"})")->text.find("\"id\":\"stool\"") != std::string::npos,
            true);
  // The refetched catalogue lacks "gone" as well, so the search ends in an error and not in a
  // shorter list.
  fake.answer("/search", 200, R"({"results":[{"slug":"gone"}]})");
  fake.answer("/assets", 200, R"({"stool":{"type":2}})");
  EXPECT_EQ(h.call("search_stock_models", R"({"query":"gone"})")->text, "Model catalog changed. Please search again.");

  // "[1]" is valid JSON but not an object, while "{" is not JSON at all, and the two get different
  // texts. The last body is one byte over 8 MiB.
  const struct {
    int status;
    std::string body;
    const char* text;
  } failures[] = {
      {503, "{}", "Poly Haven is unavailable. Try again later."},
      {200, "[1]", "Invalid model catalog."},
      {200, "{", "Invalid Poly Haven response."},
      {200, std::string(8 * 1024 * 1024 + 1, ' '), "Poly Haven response is too large."},
  };
  for (const auto& f : failures) {
    fake.answer("/assets", f.status, f.body);
    auto r = services::fetch_stock_model_catalog(true);
    EXPECT_EQ(r.ok() ? "ok" : r.error(), f.text) << f.status;
  }
  // The stool came with the last successful refetch, so finding it shows that none of the four
  // failures emptied or replaced the cache.
  EXPECT_EQ(h.call("list_stock_models")->text.find("stool") != std::string::npos, true)
      << "a failed fetch keeps the cached catalogue";
}

json::Value file_entry(const std::string& url, std::uint64_t size, const std::string& md5) {
  return json::Value(
      json::Value::Object{{"url", json::Value(url)}, {"size", json::Value(size)}, {"md5", json::Value(md5)}});
}

// Needs neither the fixture nor a server, because the function under test works on a manifest
// already in memory.
TEST(StockModelFiles, ThePackageOfAResolutionIsCheckedBeforeAnythingIsFetched) {
  const std::string dl = "https://dl.polyhaven.org/file/ph-assets/Models/";
  const std::string md5(32, 'A');
  // Nests the main file as gltf, 1k, gltf and hangs the other files under its "include" key, keyed
  // by their path in the package. With no main entry given, a valid one of 10 bytes is used.
  const auto manifest = [&](json::Value::Object include, json::Value main_entry = {}) {
    json::Value main = main_entry.is_null() ? file_entry(dl + "m.gltf", 10, md5) : main_entry;
    if (!include.empty()) (*main.as_object())["include"] = json::Value(std::move(include));
    return json::Value(json::Value::Object{
        {"gltf",
         json::Value(json::Value::Object{{"1k", json::Value(json::Value::Object{{"gltf", std::move(main)}})}})}});
  };
  // Folds both outcomes into one string: "ok:" with the number of files, the main one included, or
  // the error text.
  const auto files = [&](const json::Value& m, const char* res = "1k") {
    auto r = services::stock_model_files_for_resolution(m, res);
    return r.ok() ? std::string("ok:") + std::to_string(r->size()) : r.error();
  };
  // A blank inside a name is allowed, as are checksums in capitals. One included file plus the
  // main file gives 2.
  EXPECT_EQ(files(manifest({{"textures/wood diff.jpg", file_entry(dl + "t.jpg", 5, md5)}})), "ok:2");
  // Resolutions are matched with case, so "1K" is unknown, while "2k" is known but absent from
  // this manifest.
  EXPECT_EQ(files(manifest({}), "1K"), "Unsupported texture resolution.");
  EXPECT_EQ(files(manifest({}), "2k"), "Missing model URL.");
  // First come paths with an upward step, an empty segment, a segment ending in a dot or blank, a
  // colon or a percent sign, then URLs with a wrong host, port, scheme, user or folder. 536870913
  // is one byte over 512 MiB. The last row collides because the main file takes the name
  // model.gltf, whatever its URL says.
  const struct {
    std::string path;
    json::Value entry;
    const char* text;
  } cases[] = {
      {"a/../b", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"a//b", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"a/", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"a./b", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"a /b", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"c:b", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"a%2e", file_entry(dl + "t", 5, md5), "Unsafe model file path or URL."},
      {"t", file_entry("https://api.polyhaven.com/file/ph-assets/Models/t", 5, md5), "Unsafe model file path or URL."},
      {"t", file_entry("https://dl.polyhaven.org:8443/file/ph-assets/Models/t", 5, md5),
       "Unsafe model file path or URL."},
      {"t", file_entry("http://dl.polyhaven.org/file/ph-assets/Models/t", 5, md5), "Unsafe model file path or URL."},
      {"t", file_entry("https://u@dl.polyhaven.org/file/ph-assets/Models/t", 5, md5), "Unsafe model file path or URL."},
      {"t", file_entry("https://dl.polyhaven.org/other/t", 5, md5), "Unsafe model file path or URL."},
      {"t", file_entry(dl + "t", 0, md5), "Model file exceeds the download limit."},
      {"t", file_entry(dl + "t", 536870913, md5), "Model file exceeds the download limit."},
      {"t", file_entry(dl + "t", 300u << 20, md5), "Model package exceeds 512 MiB."},
      {"t", file_entry(dl + "t", 5, "xyz"), "Missing model checksum."},
      {"t", json::Value(json::Value::Object{{"size", json::Value(5)}}), "Missing model URL."},
      {"t", file_entry("::", 5, md5), "Invalid model URL."},
      {"model.gltf", file_entry(dl + "t", 5, md5), "Duplicate model path."},
  };
  for (const auto& c : cases) {
    // The package limit needs two files of 300 MiB: each passes the limit for one file, but
    // together they make 600 MiB. In the other rows the main file stays at 10 bytes so that the
    // included entry causes the error.
    json::Value main =
        file_entry(dl + "m.gltf", c.text == std::string("Model package exceeds 512 MiB.") ? 300u << 20 : 10, md5);
    EXPECT_EQ(files(manifest({{c.path, c.entry}}, main)), c.text) << c.path << " " << json::write_compact(c.entry);
  }
  json::Value::Object many;
  // The files are one byte each with distinct paths, f0 to f256, so the number of files is the
  // only limit they can hit.
  for (int i = 0; i < 257; ++i) many["f" + std::to_string(i)] = file_entry(dl + "t", 1, md5);
  EXPECT_EQ(files(manifest(std::move(many))), "Too many model files.");
}

// A triangle whose positions lie in a file of their own beside the glTF.
const std::string kBin(36, '\0');
// Three VEC3 positions of 4-byte floats take 3 * 3 * 4 = 36 bytes, the length of kBin. The
// buffer's uri must match the include path in manifest_for, or the imported model would not find
// its data.
const std::string kGltf =
    R"({"asset":{"version":"2.0"},"buffers":[{"uri":"mesh/tri.bin","byteLength":36}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,)"
    R"("type":"VEC3","min":[0,0,0],"max":[0,0,0]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
    R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
// Has the form of a UUID, which the import demands of a request id.
const std::string kRequest = "6f2c7a0e-4b1d-4c3e-9a55-0123456789ab";

// Writes a manifest with a 1k and a 2k package. Both list the real size and checksum of kGltf,
// while those of the binary file come from the caller.
std::string manifest_for(std::string_view bin_md5, std::uint64_t bin_size) {
  const std::string dl = "https://dl.polyhaven.org/file/ph-assets/Models/";
  // Leaves the object open after md5 so that an "include" can be appended. The "}}}" after the
  // binary's entry closes that entry, the include and the main entry.
  auto entry = [&](const std::string& url, std::uint64_t size, std::string_view md5) {
    return R"({"url":")" + url + R"(","size":)" + std::to_string(size) + R"(,"md5":")" + std::string(md5) + "\"";
  };
  const std::string main1k = entry(dl + "tri_1k.gltf", kGltf.size(), md5_of(kGltf)) + R"(,"include":{"mesh/tri.bin":)" +
                             entry(dl + "tri.bin", bin_size, bin_md5) + "}}}";
  // The 2k binary claims 1000 bytes more, so the two variants report different totals.
  const std::string main2k = entry(dl + "tri_2k.gltf", kGltf.size(), md5_of(kGltf)) + R"(,"include":{"mesh/tri.bin":)" +
                             entry(dl + "tri.bin", bin_size + 1000, bin_md5) + "}}}";
  return R"({"gltf":{"1k":{"gltf":)" + main1k + R"(},"2k":{"gltf":)" + main2k + "}}}";
}

// A lock that fails counts as 0 assets.
std::size_t asset_count(testing::Harness& h) {
  auto entries = h.app.state().get<AssetStore>().entries->lock();
  return entries.ok() ? (*entries)->size() : 0;
}

// Folders of other runs are counted as well, so callers compare with a number taken beforehand and
// do not expect 0.
std::size_t download_folders() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(temp_root()))
    n += e.path().filename().string().starts_with("quorvane-stock-model-");
  return n;
}

TEST_F(Stock, AModelPackageIsVerifiedImportedAndCancellable) {
  EXPECT_EQ(h.call("stock_model_variants", R"({"id":"bad-id"})")->text, "Invalid model id.");
  EXPECT_EQ(h.call("import_stock_model", args_of({{"id", json::Value("bad-id")},
                                                  {"resolution", json::Value("1k")},
                                                  {"requestId", json::Value(kRequest)}}))
                ->text,
            "Invalid model request.");
  EXPECT_EQ(h.call("import_stock_model", args_of({{"id", json::Value("tri")},
                                                  {"resolution", json::Value("1k")},
                                                  {"requestId", json::Value("not-a-uuid")}}))
                ->text,
            "Invalid model request.");
  // Bad ids and request ids must be refused before the library is asked for anything.
  EXPECT_TRUE(paths().empty());

  fake.answer("/files/tri", 200, manifest_for(md5_of(kBin), kBin.size()));
  // A variant's size is the sum of its files: the glTF plus 36 bytes for 1k, and plus 1036 for 2k.
  EXPECT_EQ(h.call("stock_model_variants", R"({"id":"tri"})")->text,
            R"([{"resolution":"1k","bytes":)" + std::to_string(kGltf.size() + 36) + R"(},{"resolution":"2k","bytes":)" +
                std::to_string(kGltf.size() + 1036) + "}]");

  // The manifest describes kBin whatever is served, so passing other bytes makes the download
  // disagree with its manifest.
  const auto serve = [&](const std::string& bin) {
    fake.answer("/files/tri", 200, manifest_for(md5_of(kBin), kBin.size()));
    fake.answer("/file/ph-assets/Models/tri_1k.gltf", 200, kGltf);
    fake.answer_raw("/file/ph-assets/Models/tri.bin", 200, bin,
                    {{"Content-Type", json::Value("application/octet-stream")}});
  };
  // The number 7 in the progress argument comes back in the event name "channel:7" checked below.
  const std::string import_args =
      args_of({{"id", json::Value("tri")},
               {"resolution", json::Value("1k")},
               {"requestId", json::Value(kRequest)},
               {"progress", json::Value(json::Value::Object{{"__qvChannel", json::Value(7)}})}});
  const std::size_t folders_before = download_folders();
  const std::size_t assets_before = asset_count(h);
  // 37 bytes exceed the listed 36 and fail on size. 35 bytes are reported as a checksum failure,
  // not a size one, and so are 36 bytes of different content.
  for (const auto& [bin, text] : {std::pair{kBin + "x", "Model size does not match its manifest."},
                                  std::pair{kBin.substr(1), "Model checksum verification failed."},
                                  std::pair{std::string(36, '\1'), "Model checksum verification failed."}}) {
    serve(bin);
    EXPECT_EQ(h.call("import_stock_model", import_args)->text, text);
  }
  EXPECT_EQ(asset_count(h), assets_before);

  serve(kBin);
  // Drops the events of the failed imports, so those read afterwards belong to this one.
  h.app.take_events();
  const Answer imported = *h.call("import_stock_model", import_args);
  ASSERT_EQ(imported.kind, Answer::Kind::Json) << imported.text;
  EXPECT_TRUE(imported.text.find("\"mime\":\"model/gltf+json\"") != std::string::npos) << imported.text;
  const auto events = h.app.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "channel:7");
  const std::string total = std::to_string(kGltf.size() + 36);
  // The last event must report the full total, both files together, as downloaded.
  EXPECT_EQ(events.back().payload, R"({"downloaded":)" + total + R"(,"total":)" + total + "}");
  // Covers the three failed imports as well as the successful one.
  EXPECT_EQ(download_folders(), folders_before) << "every download folder is gone";

  // A cancel while the file is on its way; a second import meanwhile finds the slot taken.
  fake.answer("/files/tri", 200, manifest_for(md5_of(kBin), kBin.size()));
  // This answer must still be under way when the second import and the cancels below are sent.
  fake.answer("/file/ph-assets/Models/tri_1k.gltf", 200, kGltf, 5.0);
  // Written by the running thread and read after join, so it needs no lock.
  std::optional<Answer> cancelled;
  std::thread running([&] { cancelled = h.call("import_stock_model", import_args); });
  while (download_folders() == folders_before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits for the download folder to appear, a sign that the first import has begun
  // and holds the slot.
  EXPECT_EQ(h.call("import_stock_model", import_args)->text, "A model download is already running.");
  // Both cancels answer null, so the answer does not tell whether a download was stopped; the text
  // of the joined import does.
  EXPECT_EQ(h.call("cancel_stock_model", R"({"requestId":"other"})")->text, "null");
  EXPECT_EQ(h.call("cancel_stock_model", args_of({{"requestId", json::Value(kRequest)}}))->text, "null");
  running.join();
  EXPECT_EQ(cancelled->text, "Download cancelled.");
  EXPECT_EQ(download_folders(), folders_before);
  // Getting the library's error, and not "already running", shows that the import got past the
  // slot check.
  fake.answer("/files/tri", 503, "{}");
  EXPECT_EQ(h.call("import_stock_model", import_args)->text, "Poly Haven is unavailable. Try again later.")
      << "the slot is free again";
}

TEST_F(Stock, OnePreviewAtATimeRendersItsViewAndAnswersClosedOnceReplaced) {
  // Differs from kRequest in its first character, which is enough to make it another preview.
  const std::string other = "0f2c7a0e-4b1d-4c3e-9a55-0123456789ab";
  // A built-in shape needs no answers from the fake, so it serves as the quick way to open or
  // replace a preview.
  const auto load_builtin = [&](const std::string& request) {
    return *h.call(
        "load_bundled_model_preview",
        args_of({{"kind", json::Value("shape")}, {"id", json::Value("cube")}, {"requestId", json::Value(request)}}));
  };
  // Width and height of 64, yaw 360, pitch -85 and distance 1 sit next to values refused below, so
  // the picture rendered from them shows that they are still inside the range.
  const auto render = [&](const std::string& request, json::Value::Object over) {
    json::Value::Object view{{"width", json::Value(64)},
                             {"height", json::Value(64)},
                             {"yaw", json::Value(360)},
                             {"pitch", json::Value(-85)},
                             {"distance", json::Value(1)}};
    for (auto& [k, v] : over) view[k] = v;
    return *h.call("render_stock_model_preview",
                   args_of({{"requestId", json::Value(request)}, {"view", json::Value(std::move(view))}}));
  };
  EXPECT_EQ(load_builtin("nope").text, "Invalid built-in model preview request.");
  EXPECT_EQ(
      h.call("load_stock_model_preview", args_of({{"id", json::Value("a-b")}, {"requestId", json::Value(kRequest)}}))
          ->text,
      "Invalid model id.");
  ASSERT_EQ(load_builtin(kRequest).kind, Answer::Kind::Json);
  // One value is replaced at a time, so the refusal can be put down to that key.
  for (auto [key, value] : {std::pair{"width", json::Value(63)}, std::pair{"height", json::Value(1025)},
                            std::pair{"pitch", json::Value(86)}, std::pair{"yaw", json::Value(-361)},
                            std::pair{"distance", json::Value(0.5)}, std::pair{"distance", json::Value(9)}})
    EXPECT_EQ(render(kRequest, {{key, value}}).text, "Invalid model preview view.") << key;
  const Answer picture = render(kRequest, {});
  ASSERT_EQ(picture.kind, Answer::Kind::Bytes) << picture.text;
  // Four bytes per pixel with no header: 64 * 64 * 4 = 16384.
  EXPECT_EQ(picture.bytes.size(), 64u * 64 * 4);

  // A library preview whose download is stopped by a built-in preview that replaces it.
  fake.answer("/files/tri", 200, manifest_for(md5_of(kBin), kBin.size()), 1.0);
  std::optional<Answer> loading;
  std::thread running([&] {
    loading =
        h.call("load_stock_model_preview", args_of({{"id", json::Value("tri")}, {"requestId", json::Value(other)}}));
  });
  // Until the other thread has registered its request, rendering it gives a different text. The
  // wait ensures that the next checks meet a preview that is still loading.
  while (render(other, {}).text != "Model preview is loading.")
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The new request takes the place as soon as it starts to load, not when its model is ready.
  EXPECT_EQ(render(kRequest, {}).text, "Model preview closed.") << "the library preview replaced the first";
  // Opening this one also stops the library download, which is why the joined load ends as
  // cancelled.
  ASSERT_EQ(load_builtin(kRequest).kind, Answer::Kind::Json);
  running.join();
  EXPECT_EQ(loading->text, "Download cancelled.");
  // A close for a preview that has already been replaced still answers null.
  EXPECT_EQ(h.call("close_stock_model_preview", args_of({{"requestId", json::Value(other)}}))->text, "null");
  EXPECT_EQ(render(kRequest, {}).kind, Answer::Kind::Bytes) << "a close of another id keeps the preview";
  EXPECT_EQ(h.call("close_stock_model_preview", args_of({{"requestId", json::Value(kRequest)}}))->text, "null");
  // Closing with the current id ends the preview, and rendering it then gives the same text as for
  // a replaced one.
  EXPECT_EQ(render(kRequest, {}).text, "Model preview closed.");
}

}  // namespace
}  // namespace qv
