/*
 * Turns an image, or an image plus pins, into a matte stored as a PNG asset, and reports which
 * models are installed. The automatic path does this in one request. The pin path needs two:
 * prepare encodes the image and leaves the embedding in the runtime's slot, and predict decodes
 * pins against that embedding as long as key and model still match. A request with an id registers
 * a cancel token that the jobs check between their stages and that the cancel command reaches
 * through the shared map.
 */
#include "commands/smart_mask_commands.hpp"

#include <ctime>
#include <exception>

#include "json/record.hpp"
#include "logging/logging.hpp"
#include "smart_mask/automatic.hpp"
#include "smart_mask/pinned.hpp"
#include "smart_mask/render_matte.hpp"
#include "smart_mask/sessions.hpp"
#include "state/asset_store.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace sm = smart_mask;

namespace {

// The page can send many pins; more than this is refused rather than fed to the decoder.
constexpr std::size_t kMaxPrompts = 256;

// Shared by the automatic matte and the SAM prepare step. The first merely echoes cacheKey in its
// result, while the second stores the embedding under it, so a later predict must send the same
// key.
struct SmartMaskGenerateRequest {
  std::string modelId;
  std::string imageB64;
  std::string cacheKey;
  std::optional<std::uint64_t> requestId;
};

// Carries two keys: cacheKey selects the prepared embedding, and assetCacheKey comes back as the
// cacheKey of the finished matte.
struct SmartMaskSamPredictRequest {
  std::string modelId;
  std::string cacheKey;
  std::string assetCacheKey;
  std::vector<effects::SmartMaskSamPrompt> prompts;
  std::optional<std::uint64_t> requestId;
};

// Has no record description, unlike its neighbours, because result_json writes it by hand.
struct SmartMaskResult {
  std::string assetId;
  AssetMeta assetMeta;
  std::string cacheKey;
  std::string modelId;
};

// width and height are the size of the encoder input; sourceWidth and sourceHeight are the size of
// the decoded image.
struct SmartMaskSamPrepareResult {
  std::string cacheKey;
  std::string modelId;
  std::uint32_t width = 0, height = 0;
  std::uint32_t sourceWidth = 0, sourceHeight = 0;
};

// Either message or modelPath ends up set: the message tells why the model cannot be used, the
// path is filled in once its files are found.
struct SmartMaskModelStatus {
  bool available = false;
  bool modelInstalled = false;
  std::string modelId;
  std::vector<std::string> providers;
  std::optional<std::string> modelPath;
  std::optional<std::string> message;
};

// The pointer parameter is never read; its type alone selects the overload. The description is
// built on the first call and shared afterwards.
const json::RecordDesc& record_desc(const SmartMaskGenerateRequest*) {
  using R = SmartMaskGenerateRequest;
  using json::field;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskGenerateRequest", {field<&R::modelId>("modelId"), field<&R::imageB64>("imageB64"),
                                   field<&R::cacheKey>("cacheKey"), field<&R::requestId>("requestId")});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskSamPredictRequest*) {
  using R = SmartMaskSamPredictRequest;
  using json::field;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskSamPredictRequest",
      {field<&R::modelId>("modelId"), field<&R::cacheKey>("cacheKey"), field<&R::assetCacheKey>("assetCacheKey"),
       field<&R::prompts>("prompts"), field<&R::requestId>("requestId")});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskSamPrepareResult*) {
  using R = SmartMaskSamPrepareResult;
  using json::field;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskSamPrepareResult",
      {field<&R::cacheKey>("cacheKey"), field<&R::modelId>("modelId"), field<&R::width>("width"),
       field<&R::height>("height"), field<&R::sourceWidth>("sourceWidth"), field<&R::sourceHeight>("sourceHeight")});
  return d;
}

const json::RecordDesc& record_desc(const SmartMaskModelStatus*) {
  using R = SmartMaskModelStatus;
  using json::field;
  // The two optional keys are left out of the JSON when unset, instead of being written without a
  // value.
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskModelStatus",
      {field<&R::available>("available"), field<&R::modelInstalled>("modelInstalled"), field<&R::modelId>("modelId"),
       field<&R::providers>("providers"), field<&R::modelPath>("modelPath").omit_if_none(), field<&R::message>("message").omit_if_none()});
  return d;
}

using Token = std::shared_ptr<sm::SmartMaskCancelToken>;

