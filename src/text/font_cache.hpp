// The process's one font cache: the display fonts compiled into the program and every TrueType
// and OpenType file of the Linux font folders, read once on first use and then only looked up.
// Text, 3D text and SVG text all take their faces from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/font_face.hpp"

namespace qv::text {

struct CachedFont {
  std::string display_name;
  FontBytes data;  // shared with the cache: a lookup copies no font file
  std::uint32_t face_index = 0;
};

// What a font folder may hold without harming the scan: folders nest at most `max_depth`
// deep, and a file over `max_file_bytes` is not read.
struct FontScanLimits {
  int max_depth = 16;
  std::size_t max_file_bytes = std::size_t(64) << 20;
};

class FontCache {
 public:
  // The built-in fonts (when asked), then each folder and its subfolders in turn.
  static FontCache build(const std::vector<std::string>& folders, bool with_builtins = true,
                         const FontScanLimits& limits = {});

  // Registers one font source by its extension ("ttf", "otf", "ttc", "otc"); false when a
  // single-face source does not parse.
  bool register_font_data(const FontBytes& bytes, std::string_view extension);

  // The face of `family` (ASCII case ignored) nearest to `weight`, the italic flag first.
  std::optional<CachedFont> find(std::string_view family, bool italic, std::uint32_t weight) const;
  // Every family's display name, ASCII case ignored in the order.
  std::vector<std::string> families() const;
  std::size_t source_count() const { return sources_; }
  std::size_t face_count() const;

 private:
  struct Face {
    FontBytes data;
    std::uint32_t index;
    std::uint16_t weight;
    bool italic;
  };
  struct Family {
    std::string display_name;
    std::vector<Face> faces;
  };
  void register_font_face(const FontBytes& bytes, std::uint32_t index);
  void scan_folder(const std::string& folder, int depth, const FontScanLimits& limits, void* visited);

  std::unordered_map<std::string, Family> families_;
  std::size_t sources_ = 0;
};

// The folders the process scans: /usr/share/fonts, /usr/local/share/fonts, $XDG_DATA_HOME/fonts
// (else ~/.local/share/fonts) and ~/.fonts.
std::vector<std::string> system_font_folders();

// The process cache: built by the first call, under its lock.
void ensure_font_cache();
std::optional<CachedFont> find_cached_font(std::string_view family, bool italic, std::uint32_t weight);
std::vector<std::string> list_system_font_families();

}  // namespace qv::text
