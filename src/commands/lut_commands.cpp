/*
 * Checks a .cube file by parsing it in full and answers only its description; the parsed table is
 * dropped when the command returns.
 */
#include "commands/lut_commands.hpp"

#include "commands/page_path.hpp"
#include "effects/colour/lut/cube_parser.hpp"

namespace qv::commands {

CommandResult probe_cube_file(const CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path.ok()) return Err{path.error()};
  QV_TRY(file, open_page_file(call, *path, FileKind::Lut, "Couldn't read LUT file: " + *path + ": "));
  // The parser reads the descriptor opened above, so the file it parses is the one that was
  // admitted.
  auto lut = effects::load_cube_lut_file(file->fd.get(), *path);
  if (!lut.ok()) return Err{effects::format_cube_lut_error(lut.error())};
  json::Value::Object answer;
  answer["title"] = lut->title ? json::Value(*lut->title) : json::Value();
  answer["size"] = json::Value(std::uint64_t(lut->size));
  answer["kind"] = json::Value(std::string_view(lut->kind == effects::CubeLutKind::Lut1d ? "1D" : "3D"));
  answer["path"] = json::Value(*path);
  return Reply(json::Value(std::move(answer)));
}

}  // namespace qv::commands
