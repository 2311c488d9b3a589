/*
 * Indexes font faces by lower-cased family name and picks one for a requested family, slant and
 * weight. build() registers the built-in fonts, then walks the folders; each font's bytes go
 * through register_font_data() to register_font_face(), which files the face under its family. The
 * process-wide cache is filled once by ensure_font_cache() under a mutex. find_cached_font()
 * answers nothing until then, while list_system_font_families() triggers the build itself.
 */
#include "text/font_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "logging/logging.hpp"
#include "text/font_builtin.hpp"

namespace qv::text {

namespace {

// Changes A to Z only, whatever the locale; other bytes pass through. Registration and lookup both
// make their keys here, so they must keep using the same rule.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The caller must make sure that four bytes exist from `at` on. The bytes 00 00 01 02 give 258.
std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The lower-cased extension of a file name; empty for none (".ttf" alone has none).
std::string font_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(name.substr(dot + 1));
}

bool accepted_extension(std::string_view ext) { return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc"; }

// Reads a regular file of at most `cap` bytes. Opened without blocking and checked again on the
// open descriptor, so a FIFO or device named like a font is never waited on.
std::optional<FontBytes> read_font_file(const std::string& path, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FontBytes> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && std::size_t(st.st_size) <= cap) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(st.st_size));
    std::size_t got = 0;
    // A read may return less than asked, so this loops and retries after a signal. If the file
    // shrank since fstat, the count falls short and no partial font is returned.
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (got == bytes->size()) {
      // Taken before the move below, which leaves `bytes` null; the view stays valid because the
      // vector itself does not move.
      std::span<const std::uint8_t> view(*bytes);
      out = FontBytes{std::move(bytes), view};
    }
  }
  ::close(fd);
  return out;
}

// Device and inode together identify a folder, whichever path or link led to it.
struct VisitedFolders {
  std::set<std::pair<dev_t, ino_t>> seen;
};

struct ProcessFontCache {
  std::mutex mutex;
  bool built = false;
  FontCache cache;
};

ProcessFontCache& process_font_cache() {
  static ProcessFontCache c;
  return c;
}

// Family names the page may carry from other systems, served by the metric-compatible face.
std::string_view family_alias(std::string_view key) {
  if (key == "arial" || key == "helvetica") return "liberation sans";
  return {};
}

}  // namespace

void FontCache::register_font_face(const FontBytes& bytes, std::uint32_t index) {
  auto face = FontFace::open(bytes, index);
  if (!face.ok()) return;
  auto style = face->style();
  if (!style) return;
  const std::string key = ascii_lower(style->family);
  auto [it, inserted] = families_.try_emplace(key);
  // The first spelling registered becomes the display name: "Noto Sans" followed by "NOTO SANS"
  // gives one family shown as "Noto Sans".
  if (inserted) it->second.display_name = style->family;
  it->second.faces.push_back({bytes, index, style->weight, style->italic});
}

bool FontCache::register_font_data(const FontBytes& bytes, std::string_view extension) {
  if (extension == "ttc" || extension == "otc") {
    const auto b = bytes.bytes;
    // Twelve bytes cover the tag and the face count, which is read from offset 8.
    if (b.size() < 12 || !std::equal(b.begin(), b.begin() + 4, "ttcf")) return true;
    // The cap keeps a damaged count from driving a long loop, which also ends at the first face
    // that does not open.
    const std::uint32_t count = std::min<std::uint32_t>(read_be32(b, 8), 128);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!FontFace::open(bytes, i).ok()) break;
      register_font_face(bytes, i);
    }
    return true;
  }
  if (!FontFace::open(bytes, 0).ok()) return false;
  register_font_face(bytes, 0);
  return true;
}

void FontCache::scan_folder(const std::string& folder, int depth, const FontScanLimits& limits, void* visited_) {
  auto& visited = *static_cast<VisitedFolders*>(visited_);
  // The starting folder has depth 0, so a max_depth of 2 reaches its grandchildren.
  if (depth > limits.max_depth) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Names are gathered and the directory closed before descending, so nested folders do not each
  // hold a descriptor open.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // Byte order of the names, so the result does not depend on the file system.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    // stat follows links, so linked fonts and folders are included, and a dangling link is
    // skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder reached again through a link is not walked twice (a loop would never end).
      if (visited.seen.insert({st.st_dev, st.st_ino}).second) scan_folder(path, depth + 1, limits, visited_);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string ext = font_extension(name);
    if (!accepted_extension(ext) || std::size_t(st.st_size) > limits.max_file_bytes) continue;
    auto bytes = read_font_file(path, limits.max_file_bytes);
    if (bytes && register_font_data(*bytes, ext)) ++sources_;
  }
}

