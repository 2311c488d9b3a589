/*
 * Opens one face of an sfnt font from bytes in memory and answers questions about it in unscaled
 * font units. Opening starts a FreeType library for that face, loads the face, selects its Unicode
 * character map and decodes its 'kern' table once into a sorted list. The later queries go through
 * the same private state: names, style and line metrics come from the sfnt tables, advances and
 * outlines from FreeType, and kerning from the decoded list. Loading an outline overwrites the
 * glyph slot inside the face, so even the const methods share mutable state.
 */
#include "text/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_ADVANCES_H

#include <algorithm>

namespace qv::text {

namespace {

// Font tables store numbers big-endian and without alignment, so values are put together byte by
// byte. Neither reader checks bounds; the caller must have done so.
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Appends format-0 pairs starting at `at` (after the subtable header), bounded by the table.
void read_kern_pairs(const std::uint8_t* data, std::size_t size, std::size_t at, std::vector<KernPair>& out) {
  // The subtable's own header is four 16-bit fields, of which only the first, the pair count, is
  // used. A count larger than the data is harmless, since the loop also stops at the last whole
  // 6-byte record.
  if (at + 8 > size) return;
  const std::size_t pairs = be16(data + at);
  at += 8;
  for (std::size_t i = 0; i < pairs && at + 6 <= size; ++i, at += 6) {
    // The left glyph fills the high half, so left 5 and right 9 give 0x00050009. FontFace::kern
    // builds its key in the same way, and the two must stay in step.
    const std::uint32_t key = std::uint32_t(be16(data + at)) << 16 | be16(data + at + 2);
    const auto value = std::int16_t(be16(data + at + 4));
    out.push_back({key, value});
  }
}

// Decodes UTF-16 big-endian to UTF-8; none for an unpaired surrogate.
std::optional<std::string> utf16be_to_utf8(const std::uint8_t* p, std::size_t len) {
  // An odd length cannot be UTF-16. Empty input gives an empty string, not none.
  if (len % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < len; i += 2) {
    std::uint32_t c = be16(p + i);
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 4 > len) return std::nullopt;
      const std::uint32_t lo = be16(p + i + 2);
      if (lo < 0xDC00 || lo >= 0xE000) return std::nullopt;
      // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // which is written below as the four bytes F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      // The pair used four bytes: two are skipped here and two by the loop.
      i += 2;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Callbacks for FT_Outline_Decompose, with `user` pointing at the sink. Returning 0 tells FreeType
// to go on; another value would abort the walk. The end point is the last filled entry of x and y,
// after any control points.
struct OutlineSink {
  GlyphOutline* out;
  static int move(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->out->ops.push_back(
        {OutlineOp::Kind::Move, {float(to->x)}, {float(to->y)}});
    return 0;
  }
  static int line(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->out->ops.push_back(
        {OutlineOp::Kind::Line, {float(to->x)}, {float(to->y)}});
    return 0;
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->out->ops.push_back(
        {OutlineOp::Kind::Quad, {float(c->x), float(to->x)}, {float(c->y), float(to->y)}});
    return 0;
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->out->ops.push_back(
        {OutlineOp::Kind::Cubic, {float(c1->x), float(c2->x), float(to->x)}, {float(c1->y), float(c2->y), float(to->y)}});
    return 0;
  }
};

}  // namespace

// Walks the subtables of either header layout, gathers the pairs of the usable ones, then sorts
// and merges them. A table that is too short or of another version gives an empty list, which
// means no kerning and is not an error.
std::vector<KernPair> read_kern_table(const std::uint8_t* data, std::size_t size) {
  std::vector<KernPair> pairs;
  if (size < 4) return pairs;
  if (be16(data) == 0) {
    // Microsoft: u16 version, u16 count; subtables of u16 version, length, coverage.
    const std::size_t count = be16(data + 2);
    std::size_t at = 4;
    for (std::size_t t = 0; t < count && at + 6 <= size; ++t) {
      const std::size_t length = be16(data + at + 2);
      const std::uint16_t coverage = be16(data + at + 4);
      const bool horizontal = coverage & 1, minimum = coverage & 2, cross = coverage & 4;
      // The high byte of the coverage is the format and the low bits are flags. Vertical,
      // minimum-value and cross-stream subtables are passed over, because their values are not
      // plain horizontal adjustments.
      if ((coverage >> 8) == 0 && horizontal && !minimum && !cross)
        read_kern_pairs(data, size, at + 6, pairs);
      // A format-0 table's length field overflows past 10,920 pairs: the pairs themselves
      // bound it then.
      const std::size_t by_pairs = (coverage >> 8) == 0 && at + 8 <= size ? 14 + 6 * std::size_t(be16(data + at + 6)) : 0;
      // With 10,921 pairs the subtable takes 14 + 6 * 10,921 = 65,540 bytes, which a 16-bit field
      // holds as 4. The larger of the two sizes steps over the whole subtable.
      const std::size_t step = std::max(length, by_pairs);
      // A step shorter than the subtable header could leave `at` where it is or land inside the
      // header, so the walk ends with the pairs found so far.
      if (step < 6) break;
      at += step;
    }
  } else if (size >= 8 && be32(data) == 0x00010000) {
    // Apple: u32 version, u32 count; subtables of u32 length, u16 coverage, u16 tuple index.
    const std::size_t count = be32(data + 4);
    std::size_t at = 8;
    for (std::size_t t = 0; t < count && at + 8 <= size; ++t) {
      const std::size_t length = be32(data + at);
      const std::uint16_t coverage = be16(data + at + 4);
      // In Apple's layout the format is the low byte, and the top three bits mark vertical,
      // cross-stream and variation subtables.
      if ((coverage & 0xFF) == 0 && !(coverage & 0xE000)) read_kern_pairs(data, size, at + 8, pairs);
      if (length < 8) break;
      at += length;
    }
  }
  // Later subtables add to earlier ones for the same pair.
  std::stable_sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) { return a.key < b.key; });
  // Equal keys are now neighbours, so one pass can sum them: -40 and 10 for the same pair become
  // one entry of -30. Lookup needs this, as its binary search reads a single entry per key.
  std::vector<KernPair> merged;
  for (const KernPair& p : pairs) {
    if (!merged.empty() && merged.back().key == p.key)
      merged.back().value += p.value;
    else
      merged.push_back(p);
  }
  return merged;
}

