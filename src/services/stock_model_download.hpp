// Downloading one model package of the 3D-model library: its files chosen from the manifest,
// fetched into a private folder with their sizes and digests checked, and imported. One
// download runs at a time in the whole application; the page cancels it by its request id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "state/asset_store.hpp"
#include "utils/result.hpp"

namespace qv::services {

struct StockModelFile {
  std::string relative_path;
  std::string url;
  std::string md5;
  std::uint64_t size = 0;
};

Result<std::vector<StockModelFile>> stock_model_files_for_resolution(const json::Value& manifest,
                                                                     std::string_view resolution);
// JSON text [{"resolution", "bytes"}] (in that key order) for each of "1k", "2k", "4k", "8k"
// that can be downloaded.
Result<std::string> stock_model_variants(std::string_view id);

// Any of the textual UUID forms (plain, hyphenated, braced, URN), digits in either case.
bool is_uuid_text(std::string_view text);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Proof of owning the one download; dropping it frees the slot.
class StockModelDownloadSlot {
 public:
  StockModelDownloadSlot(std::string request_id, CancelFlag cancel)
      : request_id_(std::move(request_id)), cancel_(std::move(cancel)) {}
  StockModelDownloadSlot(StockModelDownloadSlot&& o) noexcept = default;
  StockModelDownloadSlot& operator=(StockModelDownloadSlot&&) = delete;
  ~StockModelDownloadSlot();
  const CancelFlag& cancel() const { return cancel_; }

 private:
  std::string request_id_;
  CancelFlag cancel_;
};

Result<StockModelDownloadSlot> begin_stock_model_download(const std::string& request_id);
// Sets the cancel flag of the download under exactly this request id; anything else is ignored.
void cancel_stock_model(std::string_view request_id);

// Sends one {downloaded, total} message; false when the page no longer listens.
using DownloadProgressSink = std::function<bool(const json::Value&)>;

// Without a resolution, the smallest package that exists (a preview).
Result<AssetMeta> run_stock_model_download(const std::string& id, const std::optional<std::string>& resolution,
                                           const CancelFlag& cancel, const DownloadProgressSink& progress,
                                           AssetStore& store);

}  // namespace qv::services