// Registered while the command runs, removed however it ends.
class Registration {
 public:
  // A request without an id gets no token and no map entry, so it cannot be cancelled.
  Registration(sm::SmartMaskCancellations& map, std::optional<std::uint64_t> id) : map_(map), id_(id) {
    if (!id) return;
    token_ = std::make_shared<sm::SmartMaskCancelToken>();
    // The lock is held for the insertion alone. The map and this object share the token, so it
    // outlives whichever lets go first.
    if (auto l = map_.requests.lock(); l.ok()) (**l)[*id] = token_;
  }
  // The cancel command may already have taken the entry out; erasing an absent key does nothing.
  ~Registration() {
    if (!id_) return;
    if (auto l = map_.requests.lock(); l.ok()) (**l).erase(*id_);
  }
  // A copy's destructor would remove the entry while the request is still running.
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  const Token& token() const { return token_; }

 private:
  sm::SmartMaskCancellations& map_;
  std::optional<std::uint64_t> id_;
  Token token_;
};

// A null token, from a request without an id, passes. The jobs call this around their long steps,
// so a cancelled request ends before the next stage starts.
Status<> check(const Token& token) {
  if (token && token->is_cancelled()) return Err{std::string(sm::kCancelledText)};
  return ok_unit;
}

// Fills 15 characters plus the terminator, well within the buffer. The resolution is one second,
// so two mattes can share a name; the asset id comes from their content instead.
std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Stores the matte in the document's store; results nobody took up are bounded by the budget.
Result<AssetMeta> store_matte(const CommandCall& call, const sm::Matte& matte, std::string_view prefix) {
  auto png = sm::encode_matte_png(matte);
  if (!png.ok()) return Err{std::move(png).error()};
  // Size and id are both taken before the bytes are moved into the store.
  const std::uint64_t bytes = png->size();
  AssetStore& store = call.app.state().get<AssetStore>();
  const std::string id = content_asset_id(*png);
  auto meta = import_raster_asset_bytes(store, id, std::move(*png), std::string(prefix) + utc_stamp() + ".png");
  if (!meta.ok()) return Err{sm::asset_add_failed(meta.error())};
  auto& runtime = call.app.state().get<sm::SmartMaskRuntime>();
  // The budget is told of the new asset once the import has succeeded, and the ids it hands back
  // are removed from the store.
  sm::remove_assets(store, runtime.result_budget.admit(meta->assetId, bytes));
  return std::move(*meta);
}

std::string result_json(const SmartMaskResult& r) {
  // The meta's own writer keeps its optional keys out.
  return "{\"assetId\":" + json::to_compact(r.assetId) + ",\"assetMeta\":" + serialize_asset_meta(r.assetMeta) +
         ",\"cacheKey\":" + json::to_compact(r.cacheKey) + ",\"modelId\":" + json::to_compact(r.modelId) + "}";
}

// Runs a job; anything it throws becomes the worker text.
template <class Job>
CommandResult run_job(std::string_view worker_text, Job job) {
  // An error the job returns passes through unchanged, with its own prefix; only exceptions get
  // the worker text. The job runs to its end inside this call, so its lambda may capture locals by
  // reference.
  try {
    return job();
  } catch (const std::exception& e) {
    return Err{std::string(worker_text) + e.what()};
  } catch (...) {
    return Err{std::string(worker_text) + "unknown failure"};
  }
}

// Finds the model before decoding the image, so a missing model is reported without that work. The
// steps then run in order: decode, prepare, infer, convert, store.
Result<SmartMaskResult> generate_job(const CommandCall& call, const SmartMaskGenerateRequest& r, const Token& token) {
  auto& runtime = call.app.state().get<sm::SmartMaskRuntime>();
  QV_TRY(c1, check(token));
  QV_TRY(manifest, sm::load_birefnet_manifest(runtime.locations));
  QV_TRY(file, sm::find_birefnet_model_file(runtime.locations, *manifest));
  QV_TRY(image, sm::decode_smart_mask_image_data(r.imageB64));
  // The prepared input is kept after inference because converting the output back to the image's
  // size needs it along with the manifest.
  const sm::BirefnetInput in = sm::prepare_birefnet_input(image->pixels, image->width, image->height, *manifest);
  QV_TRY(c2, check(token));
  QV_TRY(out, sm::run_smart_mask_session(runtime, *manifest, *file, in.values, token));
  QV_TRY(c3, check(token));
  QV_TRY(matte, sm::birefnet_output_to_matte(*out, in, *manifest, image->width, image->height));
  QV_TRY(meta, store_matte(call, *matte, "smart-mask-"));
  log::info("quorvane::smart_mask", "Smart Mask matte asset stored",
            {{"model_id", manifest->id},
             {"asset_id", meta->assetId},
             {"width", std::to_string(meta->width)},
             {"height", std::to_string(meta->height)}});
  return SmartMaskResult{meta->assetId, *meta, r.cacheKey, manifest->id};
}

