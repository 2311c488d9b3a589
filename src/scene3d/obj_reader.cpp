/*
 * Reads OBJ text line by line in a single pass and builds one indexed triangle mesh. Vertex lines
 * fill separate lists of positions, colours, texture coordinates and normals; face lines resolve
 * their indices against what has been read so far and weld equal index triples into shared output
 * vertices. Faces are cut into triangles, and a material slot is noted beside each one to form the
 * material groups at the end. Unknown or incomplete lines are passed over, so the errors are
 * invalid UTF-8 and a result without triangles.
 */
#include "scene3d/obj_reader.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "utils/utf8.hpp"

namespace qv::scene3d {
namespace {

// std::from_chars takes no leading plus, so one is stripped first. The token must be used up
// entirely: "1.5" parses, "1.5x" gives nothing.
std::optional<float> parse_float(std::string_view token) {
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  float f = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), f);
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return f;
}

// Tokens separated by Unicode white space.
std::vector<std::string_view> tokens_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size())
      if (std::size_t n = unicode_space_at(s, i))
        i += n;
      else
        break;
    // Moves by whole code points, so the space test never starts inside a multi-byte character.
    // This relies on the UTF-8 check made before any line is read.
    std::size_t start = i;
    while (i < s.size() && unicode_space_at(s, i) == 0) i += utf8_code_point(s, i).second;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// n > 0 is item n - 1, n < 0 counts back from the items read so far; anything else is nothing.
std::optional<std::uint64_t> resolve_index(std::string_view text, std::uint64_t count) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The overflow checks stop a very long run of digits from wrapping round to a small, seemingly
    // valid index.
    if (__builtin_mul_overflow(magnitude, 10, &magnitude) || __builtin_add_overflow(magnitude, c - '0', &magnitude))
      return std::nullopt;
  }
  // Within the signed 64-bit range.
  if (magnitude > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return std::nullopt;
  if (magnitude == 0) return std::nullopt;
  // With 5 items read, "5" gives 4 and "6" nothing; "-1" gives 4, "-5" gives 0 and "-6" nothing.
  if (!negative) return magnitude - 1 < count ? std::optional<std::uint64_t>(magnitude - 1) : std::nullopt;
  if (magnitude > count) return std::nullopt;
  return count - magnitude;
}

// Identity of an output vertex: corners are welded when their three indices agree, not when their
// coordinates happen to be equal.
struct CornerKey {
  std::uint64_t position;
  std::uint64_t texture;  // kAbsent when none
  std::uint64_t normal;
  bool operator==(const CornerKey&) const = default;
};
// Cannot clash with a real index, because resolve_index answers values below the item count.
constexpr std::uint64_t kAbsent = ~std::uint64_t(0);
// The offsets make a zero or absent index contribute too, and the last step folds high bits into
// the low ones. Equality is still decided by the key itself.
struct CornerHash {
  std::size_t operator()(const CornerKey& k) const {
    std::uint64_t h = k.position * 0x9E3779B97F4A7C15ull;
    h ^= (k.texture + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    h ^= (k.normal + 0x85EBCA77C2B2AE63ull) * 0x94D049BB133111EBull;
    return std::size_t(h ^ (h >> 31));
  }
};

}  // namespace

