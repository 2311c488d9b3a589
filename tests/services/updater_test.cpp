// Signed updates with a key pair made here: the feed check against the https fake, the
// signature over the exact downloaded bytes, and an installation that either swaps the whole
// new folder in or leaves the installed editor exactly as it was.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_services.hpp"
#include "json/text.hpp"
#include "services/updater.hpp"
#include "utils/base64.hpp"
#include "utils/process.hpp"
#include "utils/random.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string b64_of(std::string_view s) { return base64_encode(Bytes(s.begin(), s.end())); }

// A minisign key pair: the public key in the setting's form, and signatures in the feed's.
class SigningKey {
 public:
  // A fresh Ed25519 key and eight random id bytes form the pair. The public blob is the two
  // letters "Ed", the id and the 32 raw key bytes, 42 bytes in all. It is encoded in base64 once
  // as the second line of a minisign key file, and the whole file text is then encoded again, so a
  // reader has to decode twice.
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    std::uint8_t pk[32];
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), pk, &n);
    for (auto& b : id_) b = std::uint8_t(random_u64());
    const std::string blob = "Ed" + std::string(id_, id_ + 8) + std::string(reinterpret_cast<char*>(pk), 32);
    public_key_ = b64_of("untrusted comment: minisign public key\n" + b64_of(blob) + "\n");
  }
  const std::string& public_key() const { return public_key_; }

  // With prehash the signature covers the 64-byte BLAKE2b-512 digest and the blob is tagged "ED";
  // without it the signature covers the bytes themselves and the tag is "Ed". The tag has to agree
  // with what was signed, because it tells the verifier which of the two to rebuild.
  std::string sign(std::string_view bytes, bool prehash = true, std::string trusted = "timestamp:1\tfile:q.zip") const {
    std::string message(bytes);
    if (prehash) {
      // The digest is read from the caller's view and written into this separate copy, so resizing
      // the copy does not disturb the input.
      message.resize(64);
      unsigned size = 0;
      EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(message.data()), &size, EVP_blake2b512(),
                 nullptr);
    }
    const std::string sig = raw_sign(message);
    const std::string blob = std::string(prehash ? "ED" : "Ed") + std::string(id_, id_ + 8) + sig;
    // The second signature covers the 64 raw signature bytes followed by the trusted comment's
    // text, without its "trusted comment: " prefix. That ties the comment to this one package
    // signature.
    const std::string global = raw_sign(sig + trusted);
    return b64_of("untrusted comment: signature from a test key\n" + b64_of(blob) + "\ntrusted comment: " + trusted +
                  "\n" + b64_of(global) + "\n");
  }

 private:
  std::string raw_sign(std::string_view m) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    std::size_t n = 64;
    // Ed25519 hashes internally, so the digest argument stays null and the message goes through
    // the one-shot call instead of separate updates. The size passed in is the buffer's capacity,
    // and 64 is the fixed length of an Ed25519 signature.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(m.data()), m.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  char id_[8];
  std::string public_key_;
};

// For a link, content holds the target path instead of file data.
struct PackageEntry {
  std::string name, content;
  bool link = false;
};

// A zip written by Python's zipfile, which can also store links and names we never would.
std::string package_of(const std::vector<PackageEntry>& entries) {
  json::Value::Array list;
  for (const auto& e : entries) {
    json::Value::Object o;
    o["name"] = json::Value(e.name);
    o["content"] = json::Value(e.content);
    o["link"] = json::Value(e.link);
    list.emplace_back(std::move(o));
  }
  // The script marks entries as made on Unix and puts the file mode in the upper 16 bits of the
  // external attributes. The link flag is tested first, then a trailing slash makes a directory,
  // and the rest become regular files with mode 755. The archive comes back as hex, so binary
  // bytes pass through standard output as plain text.
  const char* script = R"(import io, json, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    for e in json.loads(sys.argv[1]):
        info = zipfile.ZipInfo(e["name"])
        info.create_system = 3
        mode = 0o120777 if e["link"] else 0o40755 if e["name"].endswith("/") else 0o100755
        info.external_attr = mode << 16
        z.writestr(info, e["content"])
sys.stdout.write(out.getvalue().hex()))";
  auto run = run_process({"/usr/bin/python3", "-c", script, json::write_compact(json::Value(std::move(list)))}, {});
  EXPECT_TRUE(run.ok() && run->success());
  std::string bytes;
  const std::string& hex = run->out;
  // Two hex digits make one byte, so "504b" becomes the "PK" that opens a zip.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string release(const std::string& version, const std::string& editor = "new editor") {
  return package_of({{"quorvane-version", version + "\n"}, {"bin/quorvane", editor}, {"share/", ""}});
}

