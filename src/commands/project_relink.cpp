#include "commands/project_relink.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "commands/page_path.hpp"
#include "commands/project_files.hpp"
#include "effects/lut/cube_parser.hpp"
#include "json/writer.hpp"
#include "state/asset_store.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_error() { return std::strerror(errno); }

// Opens the file for a check, positioned at its start. The page may ask only about files the
// user granted: another one is not opened and reads as unavailable.
Result<std::unique_ptr<Fd>> check_media_file_readable(const CommandCall& call, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{"Cannot access media file: " + system_error()};
  if (!S_ISREG(st.st_mode)) return Err{std::string("Select a media file, not a folder or device")};
  if (st.st_size == 0) return Err{std::string("The media file is empty")};
  if (auto granted = check_page_file_path(call, path); !granted.ok()) return Err{granted.error()};
  auto file = std::make_unique<Fd>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return Err{"Cannot read media file: " + system_error()};
  char byte;
  ssize_t n;
  while ((n = ::read(file->fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Err{"Cannot read media file: " + system_error()};
  if (n == 0) return Err{std::string("Cannot read media file: the file ended early")};
  if (::lseek(file->fd, 0, SEEK_SET) != 0) return Err{"Cannot read media file: " + system_error()};
  return file;
}

bool is_checksum_text(const std::string& text) {
  if (text.size() != 32) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

// The MD5 digest of the whole file, streamed in 64 KiB reads.
Result<std::string> file_md5(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{"Cannot verify media file: " + system_error()};
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

std::optional<std::string> plain_file_name(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return to_valid_utf8(name);
}

Result<json::Value::Object> validate_image(const std::string& path, const std::string& name) {
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return Err{"Cannot read image file: " + bytes.error()};
  auto store = create_asset_store();
  auto meta = import_image_asset_bytes(*store, std::move(*bytes), name);
  if (!meta.ok()) return Err{meta.error()};
  if (!load_decoded_asset_image(*store, meta->assetId))
    return Err{std::string("The image file could not be decoded; it may be corrupt")};
  return json::Value::Object{{"width", json::Value(std::uint64_t(meta->width))},
                             {"height", json::Value(std::uint64_t(meta->height))}};
}

}  // namespace

CommandResult inspect_project_media_paths(const CommandCall& call) {
  auto paths = arg<std::vector<std::string>>(call, "paths");
  if (!paths.ok()) return Err{paths.error()};
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& path : *paths) {
    w.element();
    auto check = check_media_file_readable(call, path);
    w.begin_object();
    w.key("path");
    w.value(json::Value(path));
    w.key("available");
    w.value(json::Value(check.ok()));
    if (!check.ok()) {
      w.key("error");
      w.value(json::Value(check.error()));
    }
    w.end_object();
  }
  w.end_array();
  return Reply(JsonText{out});
}

CommandResult validate_project_relink(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  auto kind = arg<std::string>(call, "kind");
  if (!kind.ok()) return Err{kind.error()};
  if (*kind != "video" && *kind != "audio" && *kind != "image" && *kind != "lut")
    return Err{"invalid args `kind` for command `validate_project_relink`: unknown variant `" + *kind +
               "`, expected one of `video`, `audio`, `image`, `lut`"};
  auto checksum = arg<std::optional<std::string>>(call, "checksum");
  if (!checksum.ok()) return Err{checksum.error()};

  auto file = check_media_file_readable(call, *path);
  if (!file.ok()) return Err{file.error()};
  if (*checksum) {
    if (!is_checksum_text(**checksum))
      return Err{std::string("The saved media checksum is invalid; its identity cannot be verified")};
    auto digest = file_md5((*file)->fd);
    if (!digest.ok()) return Err{digest.error()};
    std::string saved = **checksum;
    for (auto& c : saved) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (saved != *digest)
      return Err{std::string("This file does not match the saved source checksum. Choose the original media file")};
  }
  auto name = plain_file_name(*path);
  if (!name) return Err{std::string("The media file has no filename")};

  json::Value::Object extra;
  if (*kind == "image") {
    auto image = validate_image(*path, *name);
    if (!image.ok()) return Err{image.error()};
    extra = std::move(*image);
  } else if (*kind == "lut") {
    auto lut = effects::load_cube_lut_file(*path);
    if (!lut.ok()) return Err{effects::format_cube_lut_error(lut.error())};
  } else {
    // Probing audio and video files belongs to the video sources, which this build lacks.
    return Err{"checking a replacement " + *kind + " file is not available in this build yet"};
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("path");
  w.value(json::Value(*path));
  w.key("filename");
  w.value(json::Value(*name));
  for (const char* key : {"width", "height"})
    if (auto it = extra.find(key); it != extra.end()) {
      w.key(key);
      w.value(it->second);
    }
  w.end_object();
  return Reply(JsonText{out});
}

}  // namespace qv::commands
