/*
 * Turns a name into colours or gradient stops by looking it up in two constant tables, one of flat
 * colour lists and one of gradients with placed stops. The lookups return pointers into the
 * tables, and the public functions copy from there, so callers own what they get and cannot alter
 * the tables. A palette becomes a gradient of hard bands, while a preset keeps its smooth stops.
 * The resolver at the end joins both: presets first, then palettes, then the caller's own stops.
 * The only shared state is the tables, each built on its first lookup and not changed afterwards.
 */
#include "effects/named_palettes.hpp"

#include <algorithm>
#include <initializer_list>

namespace qv::effects {

namespace {

// One row of the palette table. The colours carry no positions; a position is worked out from the
// index only when the palette is asked for as a gradient.
struct NamedPalette {
  // Views a string literal from the table, which lives as long as the program, so it cannot
  // dangle.
  std::string_view name;
  std::vector<std::uint32_t> colors;  // 0xRRGGBB
};

// One row of the preset table. Unlike a palette it stores finished stops with their own positions,
// since presets are spaced unevenly.
struct GradientPreset {
  std::string_view name;
  std::vector<GradientStop> stops;
};

// Takes the channels as fractions from 0 to 1, for presets whose colours are given more finely
// than 8 bits. It sets alpha 1 and smooth interpolation for each preset stop, so the table rows
// need to give only position and colour.
GradientStop rgb(float position, float r, float g, float b) {
  return {position, r, g, b, 1, StopInterpolation::Smoothed};
}

// Builds a stop from a packed 0xRRGGBB colour. The palette conversion uses it too and then
// replaces the interpolation.
GradientStop hex(float position, std::uint32_t c) {
  // The shift binds tighter than the mask, so each term isolates one byte, and bits above the red
  // byte are dropped. The bytes are divided by 255 with no gamma conversion: 0x4a2e7a gives 74, 46
  // and 122, or about 0.290, 0.180 and 0.478.
  return rgb(position, float(c >> 16 & 0xff) / 255, float(c >> 8 & 0xff) / 255, float(c & 0xff) / 255);
}

// Searches the palette table from the top and returns a pointer to the first row whose name is
// equal, so a second row with the same name would never be found. The table is a function static:
// it is built on the first call, thread-safely, and the pointer stays valid for later use. The
// order within a row matters, because it becomes the order of the bands. Repeated colours are
// kept: 0x808080 stands at indices 5 and 10 of "appleII" and gives two separate bands, at 5/16 and
// 10/16.
const NamedPalette* find_palette(std::string_view name) {
  // clang-format off
  static const NamedPalette palettes[] = {
    {"gameboy", {0x0f380f, 0x306230, 0x8bac0f, 0x9bbc0f}},
    {"gameboyPocket", {0x2b2b26, 0x706b66, 0xa89f94, 0xe0dbcd}},
    {"pico8", {0x000000, 0x1d2b53, 0x7e2553, 0x008751, 0xab5236, 0x5f574f, 0xc2c3c7, 0xfff1e8, 0xff004d, 0xffa300, 0xffec27, 0x00e436, 0x29adff, 0x83769c, 0xff77a8, 0xffccaa}},
    {"c64", {0x000000, 0xffffff, 0x68372b, 0x70a4b2, 0x6f3d86, 0x588d43, 0x352879, 0xb8c76f, 0x6f4f25, 0x433900, 0x9a6759, 0x444444, 0x6c6c6c, 0x9ad284, 0x6c5eb5, 0x959595}},
    {"nes", {0x7c7c7c, 0x0000fc, 0x0000bc, 0x4428bc, 0x940084, 0xa80020, 0xa81000, 0x881400, 0x503000, 0x007800, 0x006800, 0x005800, 0x004058, 0x000000, 0xbcbcbc, 0x0078f8, 0x0058f8, 0x6844fc, 0xd800cc, 0xe40058, 0xf83800, 0xe45c10, 0xac7c00, 0x00b800, 0x00a800, 0x00a844, 0x008888, 0xf8f8f8, 0x3cbcfc, 0x6888fc, 0x9878f8, 0xf878f8, 0xf85898, 0xf87858, 0xfca044, 0xf8b800, 0xb8f818, 0x58d854, 0x58f898, 0x00e8d8, 0x787878, 0xfcfcfc, 0xa4e4fc, 0xb8b8f8, 0xd8b8f8, 0xf8b8f8, 0xf8a4c0, 0xf0d0b0, 0xfce0a8, 0xf8d878, 0xd8f878, 0xb8f8b8, 0xb8f8d8, 0x00fcfc, 0xf8d8f8}},
    {"cga16", {0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa, 0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff}},
    {"cgaCyan", {0x000000, 0x55ffff, 0xff55ff, 0xffffff}},
    {"cgaGreen", {0x000000, 0x55ff55, 0xff5555, 0xffff55}},
    {"zxSpectrum", {0x000000, 0x0000d8, 0x0000ff, 0xd80000, 0xff0000, 0xd800d8, 0xff00ff, 0x00d800, 0x00ff00, 0x00d8d8, 0x00ffff, 0xd8d800, 0xffff00, 0xd8d8d8, 0xffffff}},
    {"appleII", {0x000000, 0x901740, 0x402ca5, 0xd043e5, 0x006940, 0x808080, 0x2f95e5, 0xbfabff, 0x405400, 0xd06a1a, 0x808080, 0xff96bf, 0x2fbc1a, 0xbfd35a, 0x6fe8bf, 0xffffff}},
    {"risoPinkBlack", {0xffffff, 0xff48b0, 0x000000}},
    {"risoBluePink", {0xffffff, 0xff48b0, 0x0078bf, 0x002284}},
    {"risoYellowPink", {0xffffff, 0xffe800, 0xff48b0, 0xff4200}},
    {"risoTealRed", {0xffffff, 0x00838a, 0xff665e, 0x003433}},
    {"cyanotypePrint", {0x01184a, 0x24426e, 0x6e92b0, 0xc8dbe7}},
    {"sepiaPrint", {0x2b1c0e, 0x6e4b26, 0xa87c4e, 0xe8d2a8}},
    {"newsprintGrey", {0x1a1a1a, 0x6e6e6e, 0xb4b4b4, 0xf0efe7}},
};
  // clang-format on
  for (const NamedPalette& p : palettes)
    if (p.name == name) return &p;
  // Null means the name is unknown, and both callers test for it before they use the pointer.
  return nullptr;
}

// Searches the preset table in the same way as the palette lookup. The rows are handed out without
// sorting or normalising, so a new row must itself list its stops in ascending order; the present
// rows all run from 0 to 1. Two stops are enough, as in "duotone", which blends from black to
// white. Positions need not be even: "sepia" has stops at 0, 0.35, 0.75 and 1, so its middle
// segment is the widest.
const GradientPreset* find_preset(std::string_view name) {
  // clang-format off
  static const GradientPreset presets[] = {
    {"amethyst", {hex(0.0f, 0x160a2a), hex(0.4f, 0x4a2e7a), hex(0.7f, 0x8a5ac2), hex(1.0f, 0xd6bcf0)}},
    {"arcadeCrt", {hex(0.0f, 0x020a04), hex(0.4f, 0x0e5a1e), hex(0.7f, 0x2ec24a), hex(1.0f, 0xc6ffa6)}},
    {"aurora", {hex(0.0f, 0x071a2c), hex(0.35f, 0x1e7f6e), hex(0.6f, 0x46d6a0), hex(0.82f, 0x8a7be6), hex(1.0f, 0xe9f6c7)}},
    {"autumnLeaves", {hex(0.0f, 0x2a1206), hex(0.35f, 0x8a3a14), hex(0.6f, 0xc76e1e), hex(0.85f, 0xe2b042), hex(1.0f, 0xf2d98a)}},
    {"bathymetry", {hex(0.0f, 0x04122a), hex(0.4f, 0x0e3a6e), hex(0.7f, 0x2e7ab2), hex(1.0f, 0xa6e0f0)}},
    {"blackHole", {hex(0.0f, 0x000000), hex(0.5f, 0x2a0a04), hex(0.78f, 0xc2461e), hex(0.92f, 0xf4b43a), hex(1.0f, 0xfff6e0)}},
    {"bleachBypass", {hex(0.0f, 0x14140f), hex(0.4f, 0x4b4c46), hex(0.7f, 0x9a9b92), hex(1.0f, 0xedede6)}},
    {"blockbuster", {hex(0.0f, 0x021a22), hex(0.3f, 0x0e5c6b), hex(0.55f, 0x7a6a4e), hex(0.8f, 0xc77a2a), hex(1.0f, 0xffcf7a)}},
    {"brass", {hex(0.0f, 0x2a1e06), hex(0.4f, 0x8a6a1e), hex(0.7f, 0xc2a04a), hex(1.0f, 0xf0da9a)}},
    {"bruise", {hex(0.0f, 0x0e0414), hex(0.35f, 0x3a0e4a), hex(0.6f, 0x7a1e5a), hex(0.8f, 0xb2466e), hex(1.0f, 0xc2c24a)}},
    {"canyon", {hex(0.0f, 0x2a0e08), hex(0.35f, 0x7a2e1e), hex(0.6f, 0xc2603a), hex(0.85f, 0xe0a06a), hex(1.0f, 0xf6e2c2)}},
    {"chrome", {hex(0.0f, 0x0e1216), hex(0.3f, 0x3e4750), hex(0.55f, 0x7e8893), hex(0.8f, 0xc2cad2), hex(1.0f, 0xeef2f6)}},
    {"cividis", {hex(0.0f, 0x00204d), hex(0.125f, 0x00336e), hex(0.25f, 0x414d6b), hex(0.375f, 0x5d5d6e), hex(0.5f, 0x7b7a77), hex(0.625f, 0x9a977c), hex(0.75f, 0xbba973), hex(0.875f, 0xdcc55a), hex(1.0f, 0xffe93b)}},
    {"coolwarm", {hex(0.0f, 0x3b4cc0), hex(0.25f, 0x7b9ff9), hex(0.5f, 0xdddddd), hex(0.75f, 0xf49a7b), hex(1.0f, 0xb40426)}},
    {"copperPatina", {hex(0.0f, 0x3a1e12), hex(0.4f, 0xa85a2e), hex(0.7f, 0x4fa38a), hex(1.0f, 0xbce3d2)}},
    {"coralReef", {hex(0.0f, 0x06343e), hex(0.35f, 0x1e8a86), hex(0.65f, 0xf2766e), hex(1.0f, 0xfbcb7a)}},
    {"cosmicLatte", {hex(0.0f, 0x2a2418), hex(0.4f, 0x6e6450), hex(0.7f, 0xb2a88a), hex(1.0f, 0xfff8e7)}},
    {"cottonCandy", {hex(0.0f, 0xf7b2d9), hex(0.5f, 0xe0cff2), hex(1.0f, 0xa6e0f0)}},
    {"cyanotype", {hex(0.0f, 0x01184a), hex(1.0f, 0xc8dbe7)}},
    {"cyberpunk", {hex(0.0f, 0x06141f), hex(0.5f, 0xe86a17), hex(1.0f, 0x67e8ff)}},
    {"dayForNight", {hex(0.0f, 0x04070f), hex(0.4f, 0x16263f), hex(0.7f, 0x3e5c82), hex(1.0f, 0xa9c2e0)}},
    {"deepSea", {hex(0.0f, 0x01060f), hex(0.4f, 0x052a40), hex(0.7f, 0x0e6e7e), hex(1.0f, 0x7fd4c4)}},
    {"deepSpace", {hex(0.0f, 0x000004), hex(0.5f, 0x0a0e2a), hex(0.8f, 0x2a3a6e), hex(1.0f, 0x8aa6d6)}},
    {"desertDune", {hex(0.0f, 0x3a2114), hex(0.4f, 0x9a5e2e), hex(0.7f, 0xd99e5a), hex(1.0f, 0xf6e2b0)}},
    {"discoFunk", {hex(0.0f, 0x2a0a2e), hex(0.35f, 0x8a1e6e), hex(0.65f, 0xe04a8a), hex(1.0f, 0xf2c24a)}},
    {"duotone", {hex(0.0f, 0x000000), hex(1.0f, 0xffffff)}},
    {"ember", {hex(0.0f, 0x0a0301), hex(0.4f, 0x6e0f08), hex(0.72f, 0xed5519), hex(0.9f, 0xffb24c), hex(1.0f, 0xfff3d0)}},
    {"emerald", {hex(0.0f, 0x04160e), hex(0.4f, 0x0e5a3a), hex(0.7f, 0x2e9e6a), hex(1.0f, 0xa6e6c2)}},
    {"forest", {hex(0.0f, 0x121b14), hex(0.5f, 0x4d6e3d), hex(1.0f, 0xe3e0c2)}},
    {"frequencyAcid", {hex(0.0f, 0x050a02), hex(0.4f, 0x1e8a2e), hex(0.7f, 0x9ed62e), hex(1.0f, 0xf2fac6)}},
    {"frequencyEmber", {hex(0.0f, 0x120300), hex(1.0f / 3.0f, 0xe62e05), hex(2.0f / 3.0f, 0xff7314), hex(1.0f, 0xffe68c)}},
    {"frequencyHeat", {hex(0.0f, 0x050000), hex(1.0f / 3.0f, 0xe60d00), hex(2.0f / 3.0f, 0xffc705), hex(1.0f, 0xfffad1)}},
    {"frequencyIce", {hex(0.0f, 0x000514), hex(1.0f / 3.0f, 0x0070e6), hex(2.0f / 3.0f, 0xadebff), hex(1.0f, 0xf5ffff)}},
    {"frequencyMidnight", {hex(0.0f, 0x02040e), hex(0.4f, 0x1a1e5a), hex(0.7f, 0x3a5ac2), hex(1.0f, 0xc6d6f2)}},
    {"frequencyMono", {hex(0.0f, 0x000000), hex(1.0f, 0xffffff)}},
    {"frequencySolar", {hex(0.0f, 0x000005), hex(1.0f / 3.0f, 0xcc0a05), hex(2.0f / 3.0f, 0xff8f00), hex(1.0f, 0xfaff24)}},
    {"frequencySpectral", {hex(0.0f, 0x000514), hex(1.0f / 3.0f, 0x00ccff), hex(2.0f / 3.0f, 0xff1f6b), hex(1.0f, 0xfffa4d)}},
    {"frequencyTerminal", {hex(0.0f, 0x000500), hex(1.0f / 3.0f, 0x00852e), hex(2.0f / 3.0f, 0x52ff61), hex(1.0f, 0xdbffc7)}},
    {"frequencyToxic", {hex(0.0f, 0x000a03), hex(1.0f / 3.0f, 0x05d947), hex(2.0f / 3.0f, 0xbfff08), hex(1.0f, 0xf5ffc7)}},
    {"frequencyUltraviolet", {hex(0.0f, 0x050014), hex(1.0f / 3.0f, 0x4205d1), hex(2.0f / 3.0f, 0xdb14ff), hex(1.0f, 0xebdbff)}},
    {"frequencyVapor", {hex(0.0f, 0x03030f), hex(1.0f / 3.0f, 0x059ef2), hex(2.0f / 3.0f, 0xf22eb8), hex(1.0f, 0xffdb5c)}},
    {"galaxyCore", {hex(0.0f, 0x060818), hex(0.4f, 0x2a2e6e), hex(0.7f, 0xc2924a), hex(1.0f, 0xf6e8c2)}},
    {"geological", {hex(0.0f, 0x1a1410), hex(0.3f, 0x6e3a1e), hex(0.55f, 0xb2823a), hex(0.78f, 0xc2a86e), hex(1.0f, 0xe6dcc6)}},
    {"glacier", {hex(0.0f, 0x0a2230), hex(0.4f, 0x2e6e86), hex(0.7f, 0x7fb6ce), hex(1.0f, 0xe6f6fa)}},
    {"gold", {hex(0.0f, 0x1b1206), hex(0.5f, 0xae7b2e), hex(1.0f, 0xfbe7a6)}},
    {"goldenHour", {hex(0.0f, 0x2a140a), hex(0.45f, 0xb5532a), hex(0.75f, 0xf2b36a), hex(1.0f, 0xffe9c2)}},
    {"heatmap", {hex(0.0f, 0x000000), hex(0.25f, 0x29076b), hex(0.55f, 0xe02936), hex(0.85f, 0xffd700), hex(1.0f, 0xffffff)}},
    {"horrorGreen", {hex(0.0f, 0x05080a), hex(0.4f, 0x1e2e1a), hex(0.7f, 0x4f6b2e), hex(1.0f, 0xb7c77a)}},
    {"inferno", {rgb(0.0f, 0.001462f, 0.000466f, 0.013866f), rgb(0.125f, 0.099302f, 0.041417f, 0.245775f), rgb(0.25f, 0.258234f, 0.038571f, 0.406485f), rgb(0.375f, 0.412913f, 0.083266f, 0.428771f), rgb(0.5f, 0.561058f, 0.142768f, 0.401378f), rgb(0.625f, 0.711813f, 0.215906f, 0.339739f), rgb(0.75f, 0.853319f, 0.330805f, 0.227937f), rgb(0.875f, 0.949809f, 0.508236f, 0.106589f), rgb(1.0f, 0.988362f, 0.998364f, 0.644924f)}},
    {"lavender", {hex(0.0f, 0x2d1b4e), hex(1.0f, 0xf2e0f7)}},
    {"macaron", {hex(0.0f, 0xf4c7c3), hex(0.33f, 0xf7e6a6), hex(0.66f, 0xb6e3c6), hex(1.0f, 0xc6d6f2)}},
    {"magma", {rgb(0.0f, 0.001462f, 0.000466f, 0.013866f), rgb(0.125f, 0.087411f, 0.044556f, 0.224813f), rgb(0.25f, 0.232077f, 0.059889f, 0.437695f), rgb(0.375f, 0.381047f, 0.105315f, 0.494291f), rgb(0.5f, 0.524203f, 0.156658f, 0.509483f), rgb(0.625f, 0.677429f, 0.207155f, 0.487869f), rgb(0.75f, 0.840521f, 0.291191f, 0.421654f), rgb(0.875f, 0.967671f, 0.466226f, 0.350906f), rgb(1.0f, 0.987053f, 0.991438f, 0.749504f)}},
    {"mako", {hex(0.0f, 0x0b0405), hex(0.125f, 0x231526), hex(0.25f, 0x36234e), hex(0.375f, 0x3b466b), hex(0.5f, 0x396a8b), hex(0.625f, 0x3c8e9e), hex(0.75f, 0x5bbeb9), hex(0.875f, 0x97d9c0), hex(1.0f, 0xdef5e5)}},
    {"miamiVice", {hex(0.0f, 0x0e5e6e), hex(0.4f, 0x2eb6c2), hex(0.7f, 0xf25a9e), hex(1.0f, 0xfbc8a6)}},
    {"mint", {hex(0.0f, 0x06231f), hex(0.5f, 0x2fa98e), hex(1.0f, 0xe8f6e6)}},
    {"nebula", {hex(0.0f, 0x0a0420), hex(0.35f, 0x3a1e6e), hex(0.6f, 0xc2308a), hex(0.8f, 0x2e6ec2), hex(1.0f, 0xe6d6f2)}},
    {"neonNight", {hex(0.0f, 0x0a021e), hex(0.4f, 0x5a189a), hex(0.7f, 0xff2e97), hex(1.0f, 0x19e3ff)}},
    {"noir", {hex(0.0f, 0x05070d), hex(0.5f, 0x3c4858), hex(1.0f, 0xe9eef4)}},
    {"obsidian", {hex(0.0f, 0x050608), hex(0.4f, 0x16191e), hex(0.7f, 0x2e3640), hex(0.85f, 0x4a3e5a), hex(1.0f, 0x8a8e9a)}},
    {"ocean", {hex(0.0f, 0x011627), hex(0.5f, 0x2a6f97), hex(1.0f, 0x61e8e1)}},
    {"outrun", {hex(0.0f, 0x160a3a), hex(0.4f, 0x6e1e8a), hex(0.7f, 0xe61e7a), hex(1.0f, 0x2ee6e6)}},
    {"peachCream", {hex(0.0f, 0xf2a28a), hex(0.5f, 0xfbc2a6), hex(1.0f, 0xffe9d6)}},
    {"plasma", {hex(0.0f, 0x0d0887), hex(0.125f, 0x4b03a1), hex(0.25f, 0x7e03a8), hex(0.375f, 0xa82296), hex(0.5f, 0xcb4679), hex(0.625f, 0xe56b5d), hex(0.75f, 0xf89441), hex(0.875f, 0xfdc328), hex(1.0f, 0xf0f921)}},
    {"polaroid", {hex(0.0f, 0x12162a), hex(0.5f, 0xd87088), hex(1.0f, 0xffe6cb)}},
    {"quorvane", {rgb(0.0f, 1.0f, 0.0f, 0.964f), rgb(0.2f, 0.0f, 0.0f, 0.0f), rgb(0.5f, 0.1333f, 0.1333f, 0.1333f), rgb(0.8f, 0.0f, 0.0f, 0.0f), rgb(1.0f, 0.0f, 0.776f, 1.0f)}},
    {"rainforest", {hex(0.0f, 0x07140a), hex(0.4f, 0x144020), hex(0.7f, 0x3e8e3a), hex(1.0f, 0xc6e08a)}},
    {"risoInkBlackPink", {hex(0.0f, 0x1a1a1a), hex(1.0f, 0xff48b0)}},
    {"risoInkBlackYellowPink", {hex(0.0f, 0x1a1a1a), hex(0.5f, 0xffd400), hex(1.0f, 0xff48b0)}},
    {"risoInkBlueGreen", {hex(0.0f, 0x0078bf), hex(1.0f, 0x00a95c)}},
    {"risoInkCmy", {hex(0.0f, 0x00a3d9), hex(0.5f, 0xd6006c), hex(1.0f, 0xffd400)}},
    {"risoInkMagentaYellow", {hex(0.0f, 0xd6006c), hex(1.0f, 0xffd400)}},
    {"risoInkPurpleOrange", {hex(0.0f, 0x765ba7), hex(1.0f, 0xff6c2f)}},
    {"risoInkTealPinkYellow", {hex(0.0f, 0x00838a), hex(0.5f, 0xff48b0), hex(1.0f, 0xffe800)}},
    {"risoInkTealRed", {hex(0.0f, 0x00a299), hex(1.0f, 0xf15b5b)}},
    {"rocket", {hex(0.0f, 0x03051a), hex(0.125f, 0x221150), hex(0.25f, 0x5a167e), hex(0.375f, 0x8c2981), hex(0.5f, 0xc03a76), hex(0.625f, 0xe8503a), hex(0.75f, 0xf77b47), hex(0.875f, 0xfbae8c), hex(1.0f, 0xfaebdd)}},
    {"rosegold", {hex(0.0f, 0x2a0e1a), hex(0.5f, 0xc76b7e), hex(1.0f, 0xf6e0d4)}},
    {"ruby", {hex(0.0f, 0x1a0408), hex(0.4f, 0x6e0e22), hex(0.7f, 0xc22e46), hex(1.0f, 0xf0a6b2)}},
    {"sapphire", {hex(0.0f, 0x050a22), hex(0.4f, 0x14306e), hex(0.7f, 0x3a6ac2), hex(1.0f, 0xa6c2f0)}},
    {"seafoam", {hex(0.0f, 0x6ec2b6), hex(0.5f, 0xa6e0d2), hex(1.0f, 0xe6f7f0)}},
    {"sepia", {hex(0.0f, 0x000000), hex(0.35f, 0x704214), hex(0.75f, 0xc8a878), hex(1.0f, 0xfff8e7)}},
    {"skyDawn", {hex(0.0f, 0x1a1b3a), hex(0.4f, 0x6b4a7a), hex(0.7f, 0xe68a6e), hex(1.0f, 0xffe3a3)}},
    {"solarFlare", {hex(0.0f, 0x1a0400), hex(0.4f, 0x8a1e06), hex(0.7f, 0xf2842e), hex(0.9f, 0xffd24a), hex(1.0f, 0xfffad6)}},
    {"sorbet", {hex(0.0f, 0xfbd0a6), hex(0.4f, 0xf7a6b8), hex(0.7f, 0xe6b6e0), hex(1.0f, 0xb6e0da)}},
    {"sunset", {hex(0.0f, 0x0d0221), hex(0.5f, 0xff4757), hex(1.0f, 0xffc529)}},
    {"synthwave", {hex(0.0f, 0x1a0a2e), hex(0.35f, 0x5a1e7a), hex(0.6f, 0xe5247a), hex(0.85f, 0xf26e2a), hex(1.0f, 0xffc24a)}},
    {"tealOrange", {hex(0.0f, 0x06232e), hex(0.35f, 0x1b5e6e), hex(0.55f, 0x6e7a78), hex(0.8f, 0xe08a3c), hex(1.0f, 0xfbd9a0)}},
    {"technicolor", {hex(0.0f, 0x0b0b2e), hex(0.35f, 0xe11a39), hex(0.65f, 0x14a05a), hex(1.0f, 0xf6d02e)}},
    {"terracotta", {hex(0.0f, 0x2e1208), hex(0.4f, 0x8a3e22), hex(0.7f, 0xc26e42), hex(1.0f, 0xe8b68a)}},
    {"toner", {hex(0.0f, 0xff005c), hex(1.0f, 0xffe600)}},
    {"topographic", {hex(0.0f, 0x1e5a3a), hex(0.35f, 0x5c8a3e), hex(0.6f, 0xa8a864), hex(0.85f, 0xd8c8a0), hex(1.0f, 0xf2f2f0)}},
    {"tundra", {hex(0.0f, 0x2a2e2e), hex(0.4f, 0x4f5e54), hex(0.7f, 0x8a9e86), hex(1.0f, 0xdce6e0)}},
    {"turbo", {rgb(0.0f, 0.18995f, 0.07176f, 0.23217f), rgb(0.125f, 0.27628f, 0.42118f, 0.89483f), rgb(0.25f, 0.2109f, 0.71095f, 0.90983f), rgb(0.375f, 0.18074f, 0.91917f, 0.69489f), rgb(0.5f, 0.39081f, 0.99248f, 0.4786f), rgb(0.625f, 0.7872f, 0.94001f, 0.27628f), rgb(0.75f, 0.98445f, 0.74143f, 0.17852f), rgb(0.875f, 0.95519f, 0.41498f, 0.07695f), rgb(1.0f, 0.4796f, 0.01583f, 0.01055f)}},
    {"twilight", {hex(0.0f, 0x140433), hex(0.4f, 0x5c2a8e), hex(0.7f, 0xc7568f), hex(1.0f, 0xffc07a)}},
    {"vaporwave", {hex(0.0f, 0x3a2e7a), hex(0.33f, 0xe08ac2), hex(0.66f, 0x8ad6e6), hex(1.0f, 0xf2e6f2)}},
    {"verdigris", {hex(0.0f, 0x1a1f1d), hex(0.5f, 0x4da69b), hex(1.0f, 0xf1e9d2)}},
    {"vintageFilm", {hex(0.0f, 0x1b1a14), hex(0.45f, 0x8c5a2b), hex(1.0f, 0xf0d9b5)}},
    {"viridis", {rgb(0.0f, 0.267004f, 0.004874f, 0.329415f), rgb(0.125f, 0.282623f, 0.140926f, 0.457517f), rgb(0.25f, 0.253935f, 0.265254f, 0.529983f), rgb(0.375f, 0.206756f, 0.371758f, 0.553117f), rgb(0.5f, 0.163625f, 0.471133f, 0.558148f), rgb(0.625f, 0.127568f, 0.566949f, 0.550556f), rgb(0.75f, 0.134692f, 0.658636f, 0.517649f), rgb(0.875f, 0.266941f, 0.748751f, 0.440573f), rgb(1.0f, 0.993248f, 0.906157f, 0.143936f)}},
    {"volcanic", {hex(0.0f, 0x0a0606), hex(0.4f, 0x3a1410), hex(0.7f, 0xc2371e), hex(0.9f, 0xf2842e), hex(1.0f, 0xffd66a)}},
    {"wine", {hex(0.0f, 0x1a0408), hex(0.4f, 0x4a0e1e), hex(0.7f, 0x8a1e3a), hex(1.0f, 0xd67a8a)}},
};
  // clang-format on
  for (const GradientPreset& p : presets)
    if (p.name == name) return &p;
  // Null here lets the resolver go on to the palettes.
  return nullptr;
}

}  // namespace

// Gives the palette as plain bytes without positions, for callers that need the colours
// themselves. Presets are not searched, so "sepia" gives nothing here while "sepiaPrint" gives
// four colours.
std::optional<std::vector<Rgb8>> named_palette_colors(std::string_view name) {
  const NamedPalette* p = find_palette(name);
  // An empty optional means an unknown name. A palette row without colours would instead give an
  // empty vector, unlike in the stops version below; no present row is empty.
  if (!p) return std::nullopt;
  std::vector<Rgb8> out;
  out.reserve(p->colors.size());
  // Splits each colour into red, green and blue: 0x8bac0f becomes 139, 172, 15. The explicit casts
  // are needed because the braces do not allow a narrowing conversion from 32 bits to a byte.
  for (std::uint32_t c : p->colors)
    out.push_back({std::uint8_t(c >> 16 & 0xff), std::uint8_t(c >> 8 & 0xff), std::uint8_t(c & 0xff)});
  return out;
}

// Turns the palette's colours into gradient stops whose positions come from the index alone, so
// adding or removing one colour moves the other bands.
std::optional<std::vector<GradientStop>> named_palette_stops(std::string_view name) {
  const NamedPalette* p = find_palette(name);
  // A palette without colours counts as unknown here, so a successful result has at least one
  // stop.
  if (!p || p->colors.empty()) return std::nullopt;
  const std::size_t n = p->colors.size();
  std::vector<GradientStop> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n rather than n - 1 leaves room for the last band. The four colours of "gameboy"
    // start at 0, 0.25, 0.5 and 0.75, and the last one holds from 0.75 to 1; with n - 1 it would
    // start at 1 and have no width.
    GradientStop s = hex(float(i) / float(n), p->colors[i]);
    // The helper marks stops as smooth, which would blend neighbouring colours, so this must be
    // overwritten to keep hard edges. It changes the local copy only.
    s.interpolation = StopInterpolation::Step;
    out.push_back(s);
  }
  return out;
}

