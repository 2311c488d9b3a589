/*
 * Finds, downloads, verifies and installs a newer release of the editor. check_for_update turns
 * the feed's answer into an UpdateOffer, download_update fetches the package that offer names, and
 * install_update checks signature and version before unpacking into a sibling folder and swapping
 * it with the installed one. The offer ties the steps together: its version must match the one
 * recorded inside the package, and its signature must cover the downloaded bytes. Failures come
 * back as text for the user.
 */
#include "services/updater.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "json/text.hpp"
#include "services/http_request.hpp"
#include "utils/atomic_file.hpp"
#include "utils/base64.hpp"
#include "utils/owned_fd.hpp"
#include "utils/zip_archive.hpp"

namespace qv::services {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFeedLimit = 64 * 1024;
// Shared by the failures on the signature's side, so the message does not tell which check failed;
// an unusable configured key has its own text.
const std::string kBadSignature = "The update's signature does not verify against the configured key.";

Err<std::string> fail(std::string text) { return Err{std::move(text)}; }

std::optional<std::string> decoded_text(std::string_view b64) {
  auto bytes = base64_decode(std::string(b64));
  if (!bytes.ok()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line break adds no empty line, while blank lines in between are kept and count as
// positions.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<Bytes> decoded_bytes(std::string_view b64) {
  auto bytes = base64_decode(std::string(b64));
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// Expects exactly 32 key bytes and 64 signature bytes behind the pointers; the caller checks the
// sizes beforehand.
bool ed25519_verifies(const std::uint8_t* public_key, const std::uint8_t* signature, const std::uint8_t* message,
                      std::size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, 32), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest type and the single call over the
  // whole message below.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

struct VersionParts {
  std::uint64_t numbers[3] = {};
  bool pre_release = false;
  // A view into the parsed text, valid only as long as that text.
  std::string_view pre;
};

std::optional<VersionParts> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  VersionParts parts;
  const auto dash = v.find('-');
  if (dash != std::string_view::npos) {
    parts.pre_release = true;
    parts.pre = v.substr(dash + 1);
    v = v.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const char* end = v.data() + v.size();
    auto [ptr, ec] = std::from_chars(v.data(), end, parts.numbers[i]);
    if (ec != std::errc() || ptr == v.data()) return std::nullopt;
    v.remove_prefix(std::size_t(ptr - v.data()));
    if (i < 2) {
      if (!v.starts_with('.')) return std::nullopt;
      v.remove_prefix(1);
    }
  }
  if (!v.empty()) return std::nullopt;
  return parts;
}

// An entry name that stays inside the folder it is unpacked into.
bool safe_entry_name(std::string_view name) {
  // Backslashes and NUL bytes are refused outright, since a NUL would cut the name short once it
  // is passed to open as a C string.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // An empty part before a slash means a doubled slash, so "a//b" is refused just as "a/../b"
    // is.
    if (part == ".." || part == "." || (part.empty() && slash != std::string_view::npos)) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// Writes the entries below an existing folder and stops at the first problem, leaving what is
// already written for the caller to remove. Succeeds only if the package holds the version entry
// and its text equals the offer's version.
Status<> unpack(const ZipReader& zip, const fs::path& into, const UpdateOffer& offer) {
  // Lives outside the loop so that the reads share one running total against the unpacked limit.
  std::uint64_t total = 0;
  bool versioned = false;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    auto name = zip.name(i);
    if (!name.ok()) return fail("The update package cannot be read: " + name.error());
    const auto mode = zip.unix_mode(i);
    const bool folder = name->ends_with('/');
    const std::uint32_t type = mode ? (*mode & S_IFMT) : 0;
    // Archives may carry no Unix mode or no type bits, and such entries pass as plain. Otherwise
    // the type must agree with the name: a directory if it ends in a slash, else a regular file,
    // which keeps out devices and pipes.
    const bool plain = type == 0 || (folder ? type == S_IFDIR : type == S_IFREG);
    // The trailing slash is cut off before the check, so an entry named just "/" becomes empty and
    // is refused.
    if (!safe_entry_name(folder ? std::string_view(*name).substr(0, name->size() - 1) : std::string_view(*name)) ||
        !plain || zip.is_symlink(i))
      return fail("The update package holds an entry that may not be unpacked: " + *name);
    const fs::path target = into / *name;
    std::error_code ec;
    fs::create_directories(folder ? target : target.parent_path(), ec);
    if (ec) return fail("The update cannot be unpacked: " + ec.message());
    if (folder) continue;
    auto bytes = zip.read(i, kUpdateUnpackedLimit, total, kUpdateUnpackedLimit);
    if (!bytes.ok()) return fail("The update package cannot be read: " + *name);
    if (*name == kUpdateVersionEntry) {
      std::string_view v(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      // Ties the signed contents to the version the feed announced, so a validly signed package of
      // another release is refused.
      if (v != offer.version)
        return fail("The update package is version " + std::string(v) + ", not " + offer.version + ".");
      versioned = true;
    }
    // Only the executable bits matter: 0700 becomes 0755, 0600 becomes 0644, and special bits such
    // as setuid are dropped.
    const mode_t perms = mode && (*mode & 0111) ? 0755 : 0644;
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first, and
    // O_NOFOLLOW refuses a symbolic link at the target.
    OwnedFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (fd.get() < 0 || !write_all(fd.get(), {reinterpret_cast<const char*>(bytes->data()), bytes->size()}) ||
        ::fsync(fd.get()) != 0)
      return fail("The update cannot be unpacked: " + std::string(std::strerror(errno)));
  }
  if (!versioned) return fail("The update package does not say its version.");
  return ok_unit;
}

}  // namespace

// Returns -1, 0 or 1, or nothing if either text is no version. Numbers decide first, so 1.10.0 is
// above 1.9.0; with equal numbers a pre-release ranks below the release, so 1.2.0-rc is older than
// 1.2.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->numbers[i] != y->numbers[i]) return x->numbers[i] < y->numbers[i] ? -1 : 1;
  if (x->pre_release != y->pre_release) return x->pre_release ? -1 : 1;
  return x->pre == y->pre ? 0 : (x->pre < y->pre ? -1 : 1);
}

// An empty optional means there is nothing to install, either because the feed answered 204 or
// because its version is not above the current one. Errors are kept for failed requests and
// unusable answers.
Result<std::optional<UpdateOffer>> check_for_update(const std::string& endpoint, std::string_view current_version) {
  HttpRequest request;
  request.method = "GET";
  request.url = endpoint;
  request.body_limit = kFeedLimit;
  auto answer = send_request(request);
  if (!answer.ok()) return fail("Update check failed: " + answer.error().detail);
  if (answer->status == 204) return std::optional<UpdateOffer>();
  if (answer->status != 200) return fail("Update check failed: the feed answered " + std::to_string(answer->status));
  auto feed = json::parse(answer->body);
  // A feed that does not parse leaves these pointers null, so bad JSON and missing fields end in
  // the same error below.
  const json::Value* platform = feed.ok() ? feed->find("platforms") : nullptr;
  platform = platform ? platform->find(kUpdatePlatform) : nullptr;
  const json::Value* version = feed.ok() ? feed->find("version") : nullptr;
  const json::Value* url = platform ? platform->find("url") : nullptr;
  const json::Value* signature = platform ? platform->find("signature") : nullptr;
  if (!version || !version->is_string() || !url || !url->is_string() || !signature || !signature->is_string())
    return fail("Update check failed: the feed's answer is not a release for this platform");
  auto order = compare_versions(*version->as_string(), current_version);
  if (!order) return fail("Update check failed: the feed names no valid version");
  if (*order <= 0) return std::optional<UpdateOffer>();
  if (!is_https_url(*url->as_string())) return fail("Update check failed: the package's address is not https");
  UpdateOffer offer{*version->as_string(), *url->as_string(), *signature->as_string(), std::nullopt, std::nullopt};
  if (const json::Value* notes = feed->find("notes"); notes && notes->is_string()) offer.notes = *notes->as_string();
  if (const json::Value* date = feed->find("pub_date"); date && date->is_string()) offer.date = *date->as_string();
  return std::optional<UpdateOffer>(std::move(offer));
}

// Both arguments are base64 of whole minisign text files, whose lines are base64 again. The second
// line of the key file holds the key; the signature file holds the signature on line two, the
// trusted comment on line three and the global signature on line four.
Status<> verify_update_signature(std::string_view public_key_b64, std::string_view signature_b64,
                                 std::string_view bytes) {
  const auto key_file = decoded_text(public_key_b64);
  const auto key_lines = key_file ? lines_of(*key_file) : std::vector<std::string_view>{};
  const auto key = key_lines.size() >= 2 ? decoded_bytes(key_lines[1]) : std::nullopt;
  // The 42 bytes are a two-byte algorithm tag, an eight-byte key id and the 32-byte public key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail("The configured update key is not a minisign public key.");
  const auto sig_file = decoded_text(signature_b64);
  const auto lines = sig_file ? lines_of(*sig_file) : std::vector<std::string_view>{};
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) return fail(kBadSignature);
  const auto sig = decoded_bytes(lines[1]);
  const auto global = decoded_bytes(lines[3]);
  // The 74 bytes are the tag, the key id and a 64-byte signature. Comparing bytes 2 to 9 with the
  // key's makes sure the signature was made for this key.
  if (!sig || sig->size() != 74 || !global || global->size() != 64 || (*sig)[0] != 'E' ||
      ((*sig)[1] != 'd' && (*sig)[1] != 'D') || !std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
    return fail(kBadSignature);
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself.
  std::vector<std::uint8_t> message;
  if ((*sig)[1] == 'D') {
    message.resize(64);
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), message.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
      return fail(kBadSignature);
  } else {
    message.assign(bytes.begin(), bytes.end());
  }
  const std::uint8_t* public_key = key->data() + 10;
  if (!ed25519_verifies(public_key, sig->data() + 10, message.data(), message.size())) return fail(kBadSignature);
  // The trusted comment is signed together with the signature.
  std::vector<std::uint8_t> signed_comment(sig->begin() + 10, sig->end());
  // 17 is the length of "trusted comment: ", whose presence was checked above; only the text after
  // it is signed.
  const std::string_view comment = lines[2].substr(17);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verifies(public_key, global->data(), signed_comment.data(), signed_comment.size()))
    return fail(kBadSignature);
  return ok_unit;
}

