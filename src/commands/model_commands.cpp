/*
 * Imports 3D models into the asset store, from a path or from bytes, through one shared importer.
 * The two ways differ in the folder descriptor passed along: the path command opens the folder of
 * the model, the bytes command passes -1 for none.
 */
#include "commands/model_commands.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands/page_path.hpp"
#include "scene3d/model_import.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kModelReadFailed = "Failed to read model file: ";

AssetStore& model_asset_store(const CommandCall& call) { return call.app.state().get<AssetStore>(); }

}  // namespace

CommandResult import_model_asset_path(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(file, open_page_file(call, *path, FileKind::Any, kModelReadFailed, Irregular::Failure));
  QV_TRY(bytes, scene3d::read_model_file(file->fd.get(), kModelReadFailed));
  // The folder the grant's real path lies in: sidecars are opened beneath it and nowhere else.
  const std::filesystem::path real(file->path);
  // O_PATH yields a descriptor that serves as a starting point for opening files beneath it but
  // cannot itself be read. It has to stay open until the import below has finished.
  OwnedFd folder{::open(real.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (folder.get() < 0) return Err{"Couldn't resolve GLTF folder: " + std::string(std::strerror(errno))};
  // The name comes from the path as the page wrote it, not from the real path used for the folder.
  // An empty or non-UTF-8 name is replaced.
  std::string name = std::filesystem::path(*path).filename().string();
  if (name.empty() || to_valid_utf8(name) != name) name = "imported-model";
  QV_TRY(meta, scene3d::import_model_bytes(model_asset_store(call), std::move(*bytes), name, folder.get()));
  return Reply(json::to_value(*meta));
}

CommandResult import_model_asset_bytes(const CommandCall& call) {
  QV_TRY(bytes, arg<Bytes>(call, "bytes"));
  QV_TRY(filename, arg<std::string>(call, "filename"));
  QV_TRY(meta, scene3d::import_model_bytes(model_asset_store(call), std::move(*bytes), *filename, -1));
  return Reply(json::to_value(*meta));
}

}  // namespace qv::commands
