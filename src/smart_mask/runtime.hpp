// The smart masks' managed state: the cached inference sessions of the automatic matte model
// and of the point-prompted pair, the one kept image embedding, the cancellable requests, and
// the two stores that keep what the models make from growing without bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inference/session.hpp"
#include "state/asset_store.hpp"
#include "utils/guarded.hpp"

namespace qv::smart_mask {

inline constexpr std::string_view kAutoModelId = "birefnet-lite-v1";
inline constexpr std::string_view kSamModelId = "efficientsam-ti-v1";
inline constexpr std::string_view kCancelledText = "SMART_MASK_CANCELLED:request cancelled";

// Where model folders are looked for: the resource folder first, then the development folder
// (set only in builds that have one).
struct ModelLocations {
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> development;
};
ModelLocations default_model_locations();

// The cancellation of one request: the flag is set once and never reset; the slot holds the run
// options of the inference running for the request.
struct SmartMaskCancelToken {
  std::atomic<bool> cancelled{false};
  std::mutex slot_lock;
  std::shared_ptr<inference::RunOptions> run_options;
  // Polled with the flag: the render's own cancellation, for runs made during a render.
  std::function<bool()> also_cancelled;

  bool is_cancelled() const { return cancelled.load() || (also_cancelled && also_cancelled()); }
};

struct ModelOutputTensor {
  std::vector<std::int64_t> shape;
  std::shared_ptr<const std::vector<float>> values;
};

struct SamImageEmbedding {
  std::string cacheKey;
  std::string modelId;
  std::vector<std::int64_t> shape;
  std::shared_ptr<const std::vector<float>> values;
  std::uint32_t encoderWidth = 0, encoderHeight = 0;
  std::uint32_t sourceWidth = 0, sourceHeight = 0;
};

// A session lock that remembers a holder that failed while holding it.
struct SessionLock {
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
};

struct AutoSessionSlot {
  std::string model_id;
  std::filesystem::path path;
  std::shared_ptr<inference::Session> session;
};

struct SamSessionSlot {
  std::string model_id;
  std::filesystem::path encoder_path, decoder_path;
  std::shared_ptr<inference::Session> encoder, decoder;
};

// Assets the models made that nothing else owns, kept under a byte budget: the least recently
// used are dropped from their store first. The render-time mattes live in a store of their own
// (`store`); command results are tracked here but live in the document's store.
class MatteBudget {
 public:
  explicit MatteBudget(std::uint64_t budget) : budget_(budget) {}
  // Records (or refreshes) the asset and answers the identifiers that no longer fit, oldest
  // first; never the one just recorded.
  std::vector<std::string> admit(const std::string& id, std::uint64_t bytes);
  void touch(const std::string& id);
  void forget(const std::string& id);
  void set_budget(std::uint64_t budget);
  std::uint64_t budget() const;
  std::uint64_t used() const;

 private:
  mutable std::mutex m_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::uint64_t clock_ = 0;
  struct Item {
    std::uint64_t bytes = 0, stamp = 0;
  };
  std::map<std::string, Item, std::less<>> items_;
};

inline constexpr std::uint64_t kRenderMatteBudget = 64ull << 20;
inline constexpr std::uint64_t kResultMatteBudget = 64ull << 20;

class SmartMaskRuntime {
 public:
  SessionLock lock;
  AutoSessionSlot slot;  // under `lock`
  ModelLocations locations = default_model_locations();
  // Mattes made during renders, apart from the document's assets.
  std::shared_ptr<AssetStore> render_mattes = create_asset_store();
  MatteBudget render_budget{kRenderMatteBudget};
  // Results of generate and predict in the document's store that no layer has taken up yet.
  MatteBudget result_budget{kResultMatteBudget};
};

class SmartMaskSamRuntime {
 public:
  SessionLock lock;
  SamSessionSlot slot;  // under `lock`
  ModelLocations locations = default_model_locations();
  Guarded<std::optional<SamImageEmbedding>> embedding{"smart mask embedding poisoned"};
};

class SmartMaskCancellations {
 public:
  Guarded<std::map<std::uint64_t, std::shared_ptr<SmartMaskCancelToken>>> requests{"smart mask cancellations poisoned"};
};

}  // namespace qv::smart_mask