// Leaves its real result in the runtime's embedding slot; the reply carries just the keys and
// sizes.
Result<SmartMaskSamPrepareResult> prepare_job(const CommandCall& call, const SmartMaskGenerateRequest& r,
                                              const Token& token) {
  auto& runtime = call.app.state().get<sm::SmartMaskSamRuntime>();
  QV_TRY(c1, check(token));
  QV_TRY(manifest, sm::load_efficientsam_manifest(runtime.locations));
  QV_TRY(files, sm::find_efficientsam_model_files(runtime.locations, *manifest));
  QV_TRY(image, sm::decode_smart_mask_image_data(r.imageB64));
  const sm::SamEncoderInput in =
      sm::prepare_efficientsam_input(image->pixels, image->width, image->height, manifest->maxInputDimension);
  QV_TRY(c2, check(token));
  QV_TRY(emb, sm::run_efficientsam_encoder(runtime, *manifest, files->first, files->second, in, token));
  QV_TRY(c3, check(token));
  // Locked after the encoder has finished, so the slot stays free during the long run. It holds a
  // single embedding, and a new one replaces whatever was there. A cancelled request has returned
  // by now and leaves the old one in place.
  QV_TRY(slot, runtime.embedding.lock());
  **slot = sm::SamImageEmbedding{r.cacheKey, manifest->id, emb->shape, emb->values, in.width, in.height,
                                 image->width, image->height};
  log::info("quorvane::smart_mask", "Smart Mask SAM embedding prepared",
            {{"model_id", manifest->id},
             {"width", std::to_string(in.width)},
             {"height", std::to_string(in.height)},
             {"source_width", std::to_string(image->width)},
             {"source_height", std::to_string(image->height)}});
  return SmartMaskSamPrepareResult{r.cacheKey, manifest->id, in.width, in.height, image->width, image->height};
}

// Depends on an earlier prepare with the same cacheKey and modelId. An empty pin list is refused
// before any model file is looked up.
Result<SmartMaskResult> predict_job(const CommandCall& call, const SmartMaskSamPredictRequest& r, const Token& token) {
  if (r.prompts.empty()) return Err{std::string(sm::kNeedsPin)};
  auto& runtime = call.app.state().get<sm::SmartMaskSamRuntime>();
  QV_TRY(c1, check(token));
  QV_TRY(manifest, sm::load_efficientsam_manifest(runtime.locations));
  QV_TRY(files, sm::find_efficientsam_model_files(runtime.locations, *manifest));
  std::optional<sm::SamImageEmbedding> kept;
  {
    // The embedding is copied inside this block so that the lock is released before decoding. A
    // prepare running meanwhile can replace the slot without touching the copy.
    QV_TRY(slot, runtime.embedding.lock());
    if (**slot && (**slot)->cacheKey == r.cacheKey && (**slot)->modelId == r.modelId) kept = **slot;
  }
  if (!kept) return Err{std::string("SMART_MASK_SAM_CACHE:SAM embedding is missing or out of date; prepare first")};
  QV_TRY(mask, sm::run_efficientsam_decoder(runtime, *manifest, files->first, files->second, *kept, r.prompts, token));
  QV_TRY(c2, check(token));
  // Uses the source size kept with the embedding, not the encoder's input size, so the matte fits
  // the original image.
  QV_TRY(matte, sm::sam_mask_to_matte(*mask, kept->sourceWidth, kept->sourceHeight));
  QV_TRY(meta, store_matte(call, *matte, "smart-mask-sam-"));
  log::info("quorvane::smart_mask", "Smart Mask SAM matte asset stored",
            {{"model_id", manifest->id},
             {"asset_id", meta->assetId},
             {"width", std::to_string(meta->width)},
             {"height", std::to_string(meta->height)},
             {"prompts", std::to_string(r.prompts.size())}});
  return SmartMaskResult{meta->assetId, *meta, r.assetCacheKey, manifest->id};
}

sm::SmartMaskCancellations& cancellations(const CommandCall& call) {
  return call.app.state().get<sm::SmartMaskCancellations>();
}

}  // namespace

// The model id is checked before registration, so a refused request never enters the cancellation
// map. reg is declared outside the job and removes its entry after the job has ended, whether it
// returned or threw.
CommandResult smart_mask_generate(const CommandCall& call) {
  QV_TRY(r, arg<SmartMaskGenerateRequest>(call, "request"));
  if (r->modelId != sm::kAutoModelId) return Err{"SMART_MASK_UNSUPPORTED:unknown Smart Mask model id " + r->modelId};
  Registration reg(cancellations(call), r->requestId);
  return run_job("SMART_MASK_WORKER:generation worker failed: ", [&]() -> CommandResult {
    QV_TRY(result, generate_job(call, *r, reg.token()));
    return Reply(JsonText{result_json(*result)});
  });
}

