/*
 * Declares the start and end symbols of the linked-in font data and pairs each range with its
 * family name in one constant table, which builtin_fonts() hands out as a span.
 */
#include "text/font_builtin.hpp"

#include <array>

// Linked in by the build from the font packages (src/text/CMakeLists.txt).
#define QV_BUILTIN_FONT(n) extern "C" const std::uint8_t qv_builtin_font_##n##_begin[], qv_builtin_font_##n##_end[];
QV_BUILTIN_FONT(0)
QV_BUILTIN_FONT(1)
QV_BUILTIN_FONT(2)
QV_BUILTIN_FONT(3)
QV_BUILTIN_FONT(4)
QV_BUILTIN_FONT(5)
QV_BUILTIN_FONT(6)
QV_BUILTIN_FONT(7)
QV_BUILTIN_FONT(8)
QV_BUILTIN_FONT(9)
QV_BUILTIN_FONT(10)
QV_BUILTIN_FONT(11)
#undef QV_BUILTIN_FONT

namespace qv::text {

namespace {
// The size is the distance between the two symbols, as the arrays declare no length. The number
// ties a name to its data, so reordering the build's fonts means changing this table too.
#define QV_BUILTIN_FONT(n, family) \
  BuiltinFont{family, {qv_builtin_font_##n##_begin, std::size_t(qv_builtin_font_##n##_end - qv_builtin_font_##n##_begin)}}
const std::array<BuiltinFont, 12> kBuiltinFonts{
    QV_BUILTIN_FONT(0, "Anton"),          QV_BUILTIN_FONT(1, "Bebas Neue"),      QV_BUILTIN_FONT(2, "Bungee"),
    QV_BUILTIN_FONT(3, "Archivo Black"),  QV_BUILTIN_FONT(4, "Rubik Mono One"),  QV_BUILTIN_FONT(5, "Press Start 2P"),
    QV_BUILTIN_FONT(6, "Monoton"),        QV_BUILTIN_FONT(7, "Audiowide"),       QV_BUILTIN_FONT(8, "Black Ops One"),
    QV_BUILTIN_FONT(9, "Righteous"),      QV_BUILTIN_FONT(10, "Abril Fatface"),  QV_BUILTIN_FONT(11, "Limelight"),
};
#undef QV_BUILTIN_FONT
}  // namespace

std::span<const BuiltinFont> builtin_fonts() { return kBuiltinFonts; }

}  // namespace qv::text