Result<std::string> download_update(const UpdateOffer& offer, const DownloadProgress& progress) {
  HttpRequest request;
  request.method = "GET";
  request.url = offer.url;
  request.body_limit = kUpdatePackageLimit;
  request.timeout_seconds = 1800;
  // Used as a hook for the moment the response head arrives: progress starts only for status 200,
  // so an error answer does not announce a download. The limit stays the same for any head.
  request.body_limit_for = [&](const HttpHead& head) -> std::optional<std::size_t> {
    if (head.status == 200 && progress.started) progress.started(head.content_length);
    return kUpdatePackageLimit;
  };
  if (progress.chunk) request.on_body_chunk = progress.chunk;
  auto answer = send_request(request);
  if (!answer.ok()) {
    if (answer.error().kind == HttpFailure::TooLarge) return fail("The update is larger than 512 MiB.");
    return fail("The update download failed: " + answer.error().detail);
  }
  if (answer->status != 200)
    return fail("The update download failed: the server answered " + std::to_string(answer->status));
  return std::move(answer->body);
}

// The installed folder stays untouched until the final exchange. Each failure after the staging
// folder is created removes that folder before returning.
Status<> install_update(std::string_view package, const UpdateOffer& offer, std::string_view public_key_b64,
                        std::string_view current_version, const std::string& install_dir) {
  // The signature first: nothing of an unverified package is looked into.
  if (auto verified = verify_update_signature(public_key_b64, offer.signature, package); !verified.ok())
    return verified;
  // Compared again here because the offer may have been made for another version; equal versions
  // are refused too.
  const auto order = compare_versions(offer.version, current_version);
  if (!order || *order <= 0) return fail("The update is not newer than the installed version.");
  auto zip = ZipReader::open({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  if (!zip.ok()) return fail("The update package cannot be read: " + zip.error());
  const fs::path installed(install_dir);
  // Placed beside the installed folder because a rename cannot cross file systems. For /opt/editor
  // the template is /opt/.editor.update-XXXXXX, and mkdtemp fills in the X characters in this very
  // string.
  std::string staging = (installed.parent_path() / ("." + installed.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(staging.data())) return fail("The update cannot be unpacked: " + std::string(std::strerror(errno)));
  ::chmod(staging.c_str(), 0755);
  std::error_code ec;
  if (auto unpacked = unpack(*zip, staging, offer); !unpacked.ok()) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  // One exchange: the new folder takes the installed one's name, or nothing changes at all.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved first, because removing the staging folder may overwrite errno.
    const std::string reason = std::strerror(errno);
    fs::remove_all(staging, ec);
    return fail("The update cannot be installed: " + reason);
  }
  // The exchange has left the old installation under the staging name. An error here is ignored,
  // since the new version is already in place.
  fs::remove_all(staging, ec);  // now the previous version
  return ok_unit;
}

// Resolves the running executable through /proc and steps over a "bin" folder: /opt/editor/bin/app
// and /opt/editor/app both give /opt/editor.
Result<std::string> installed_editor_dir() {
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return fail("The editor's folder is unknown: " + ec.message());
  return (folder.filename() == "bin" ? folder.parent_path() : folder).string();
}

}  // namespace qv::services