// Owns the FreeType objects. FT_New_Memory_Face reads from the caller's buffer without copying it,
// so `bytes` must outlive `face`; the destructor body runs before the members are destroyed, which
// keeps that order. The face is released before the library it belongs to.
struct FontFace::State {
  FontBytes bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<KernPair> kern;
  ~State() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// These members are defined here because unique_ptr needs the complete State to delete it. A
// moved-from face holds no state, so it may only be assigned to or destroyed.
FontFace::FontFace(std::unique_ptr<State> state) : s_(std::move(state)) {}
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

Result<FontFace> FontFace::open(FontBytes bytes, std::uint32_t index) {
  if (bytes.bytes.empty()) return Err{std::string("empty font data")};
  auto s = std::make_unique<State>();
  // The bytes move into the state first, so the pointer given to FreeType below belongs to the
  // object that will own the face. On an early return the state's destructor frees whatever was
  // created.
  s->bytes = std::move(bytes);
  if (FT_Init_FreeType(&s->library)) return Err{std::string("FreeType could not start")};
  if (FT_Error e = FT_New_Memory_Face(s->library, s->bytes.bytes.data(), FT_Long(s->bytes.bytes.size()), FT_Long(index), &s->face)) {
    s->face = nullptr;
    // FT_Error_String returns null when FreeType was built without its error texts, hence the
    // fallback wording and the number.
    const char* reason = FT_Error_String(e);
    return Err{std::string(reason ? reason : "unreadable font") + " (FreeType error " + std::to_string(e) + ")"};
  }
  if (!FT_IS_SFNT(s->face)) return Err{std::string("not an sfnt font")};
  // The result is not checked: a face without a Unicode character map still opens.
  FT_Select_Charmap(s->face, FT_ENCODING_UNICODE);
  FT_ULong length = 0;
  // The first call, with no buffer, only asks for the table's length; the second fills the buffer.
  // A font without the table keeps an empty list, and kern() then returns 0.
  if (FT_Load_Sfnt_Table(s->face, TTAG_kern, 0, nullptr, &length) == 0 && length > 0) {
    std::vector<std::uint8_t> table(length);
    if (FT_Load_Sfnt_Table(s->face, TTAG_kern, 0, table.data(), &length) == 0)
      s->kern = read_kern_table(table.data(), table.size());
  }
  return FontFace(std::move(s));
}

std::optional<FontFaceStyle> FontFace::style() const {
  std::optional<std::string> typographic, family;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(s_->face);
  // The first record that decodes wins for each of the two names, and the loop ends early once
  // both are known.
  for (FT_UInt i = 0; i < count && !(typographic && family); ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(s_->face, i, &name)) continue;
    if (name.platform_id > 4) continue;
    // Only these records hold UTF-16 big-endian text, the one encoding the decoder reads. Others,
    // such as Mac Roman names, are passed over.
    const bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                         (name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id <= 1);
    if (!unicode || (name.name_id != 16 && name.name_id != 1)) continue;
    auto& slot = name.name_id == 16 ? typographic : family;
    if (slot) continue;
    if (auto text = utf16be_to_utf8(name.string, name.string_len)) slot = std::move(*text);
  }
  std::optional<std::string> chosen = typographic ? typographic : family;
  if (!chosen) return std::nullopt;
  FontFaceStyle out{std::move(*chosen)};
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_OS2));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_POST));
  const bool slanted = post && post->italicAngle != 0;
  // FreeType uses version 0xFFFF to mark a missing OS/2 table. The weight then stays at its
  // default of 400 and only the 'post' angle decides the slant.
  if (os2 && os2->version != 0xFFFF) {
    out.weight = os2->usWeightClass;
    // Bit 0 is italic. Bit 9, oblique, has a meaning only from table version 4 on, so it is
    // ignored in older tables.
    out.italic = (os2->fsSelection & 1) || ((os2->fsSelection & 0x200) && os2->version >= 4) || slanted;
  } else {
    out.italic = slanted;
  }
  return out;
}