// Keys are paths relative to dir, so snapshots of two different folders can be compared.
// Directories are skipped, which means an added or lost empty folder does not show up here.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[fs::relative(e.path(), dir).string()] = s.str();
  }
  return out;
}

TEST(UpdateSignature, OnlyTheConfiguredKeyOverTheExactBytesVerifies) {
  const SigningKey key, other;
  const std::string package = release("1.5.0");
  std::string tampered = package;
  // Flipping one bit keeps the length the same, so this case differs from the shortened package
  // below.
  tampered[tampered.size() / 2] ^= 1;
  const std::string good = key.sign(package);
  std::string comment_changed;
  {
    auto text = base64_decode(good);
    std::string file(text->begin(), text->end());
    // The replacement is also ten characters long and touches the trusted comment alone. The
    // package signature still matches, so the refusal has to come from the signature over the
    // comment.
    file.replace(file.find("file:q.zip"), 10, "file:x.zip");
    comment_changed = b64_of(file);
  }
  const struct {
    std::string signature;
    std::string bytes;
    bool verifies;
  } cases[] = {
      {good, package, true},
      {key.sign(package, false), package, true},
      {good, tampered, false},
      {good, package.substr(0, package.size() - 1), false},
      {other.sign(package), package, false},
      {comment_changed, package, false},
      {"not base64", package, false},
      {"", package, false},
  };
  for (const auto& c : cases) {
    auto verified = services::verify_update_signature(key.public_key(), c.signature, c.bytes);
    EXPECT_EQ(verified.ok(), c.verifies);
    // The error is read only when there is one. Forged, damaged, malformed and empty signatures
    // all share the same message.
    if (!c.verifies && !verified.ok()) {
      EXPECT_EQ(verified.error(), "The update's signature does not verify against the configured key.");
    }
  }
  // The signature and package are good here, so the distinct message shows that an unusable key is
  // reported separately from a failed signature.
  EXPECT_EQ(services::verify_update_signature("UPDATER-PUBLIC-KEY-NOT-SET", good, package).error(),
            "The configured update key is not a minisign public key.");
}

