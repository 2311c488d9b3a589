/*
 * Turns five option texts into enum values through fixed name tables and one shared lookup. The
 * resolver runs the texts through the lookup one after another, stops at the first failure with a
 * message quoting the text, and on success stores the whole record beside the enums. The yes/no
 * query calls the same resolver and keeps only whether it succeeded, so the two cannot disagree.
 */
#include "effects/texture_displacement_options.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace qv {

namespace {

// The match is exact and case-sensitive: "wrap" finds its entry, "Wrap" yields nullopt, and the
// caller turns that into an error.
template <class E, std::size_t N>
std::optional<E> pick(const std::string& text, const std::array<std::pair<std::string_view, E>, N>& table) {
  for (const auto& [name, value] : table)
    if (name == text) return value;
  return std::nullopt;
}

using MS = DisplacementMapSource;
using DM = DisplaceMode;
using BD = DisplacementBoundary;
using CH = DisplacementChannel;
using FT = DisplacementFormType;

// The entry count is part of the type, so a new name needs it raised too; a count above the listed
// entries would leave blank names in the table.
constexpr std::array<std::pair<std::string_view, MS>, 6> kMapSources{{{"self", MS::Self},
                                                                     {"procedural", MS::Procedural},
                                                                     {"form", MS::Form},
                                                                     {"asset", MS::Asset},
                                                                     {"fracture", MS::Fracture},
                                                                     {"drops", MS::Drops}}};
constexpr std::array<std::pair<std::string_view, DM>, 3> kModes{{{"scalar", DM::Scalar}, {"gradient", DM::Gradient}, {"curl", DM::Curl}}};
constexpr std::array<std::pair<std::string_view, BD>, 3> kBoundaries{
    {{"clamp", BD::Clamp}, {"wrap", BD::Wrap}, {"transparent", BD::Transparent}}};
constexpr std::array<std::pair<std::string_view, CH>, 5> kChannels{
    {{"luminance", CH::Luminance}, {"red", CH::Red}, {"green", CH::Green}, {"blue", CH::Blue}, {"alpha", CH::Alpha}}};
constexpr std::array<std::pair<std::string_view, FT>, 5> kFormTypes{
    {{"fbm", FT::Fbm}, {"curl", FT::Curl}, {"contours", FT::Contours}, {"ribbons", FT::Ribbons}, {"soap", FT::Soap}}};

}  // namespace

Result<TextureDisplacementOptions> resolve_texture_displacement_options(TextureDisplacementParameters p) {
  auto source = pick(p.mapSource, kMapSources);
  if (!source) return Err{"Unknown texture displacement map source: " + p.mapSource};
  auto mode = pick(p.displaceMode, kModes);
  if (!mode) return Err{"Unknown texture displacement mode: " + p.displaceMode};
  auto boundary = pick(p.boundary, kBoundaries);
  if (!boundary) return Err{"Unknown texture displacement boundary: " + p.boundary};
  auto channel = pick(p.channel, kChannels);
  if (!channel) return Err{"Unknown texture displacement channel: " + p.channel};
  auto form = pick(p.formType, kFormTypes);
  if (!form) return Err{"Unknown texture displacement FORM type: " + p.formType};
  // The record is moved only here, once no error message needs its texts any more. The order must
  // follow the member order of the options struct.
  return TextureDisplacementOptions{*source, *mode, *boundary, *channel, *form, std::move(p)};
}

bool texture_displacement_options_resolve(TextureDisplacementParameters parameters) {
  return resolve_texture_displacement_options(std::move(parameters)).ok();
}

}  // namespace qv
