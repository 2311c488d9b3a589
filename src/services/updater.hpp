// Application updates: the check against the https feed, the download, and the installation,
// which runs only once a minisign signature over the exact downloaded bytes verifies against
// the configured public key. The package is a zip of the editor's folder; it is unpacked into a
// fresh folder beside the installed one and swapped in with one atomic exchange, so a failure
// at any step leaves the installed editor as it was. Nothing downloaded runs before that.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::services {

// The largest package downloaded, and the most its entries may unpack to.
inline constexpr std::size_t kUpdatePackageLimit = 512u * 1024 * 1024;
inline constexpr std::uint64_t kUpdateUnpackedLimit = 2ull * 1024 * 1024 * 1024;
// The package's own record of its version, checked against the feed's before installing.
inline constexpr std::string_view kUpdateVersionEntry = "quorvane-version";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateOffer {
  std::string version;
  std::string url;        // https
  std::string signature;  // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// "1.4.3" against "1.10.0", numerically; a pre-release ("1.5.0-beta") comes before its
// release. Nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The feed's newer release for this platform; nothing when it offers no newer version.
Result<std::optional<UpdateOffer>> check_for_update(const std::string& endpoint, std::string_view current_version);

// Verifies a minisign signature (the signature file's text, base64 encoded, as the feed gives
// it) over `bytes` with the public key (the public-key file's text, base64 encoded).
Status<> verify_update_signature(std::string_view public_key_b64, std::string_view signature_b64,
                                 std::string_view bytes);

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> chunk;
};
Result<std::string> download_update(const UpdateOffer& offer, const DownloadProgress& progress);

// Verifies, unpacks beside `install_dir` and swaps the new folder in; the old one is removed
// once the exchange has happened.
Status<> install_update(std::string_view package, const UpdateOffer& offer, std::string_view public_key_b64,
                        std::string_view current_version, const std::string& install_dir);

// The folder of the running editor: the one holding its executable, or the one above when that
// is a bin/ folder.
Result<std::string> installed_editor_dir();

}  // namespace qv::services