// Comparing as text would put 1.10.0 before 1.9.9, while by number 10 beats 9. A leading "v" is
// accepted; two-part versions, trailing letters and empty text have no order at all and give
// nullopt.
TEST(UpdateSignature, VersionsCompareByNumberAndAPreReleaseComesFirst) {
  const struct {
    const char *a, *b;
    std::optional<int> order;
  } cases[] = {{"1.4.3", "1.4.3", 0},
               {"1.10.0", "1.9.9", 1},
               {"1.4.3", "1.5.0", -1},
               {"1.5.0-beta", "1.5.0", -1},
               {"v2.0.0", "1.9.0", 1},
               {"1.5", "1.4.3", std::nullopt},
               {"1.5.0x", "1.4.3", std::nullopt},
               {"", "1.4.3", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(services::compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is the sole child of opt, which the later counts of one entry rely on.
    install = fs::path(std::getenv("HOME")) / "opt" / ("quorvane-" + std::to_string(++runs));
    fs::create_directories(install / "bin");
    std::ofstream(install / "quorvane-version") << "1.4.3\n";
    std::ofstream(install / "bin" / "quorvane") << "old editor";
    // The snapshot must follow the writes. The streams above are temporaries, closed at the end of
    // their statements, so the contents are already on disk.
    before = folder_contents(install);
  }
  // This removes the whole opt folder under HOME along with anything a test left beside the
  // installation, so HOME has to be a scratch directory.
  void TearDown() override { fs::remove_all(install.parent_path()); }

  std::string feed_path() const { return "/v1/update/quorvane/latest"; }
  // An empty url stands for the fake server's own package address; a test passes another to offer
  // a bad one.
  std::string feed(const std::string& version, const std::string& signature, const std::string& url = "") {
    return json::write_compact(json::Value(json::Value::Object{
        {"version", json::Value(version)},
        {"notes", json::Value("Faster")},
        {"platforms", json::Value(json::Value::Object{
                          {"linux-x86_64", json::Value(json::Value::Object{
                                               {"url", json::Value(url.empty() ? fake.base_url() + "/pkg.zip" : url)},
                                               {"signature", json::Value(signature)}})}})}}));
  }

  // Check, download and install as the shell's updater does; the error text of the first
  // step that fails.
  std::string update(const std::string& package, const std::string& signature, const std::string& version = "1.5.0") {
    fake.answer(feed_path(), 200, feed(version, signature));
    fake.answer_raw("/pkg.zip", 200, package, {{"Content-Type", json::Value("application/zip")}});
    auto offer = services::check_for_update(fake.base_url() + feed_path(), "1.4.3");
    if (!offer.ok()) return offer.error();
    // A successful check may still hold no offer, which is different from a failed check.
    if (!*offer) return "no update";
    auto bytes = services::download_update(**offer, {});
    if (!bytes.ok()) return bytes.error();
    // The version in the offer comes from the feed, not from the package, so the two can be made
    // to disagree.
    auto installed = services::install_update(*bytes, **offer, key.public_key(), "1.4.3", install.string());
    return installed.ok() ? "installed" : installed.error();
  }

  // Nothing but the installed folder: no staging folder or old copy left beside it.
  void expect_untouched() {
    EXPECT_EQ(folder_contents(install), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(install.parent_path()), fs::directory_iterator()), 1);
  }

  // Static because googletest builds a new fixture object for each test; a plain member would
  // restart the count.
  static inline int runs = 0;
  fs::path install;
  std::map<std::string, std::string> before;
  SigningKey key;
  testing::FakeServices fake;
};

TEST_F(Updates, ASignedNewerReleaseReplacesTheWholeFolder) {
  const std::string package = release("1.5.0");
  ASSERT_EQ(update(package, key.sign(package)), "installed");
  // The "share/" entry is missing from the expected map because folder_contents lists files, not
  // directories.
  EXPECT_EQ(folder_contents(install),
            (std::map<std::string, std::string>{{"quorvane-version", "1.5.0\n"}, {"bin/quorvane", "new editor"}}));
  EXPECT_EQ(fs::status(install / "bin" / "quorvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(install.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Updates, EveryRefusedPackageLeavesTheInstalledEditorUntouched) {
  const SigningKey stranger;
  const std::string good = release("1.5.0");
  std::string tampered = good;
  tampered[tampered.size() / 3] ^= 0x20;
  // This package and the next three are signed correctly with the configured key, so their refusal
  // must come from the contents and not from the signature.
  const std::string escaping = package_of({{"quorvane-version", "1.5.0"}, {"../escaped", "x"}});
  const std::string absolute = package_of({{"quorvane-version", "1.5.0"}, {"/tmp/absolute", "x"}});
  const std::string linked = package_of({{"quorvane-version", "1.5.0"}, {"bin/quorvane", "/bin/sh", true}});
  // A genuine 1.4.0 package is announced by the feed as 1.5.0. The signature holds, and the
  // version file inside gives the mismatch away.
  const std::string mislabelled = release("1.4.0");
  const struct {
    const char* what;
    std::string package, signature, version, error;
  } cases[] = {
      {"tampered", tampered, key.sign(good), "1.5.0",
       "The update's signature does not verify against the configured key."},
      {"another key", good, stranger.sign(good), "1.5.0",
       "The update's signature does not verify against the configured key."},
      {"a ../ entry", escaping, key.sign(escaping), "1.5.0",
       "The update package holds an entry that may not be unpacked: ../escaped"},
      {"an absolute entry", absolute, key.sign(absolute), "1.5.0",
       "The update package holds an entry that may not be unpacked: /tmp/absolute"},
      {"a link", linked, key.sign(linked), "1.5.0",
       "The update package holds an entry that may not be unpacked: bin/quorvane"},
      {"an older package named newer", mislabelled, key.sign(mislabelled), "1.5.0",
       "The update package is version 1.4.0, not 1.5.0."},
      {"the same version", good, key.sign(good), "1.4.3", "no update"},
      {"an older version", good, key.sign(good), "1.4.0", "no update"},
  };
  // The cases share one installation, so each refusal must leave it intact for the next to start
  // from the same state.
  for (const auto& c : cases) {
    EXPECT_EQ(update(c.package, c.signature, c.version), c.error) << c.what;
    expect_untouched();
    // Unpacked relative to the installed folder, "../escaped" would land in opt and change the
    // count above; relative to opt it would land one level higher, which is checked here.
    EXPECT_FALSE(fs::exists(install.parent_path().parent_path() / "escaped")) << c.what;
  }
}

TEST_F(Updates, AFeedOrDownloadThatCannotBeTrustedIsRefused) {
  const std::string good = release("1.5.0");
  // The feed itself is served from the fake's address and the signature is good; the plain http
  // package address is what gets refused.
  fake.answer(feed_path(), 200, feed("1.5.0", key.sign(good), "http://127.0.0.1:1/pkg.zip"));
  EXPECT_EQ(services::check_for_update(fake.base_url() + feed_path(), "1.4.3").error(),
            "Update check failed: the package's address is not https");
  EXPECT_FALSE(services::check_for_update("http://127.0.0.1:1" + feed_path(), "1.4.3").ok());
  fake.answer(feed_path(), 200, R"({"version":"1.5.0"})");
  EXPECT_EQ(services::check_for_update(fake.base_url() + feed_path(), "1.4.3").error(),
            "Update check failed: the feed's answer is not a release for this platform");

  // Building the offer by hand skips the feed check, so what follows exercises the download alone.
  services::UpdateOffer offer{"1.5.0", fake.base_url() + "/pkg.zip", key.sign(good), std::nullopt, std::nullopt};
  // Cut short: the server announces the whole length and closes after half.
  fake.answer_raw("/pkg.zip", 200, good.substr(0, good.size() / 2),
                  {{"Content-Length", json::Value(std::to_string(good.size()))}});
  std::optional<std::uint64_t> announced;
  std::size_t received = 0;
  // The first callback gets the announced length and the second the size of each piece, not a
  // running total, so the test adds them up. The full length is announced but half arrives, and
  // both numbers are checked below.
  auto cut = services::download_update(offer, {[&](auto n) { announced = n; }, [&](std::size_t n) { received += n; }});
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with("The update download failed: ")) << cut.error();
  EXPECT_EQ(announced, good.size());
  EXPECT_EQ(received, good.size() / 2);
  // A length past the cap is refused before a byte of the body is read.
  fake.answer_raw("/pkg.zip", 200, "x",
                  {{"Content-Length", json::Value(std::to_string(services::kUpdatePackageLimit + 1))}});
  // The body is a single byte, so the refusal can only come from the announced length, one past
  // the limit.
  EXPECT_EQ(services::download_update(offer, {}).error(), "The update is larger than 512 MiB.");
  expect_untouched();
}

}  // namespace
}  // namespace qv