FontCache FontCache::build(const std::vector<std::string>& folders, bool with_builtins, const FontScanLimits& limits) {
  FontCache cache;
  // Built-in bytes have no owner to keep alive, hence the null pointer. Coming first, they win
  // ties in find() against installed faces of the same family.
  if (with_builtins)
    for (const BuiltinFont& f : builtin_fonts())
      if (cache.register_font_data(FontBytes{nullptr, f.bytes}, "ttf")) ++cache.sources_;
  VisitedFolders visited;
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Folders that are the same directory under two names are scanned once.
    if (!visited.seen.insert({st.st_dev, st.st_ino}).second) continue;
    cache.scan_folder(folder, 0, limits, &visited);
  }
  return cache;
}

std::optional<CachedFont> FontCache::find(std::string_view family, bool italic, std::uint32_t weight) const {
  std::string key = ascii_lower(family);
  auto it = families_.find(key);
  // The alias is tried only when the family itself is missing, so an installed Arial is preferred
  // to Liberation Sans.
  if (it == families_.end())
    if (auto alias = family_alias(key); !alias.empty()) it = families_.find(std::string(alias));
  if (it == families_.end() || it->second.faces.empty()) return std::nullopt;
  const auto& faces = it->second.faces;
  const int target = int(std::clamp<std::uint32_t>(weight, 100, 900));
  // Slant counts before weight, but if no face has the requested slant, all of them compete on
  // weight alone.
  const bool any_match = std::any_of(faces.begin(), faces.end(), [&](const Face& f) { return f.italic == italic; });
  const Face* best = nullptr;
  for (const Face& f : faces) {
    if (any_match && f.italic != italic) continue;
    // The strict comparison keeps the earlier face on a tie: for 500, faces of 400 and 600 are
    // both 100 away, and the one registered first wins. `best` is set by the end, since the list
    // is not empty and the slant filter applies only when some face passes it.
    if (!best || std::abs(int(f.weight) - target) < std::abs(int(best->weight) - target)) best = &f;
  }
  return CachedFont{it->second.display_name, best->data, best->index};
}

std::size_t FontCache::face_count() const {
  std::size_t n = 0;
  for (const auto& [key, family] : families_) n += family.faces.size();
  return n;
}

std::vector<std::string> FontCache::families() const {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(families_.size());
  for (const auto& [key, family] : families_) keyed.emplace_back(key, family.display_name);
  // Sorting by the lower-cased key puts "anton" before "Bungee", which byte order of the display
  // names would not.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, name] : keyed) out.push_back(std::move(name));
  return out;
}

std::vector<std::string> system_font_folders() {
  std::vector<std::string> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  // A non-empty XDG_DATA_HOME replaces ~/.local/share; ~/.fonts is added either way when a home is
  // known.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    folders.push_back(std::string(xdg) + "/fonts");
  else if (!home.empty())
    folders.push_back(home + "/.local/share/fonts");
  if (!home.empty()) folders.push_back(home + "/.fonts");
  return folders;
}

void ensure_font_cache() {
  auto& c = process_font_cache();
  // Held through the whole build, so a second caller waits and then finds the cache ready instead
  // of scanning again.
  const std::lock_guard lock(c.mutex);
  if (c.built) return;
  const auto start = std::chrono::steady_clock::now();
  c.cache = FontCache::build(system_font_folders());
  c.built = true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::info("quorvane::commands::fonts", "system font cache built",
            {{"family_count", std::uint64_t(c.cache.families().size())},
             {"face_count", std::uint64_t(c.cache.source_count())},
             {"elapsed_ms", std::uint64_t(std::max<std::int64_t>(ms, 0))}});
}

std::optional<CachedFont> find_cached_font(std::string_view family, bool italic, std::uint32_t weight) {
  auto& c = process_font_cache();
  const std::lock_guard lock(c.mutex);
  if (!c.built) return std::nullopt;
  return c.cache.find(family, italic, weight);
}

std::vector<std::string> list_system_font_families() {
  // Must come before the lock below, because it takes the same mutex itself.
  ensure_font_cache();
  auto& c = process_font_cache();
  const std::lock_guard lock(c.mutex);
  return c.cache.families();
}

}  // namespace qv::text