// Takes the same request type as the automatic matte but accepts the SAM model id alone.
CommandResult smart_mask_sam_prepare(const CommandCall& call) {
  QV_TRY(r, arg<SmartMaskGenerateRequest>(call, "request"));
  if (r->modelId != sm::kSamModelId) return Err{"SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id " + r->modelId};
  Registration reg(cancellations(call), r->requestId);
  return run_job("SMART_MASK_SAM_WORKER:prepare worker failed: ", [&]() -> CommandResult {
    QV_TRY(result, prepare_job(call, *r, reg.token()));
    return Reply(JsonText{json::to_compact(*result)});
  });
}

CommandResult smart_mask_sam_predict(const CommandCall& call) {
  QV_TRY(r, arg<SmartMaskSamPredictRequest>(call, "request"));
  if (r->modelId != sm::kSamModelId) return Err{"SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id " + r->modelId};
  // 256 pins pass and 257 are refused here, before registration; zero pins are refused later,
  // inside the job.
  if (r->prompts.size() > kMaxPrompts)
    return Err{"SMART_MASK_SAM_PROMPTS:Pin selection takes at most " + std::to_string(kMaxPrompts) + " pins, given " +
               std::to_string(r->prompts.size())};
  Registration reg(cancellations(call), r->requestId);
  return run_job("SMART_MASK_SAM_WORKER:predict worker failed: ", [&]() -> CommandResult {
    QV_TRY(result, predict_job(call, *r, reg.token()));
    return Reply(JsonText{result_json(*result)});
  });
}

namespace {

CommandResult status_reply(SmartMaskModelStatus s) { return Reply(JsonText{json::to_compact(s)}); }

}  // namespace

// A missing manifest or model file is not a command error: the reply still succeeds, with both
// flags false and the reason in message.
CommandResult smart_mask_status(const CommandCall& call) {
  auto& runtime = call.app.state().get<sm::SmartMaskRuntime>();
  SmartMaskModelStatus s{false, false, std::string(sm::kAutoModelId), sm::smart_mask_execution_providers(), {}, {}};
  auto manifest = sm::load_birefnet_manifest(runtime.locations);
  // The comma expression stores the message first and then returns the reply.
  if (!manifest.ok()) return s.message = manifest.error(), status_reply(std::move(s));
  // The manifest's own id replaces the built-in one from here on, even if the model file turns out
  // to be missing.
  s.modelId = manifest->id;
  auto file = sm::find_birefnet_model_file(runtime.locations, *manifest);
  if (!file.ok()) return s.message = file.error(), status_reply(std::move(s));
  s.available = s.modelInstalled = true;
  s.modelPath = file->string();
  return status_reply(std::move(s));
}

// Follows the same steps as the automatic model's status, but the model counts as installed when
// the lookup yields its pair of files.
CommandResult smart_mask_sam_status(const CommandCall& call) {
  auto& runtime = call.app.state().get<sm::SmartMaskSamRuntime>();
  SmartMaskModelStatus s{false, false, std::string(sm::kSamModelId), sm::smart_mask_execution_providers(), {}, {}};
  auto manifest = sm::load_efficientsam_manifest(runtime.locations);
  if (!manifest.ok()) return s.message = manifest.error(), status_reply(std::move(s));
  s.modelId = manifest->id;
  auto files = sm::find_efficientsam_model_files(runtime.locations, *manifest);
  if (!files.ok()) return s.message = files.error(), status_reply(std::move(s));
  s.available = s.modelInstalled = true;
  // Both paths share one string, joined by a semicolon, in the order the encoder and decoder calls
  // receive them.
  s.modelPath = files->first.string() + ";" + files->second.string();
  return status_reply(std::move(s));
}

// Answers true when a registered request was found and signalled. False means the id is not in the
// map: it was never registered, has finished or was cancelled before.
CommandResult cancel_smart_mask_request(const CommandCall& call) {
  QV_TRY(id, arg<std::uint64_t>(call, "requestId"));
  Token token;
  {
    QV_TRY(map, cancellations(call).requests.lock());
    auto it = (**map).find(*id);
    if (it == (**map).end()) return Reply(json::Value(false));
    // The token is moved out before its entry is erased and signalled after the lock is released,
    // so other requests can register or leave meanwhile.
    token = std::move(it->second);
    (**map).erase(it);
  }
  sm::cancel_token(*token);
  return Reply(json::Value(true));
}

}  // namespace qv::commands