Result<SceneMesh> parse_obj_mesh(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::string why; !valid_utf8(text, why)) return Err{"obj utf8: " + why};

  std::vector<Vec3> positions;
  // Runs parallel to `positions`, with an empty entry for a vertex without a colour, so one index
  // serves both.
  std::vector<std::optional<Vec4>> position_colors;
  std::vector<Vec2> texcoords;
  std::vector<Vec3> normals;
  // Slot 0 belongs to faces before the first material switch. Names take 1, 2 and so on in order
  // of first use, and a name that returns gets its earlier slot.
  std::uint32_t slot = 0;
  std::map<std::string, std::uint32_t, std::less<>> material_slots;
  std::uint32_t next_slot = 1;
  // A new vertex takes a corner token of two bytes at least, and model files stay below 4 GiB,
  // so vertex numbers fit in 32 bits.
  std::unordered_map<CornerKey, std::uint32_t, CornerHash> welded;
  bool all_textured = true, all_normals = true;
  std::vector<std::uint32_t> triangle_slots;
  SceneMesh mesh;

  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a newline ends at the text's end; `begin` then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.size() < 2) continue;

    if (line.starts_with("v ")) {
      std::vector<float> numbers;
      // Tokens that are not numbers are left out, so "v 1 x 2 3" yields the position 1, 2, 3.
      for (std::string_view t : tokens_of(line.substr(2)))
        if (auto f = parse_float(t)) numbers.push_back(*f);
      if (numbers.size() < 3) continue;
      positions.push_back({numbers[0], numbers[1], numbers[2]});
      std::optional<Vec4> color;
      if (numbers.size() >= 6) {
        // A colour component above 1 marks the 0 to 255 scale: 255 128 0 becomes 1, 0.502, 0. A
        // missing alpha takes the divisor itself, which divides to 1.
        const float divisor = std::max({numbers[3], numbers[4], numbers[5]}) > 1.0f ? 255.0f : 1.0f;
        const float alpha = numbers.size() >= 7 ? numbers[6] : divisor;
        color = Vec4{std::clamp(numbers[3] / divisor, 0.0f, 1.0f), std::clamp(numbers[4] / divisor, 0.0f, 1.0f),
                     std::clamp(numbers[5] / divisor, 0.0f, 1.0f), std::clamp(alpha / divisor, 0.0f, 1.0f)};
      }
      position_colors.push_back(color);
    } else if (line.starts_with("vt ")) {
      auto t = tokens_of(line.substr(3));
      auto u = t.size() > 0 ? parse_float(t[0]) : std::nullopt;
      auto v = t.size() > 1 ? parse_float(t[1]) : std::nullopt;
      // V is flipped, so 0.25 in the file is stored as 0.75; a third coordinate is ignored.
      if (u && v) texcoords.push_back({*u, 1.0f - *v});
    } else if (line.starts_with("vn ")) {
      auto t = tokens_of(line.substr(3));
      std::optional<float> c[3];
      for (std::size_t k = 0; k < 3 && k < t.size(); ++k) c[k] = parse_float(t[k]);
      if (!c[0] || !c[1] || !c[2]) continue;
      float len = std::sqrt(*c[0] * *c[0] + *c[1] * *c[1] + *c[2] * *c[2]);
      // A normal too short to scale is stored as zero rather than dropped, so the numbering of
      // later normals holds.
      normals.push_back(len > 1e-6f ? Vec3{*c[0] / len, *c[1] / len, *c[2] / len} : Vec3{0, 0, 0});
    } else if (line.starts_with("usemtl ") && line.size() >= 7) {
      std::string_view name = trim_unicode_space(line.substr(7));
      if (name.empty()) continue;
      auto it = material_slots.find(name);
      if (it == material_slots.end()) {
        it = material_slots.emplace(std::string(name), next_slot).first;
        // Stays at the largest number instead of wrapping to 0, the slot of faces without a
        // material.
        if (next_slot != 4294967295u) ++next_slot;
      }
      slot = it->second;
    } else if (line.starts_with("f ")) {
      std::vector<std::uint32_t> corners;
      for (std::string_view token : tokens_of(line.substr(2))) {
        // "3/1/2" fills three parts; in "3//2" the middle one is empty and resolves to no texture
        // coordinate.
        std::string_view parts[3];
        std::size_t part = 0, at = 0;
        while (part < 3) {
          std::size_t slash = token.find('/', at);
          parts[part++] = token.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
          if (slash == std::string_view::npos) break;
          at = slash + 1;
        }
        auto p = resolve_index(parts[0], positions.size());
        // A corner without a valid position is left out and the face goes on with the others, so a
        // quad can shrink to a triangle.
        if (!p) continue;
        // Plain indices with kAbsent for none: the key holds them that way anyway.
        const std::uint64_t t = part > 1 ? resolve_index(parts[1], texcoords.size()).value_or(kAbsent) : kAbsent;
        const std::uint64_t n = part > 2 ? resolve_index(parts[2], normals.size()).value_or(kAbsent) : kAbsent;
        all_textured = all_textured && t != kAbsent;
        all_normals = all_normals && n != kAbsent;
        CornerKey key{*p, t, n};
        // The new number is the vertex count before the push, and the four pushes below keep the
        // output arrays in step.
        auto [it, added] = welded.try_emplace(key, std::uint32_t(mesh.positions.size()));
        if (added) {
          mesh.positions.push_back(positions[*p]);
          mesh.uvs.push_back(t != kAbsent ? texcoords[t] : Vec2{0, 0});
          mesh.normals.push_back(n != kAbsent ? normals[n] : Vec3{0, 0, 0});
          mesh.colors.push_back(position_colors[*p].value_or(Vec4{1, 1, 1, 1}));
        }
        corners.push_back(it->second);
      }
      // A fan from the first corner: a, b, c, d gives (a, b, c) and (a, c, d). Fewer than three
      // corners give no triangle.
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        mesh.triangles.push_back({corners[0], corners[k], corners[k + 1]});
        triangle_slots.push_back(slot);
      }
    }
  }
  if (mesh.positions.empty() || mesh.triangles.empty()) return Err{std::string("obj has no renderable triangles")};
  // Normals and texture coordinates are kept for the whole mesh or not at all; a single corner
  // without one drops the list with its zero placeholders.
  if (!all_normals) mesh.normals.clear();
  if (!all_textured) mesh.uvs.clear();
  mesh.material_groups = group_material_runs(triangle_slots);
  return mesh;
}

}  // namespace qv::scene3d