// Looks only at the presets, so a palette name such as "nes" gives nothing here. The name is
// compared during the call and not kept, so the view need not outlive it.
std::optional<std::vector<GradientStop>> gradient_preset_stops(std::string_view name) {
  const GradientPreset* p = find_preset(name);
  if (!p) return std::nullopt;
  // The table is const, so this copies the stops into the optional, and the caller may change them
  // freely.
  return p->stops;
}

// For "nes" the preset search fails and the palette gives its bands; "NES" fails in both tables
// and ends at the caller's stops. A misspelt name therefore raises no error. Own stops are used
// only when no table supplies the name, so they are ignored for "sunset" even if given.
std::vector<GradientStop> resolve_named_gradient(std::string_view name, std::span<const ColorStop> own_stops) {
  // Neither table has a row called "custom", so the test saves two searches, and it also keeps the
  // word reserved should such a row be added.
  if (name != "custom") {
    // Presets win over palettes. No name is in both tables now; a palette that reused a preset's
    // name would be hidden here, though named_palette_colors would still find it. The explicit
    // move is needed because the vector is inside the optional, so a plain return would copy it.
    if (auto stops = gradient_preset_stops(name)) return std::move(*stops);
    if (auto stops = named_palette_stops(name)) return std::move(*stops);
  }
  // Only the caller's stops are normalised; table stops are returned as they stand. An empty span
  // is passed on too, so the result for it is decided by normalize_color_stops.
  return normalize_color_stops(own_stops);
}

}  // namespace qv::effects