std::optional<DecorationMetrics> FontFace::underline() const {
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_POST));
  if (!post) return std::nullopt;
  return DecorationMetrics{float(post->underlinePosition), float(post->underlineThickness)};
}

std::optional<DecorationMetrics> FontFace::strikeout() const {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_OS2));
  if (!os2 || os2->version == 0xFFFF) return std::nullopt;
  return DecorationMetrics{float(os2->yStrikeoutPosition), float(os2->yStrikeoutSize)};
}

FontMetrics FontFace::metrics() const {
  FontMetrics m{float(s_->face->units_per_EM)};
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(s_->face, FT_SFNT_HHEA));
  // Bit 7 of fsSelection is the font's request to use its typographic metrics for line spacing.
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & 0x80)) {
    m.ascender = os2->sTypoAscender;
    m.descender = os2->sTypoDescender;
    m.line_gap = os2->sTypoLineGap;
  } else if (hhea) {
    m.ascender = hhea->Ascender;
    m.descender = hhea->Descender;
    m.line_gap = hhea->Line_Gap;
  } else {
    m.ascender = s_->face->ascender;
    m.descender = s_->face->descender;
  }
  return m;
}

std::uint32_t FontFace::glyph_for(char32_t c) const { return FT_Get_Char_Index(s_->face, FT_ULong(c)); }

float FontFace::advance(std::uint32_t glyph) const {
  FT_Fixed advance = 0;
  // With FT_LOAD_NO_SCALE the result is in whole font units, not 16.16 fixed point, so no shift is
  // needed. A failure counts as zero width.
  if (FT_Get_Advance(s_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance)) return 0;
  return float(advance);
}

float FontFace::kern(std::uint32_t left, std::uint32_t right) const {
  // The table stores 16-bit glyph numbers. A larger right glyph would spill into the left half of
  // the key and match some other pair.
  if (left > 0xFFFF || right > 0xFFFF) return 0;
  const std::uint32_t key = left << 16 | right;
  auto it = std::lower_bound(s_->kern.begin(), s_->kern.end(), key,
                             [](const KernPair& p, std::uint32_t k) { return p.key < k; });
  return it != s_->kern.end() && it->key == key ? float(it->value) : 0.0f;
}

std::optional<GlyphOutline> FontFace::outline(std::uint32_t glyph) const {
  if (FT_Load_Glyph(s_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM))
    return std::nullopt;
  const FT_GlyphSlot slot = s_->face->glyph;
  // A glyph without points, such as a space, has nothing to draw and is reported as none; its
  // width still comes from advance().
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
  GlyphOutline out;
  OutlineSink sink{&out};
  // The two zeros are FreeType's shift and delta, so coordinates arrive unchanged.
  const FT_Outline_Funcs funcs{&OutlineSink::move, &OutlineSink::line, &OutlineSink::conic, &OutlineSink::cubic, 0, 0};
  if (FT_Outline_Decompose(&slot->outline, &funcs, &sink)) return std::nullopt;
  FT_BBox box;
  // The control box encloses the curve control points too, so it can be larger than the drawn
  // shape but is cheap to get.
  FT_Outline_Get_CBox(&slot->outline, &box);
  out.x_min = float(box.xMin);
  out.y_min = float(box.yMin);
  out.x_max = float(box.xMax);
  out.y_max = float(box.yMax);
  return out;
}

}  // namespace qv::text
