// The one model preview of the application: a library model downloaded in its smallest package
// (or a built-in 3D library item) in a store of its own, rendered for each camera the page asks.
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <variant>

#include "commands/stock_commands.hpp"
#include "scene3d/library.hpp"
#include "scene3d/scene_render.hpp"
#include "services/stock_models.hpp"
#include "state/asset_store.hpp"
#include "utils/guarded.hpp"
#include "utils/try.hpp"

namespace qv::commands {

namespace {

// The state from a session's creation until its model is stored; rendering in between is answered
// with an error that says the preview is loading.
struct Loading {};
using PreviewState = std::variant<Loading, AssetMeta, document::Scene3DDescriptor>;

// Held by shared pointer, because the slot, a running load and a running render may each need it
// at once. `closed` starts out unset, so a loader must assign it before publishing the session
// through open_session. The store belongs to this session, which keeps preview assets out of the
// application's own store.
struct ModelPreviewSession {
  std::string request_id;
  services::CancelFlag closed;
  std::shared_ptr<AssetStore> store = create_asset_store();
  Guarded<PreviewState> state{"Could not read model preview.", Loading{}};
};

// Holds a null pointer while no preview is open. The lock covers which session is current; the
// session's own state has a separate lock.
Guarded<std::shared_ptr<ModelPreviewSession>>& preview_slot() {
  static Guarded<std::shared_ptr<ModelPreviewSession>> slot("Could not read model preview.");
  return slot;
}

// Replaces whatever preview was open. The old session's flag is raised before its pointer is
// dropped, so a load or render still holding that session can see that it was closed.
Status<> open_session(std::shared_ptr<ModelPreviewSession> session) {
  auto slot = preview_slot().lock();
  if (!slot.ok()) return Err{std::string("Could not open model preview.")};
  if (**slot) (**slot)->closed->store(true);
  **slot = std::move(session);
  return ok_unit;
}

// The id must match, so a late close cannot shut a newer preview: after loading A and then B,
// closing A leaves B open.
void close_model_preview_session(std::string_view request_id) {
  auto slot = preview_slot().lock();
  if (!slot.ok() || !**slot || (**slot)->request_id != request_id) return;
  (**slot)->closed->store(true);
  (**slot).reset();
}

json::Value camera_value(double yaw, double pitch, double distance) {
  json::Value::Object c;
  c["distance"] = json::Value(distance);
  // The page sends no field of view, so it is the same for every camera.
  c["fov"] = json::Value(42);
  c["pitch"] = json::Value(pitch);
  c["yaw"] = json::Value(yaw);
  return json::Value(std::move(c));
}

struct View {
  std::uint32_t width = 0, height = 0;
  float yaw = 0, pitch = 0, distance = 0;
};

// Checks only presence and type; the allowed ranges are enforced by render_stock_model_preview.
Result<View> read_view(const CommandCall& call) {
  const json::Value* v = call.args.find("view");
  const auto bad = [&](std::string_view why) {
    return Err{"invalid args `view` for command `render_stock_model_preview`: " + std::string(why)};
  };
  if (!v || !v->is_object()) return bad("expected an object");
  View view;
  for (auto [key, out] : {std::pair{"width", &view.width}, std::pair{"height", &view.height}}) {
    const json::Value* n = v->find(key);
    // The size is compared before it is narrowed, because 4294967296 would otherwise turn into a
    // width of 0.
    if (!n || !n->as_u64() || *n->as_u64() > UINT32_MAX) return bad(std::string("missing or invalid `") + key + "`");
    *out = std::uint32_t(*n->as_u64());
  }
  for (auto [key, out] :
       {std::pair{"yaw", &view.yaw}, std::pair{"pitch", &view.pitch}, std::pair{"distance", &view.distance}}) {
    const json::Value* n = v->find(key);
    if (!n || !n->is_number()) return bad(std::string("missing or invalid `") + key + "`");
    *out = float(*n->as_f64());
  }
  return view;
}

// Builds a fresh scene for each request, so the camera of one render leaves no trace in the
// session.
Result<Bytes> render_model_preview_session(ModelPreviewSession& session, const View& view) {
  if (session.closed->load()) return Err{std::string("Model preview closed.")};
  PreviewState state;
  {
    QV_TRY(lock, session.state.lock());
    if (std::holds_alternative<Loading>(**lock)) return Err{std::string("Model preview is loading.")};
    // Copied so that the lock is released before the scene is built and rendered, and so that the
    // descriptor can be moved from below without emptying the session's own.
    state = **lock;
  }
  const json::Value camera = camera_value(view.yaw, view.pitch, view.distance);
  document::Scene3DDescriptor scene;
  // A built-in item is already a whole scene, so only its first child, the camera, is replaced.
  if (auto* item = std::get_if<document::Scene3DDescriptor>(&state)) {
    scene = std::move(*item);
    if (!scene.children.empty()) scene.children[0].parameters = camera;
  } else {
    const auto& meta = std::get<AssetMeta>(state);
    // A downloaded model has no scene of its own, so the cube item serves as a frame: child 0
    // receives the camera and child 2, the cube's mesh, becomes the imported model. The size check
    // below protects both indexes.
    QV_TRY(cube, scene3d::build_scene3d_library_item("shape", "cube", *session.store));
    scene = std::move(*cube);
    scene.id = "stock-model-preview-" + meta.assetId;
    if (scene.children.size() < 3) return Err{std::string("the cube library item has no mesh node")};
    scene.children[0].parameters = camera;
    json::Value::Array related, materials;
    for (const auto& id : meta.relatedAssetIds) related.emplace_back(id);
    for (const auto& m : meta.modelMaterials) {
      json::Value::Object o;
      o["index"] = json::Value(m.index);
      o["name"] = json::Value(m.name);
      materials.emplace_back(std::move(o));
    }
    json::Value::Object mesh;
    mesh["assetId"] = json::Value(meta.assetId);
    mesh["materialMode"] = json::Value("source");
    mesh["modelMaterials"] = json::Value(std::move(materials));
    mesh["relatedAssetIds"] = json::Value(std::move(related));
    mesh["scale"] = json::Value(0.88);
    scene.children[2].node_type = "importedMesh";
    scene.children[2].parameters = json::Value(std::move(mesh));
  }
  // Four zero bytes per pixel. Widening the width first makes the whole product a size_t; the
  // largest view the caller admits, 1024 by 1024, needs 4194304 bytes.
  const Bytes input(std::size_t(view.width) * view.height * 4, 0);
  return scene3d::render_scene3d_item(scene, input, view.width, view.height, session.store, std::nullopt);
}

}  // namespace

// The session is published before the download starts, so that a close or a newer load can reach
// it while the package is still arriving. The model is stored last, which is what ends the loading
// state.
CommandResult load_stock_model_preview(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  if (!services::is_valid_stock_model_id(*id)) return Err{std::string("Invalid model id.")};
  QV_TRY(slot, services::begin_stock_model_download(*request_id));
  auto session = std::make_shared<ModelPreviewSession>();
  session->request_id = *request_id;
  // Sharing the slot's cancel flag means that closing the preview also signals the download.
  session->closed = slot->cancel();
  if (auto opened = open_session(session); !opened.ok()) return Err{opened.error()};
  auto meta =
      services::run_stock_model_download(*id, std::nullopt, session->closed, progress_channel(call), *session->store);
  // Removes the session only if it is still the current one; a newer preview that took the slot
  // stays.
  if (!meta.ok()) {
    close_model_preview_session(*request_id);
    return Err{meta.error()};
  }
  // A close can arrive after the download has succeeded, so the flag is read again before the
  // model is stored.
  if (session->closed->load()) {
    close_model_preview_session(*request_id);
    return Err{std::string("Model preview closed.")};
  }
  auto state = session->state.lock();
  if (!state.ok()) return Err{std::string("Could not prepare model preview.")};
  **state = std::move(*meta);
  return Reply();
}

CommandResult load_bundled_model_preview(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  QV_TRY(id, arg<std::string>(call, "id"));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  if ((*kind != "logo" && *kind != "shape") || !services::is_uuid_text(*request_id))
    return Err{std::string("Invalid built-in model preview request.")};
  auto session = std::make_shared<ModelPreviewSession>();
  session->request_id = *request_id;
  // Nothing is downloaded here, so the session gets a flag of its own in place of a slot's.
  session->closed = std::make_shared<std::atomic<bool>>(false);
  // The item is built and stored before the session is published, so renders do not meet a loading
  // state, and a failed build leaves the previous preview open.
  QV_TRY(item, scene3d::build_scene3d_library_item(*kind, *id, *session->store));
  *session->state.lock_ignoring_poison() = std::move(*item);
  if (auto opened = open_session(std::move(session)); !opened.ok()) return Err{opened.error()};
  return Reply();
}

CommandResult render_stock_model_preview(const CommandCall& call) {
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  QV_TRY(view, read_view(call));
  // These limits also bound the memory of a render, from 16384 bytes of input at 64 by 64 upwards.
  const bool fits = std::isfinite(view->yaw) && std::isfinite(view->pitch) && std::isfinite(view->distance) &&
                    std::fabs(view->yaw) <= 360 && std::fabs(view->pitch) <= 85 && view->distance >= 1 &&
                    view->distance <= 8 && view->width >= 64 && view->width <= 1024 && view->height >= 64 &&
                    view->height <= 1024;
  if (!fits) return Err{std::string("Invalid model preview view.")};
  std::shared_ptr<ModelPreviewSession> session;
  {
    QV_TRY(slot, preview_slot().lock());
    if (!**slot || (**slot)->request_id != *request_id) return Err{std::string("Model preview closed.")};
    // The copied pointer keeps the session alive after the slot is unlocked, so a close during the
    // render cannot destroy it.
    session = **slot;
  }
  QV_TRY(pixels, render_model_preview_session(*session, *view));
  return Reply(std::move(*pixels));
}

// Closing a preview that is already gone or replaced still succeeds.
CommandResult close_stock_model_preview(const CommandCall& call) {
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  close_model_preview_session(*request_id);
  return Reply();
}

}  // namespace qv::commands
