/*
 * Keeps the driver's pipeline cache in a file between runs, behind a header that ties the data to
 * one device, driver and build. Opening reads the file and seeds the VkPipelineCache. After that
 * each new pipeline raises a counter, and a delayed thread, a direct save or the process's exit
 * fetches the cache's data and writes it when its checksum differs from the file's. One CacheFile
 * holds this state: its mutex covers the plain fields, and its two atomics are also used outside
 * the lock. A file that fails a check counts as no file.
 */
#include "gpu/pipeline_cache.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "gpu/context.hpp"
#include "gpu/embedded_shaders.hpp"
#include "gpu/env_switch.hpp"
#include "logging/logging.hpp"
#include "utils/atomic_file.hpp"
#include "utils/siphash.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::gpu {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'P', 'I', 'P', 'E', 'C', 'A'};
// Raise it when FileHeader changes, so that files in the old layout are refused.
constexpr uint32_t kFormat = 1;
constexpr auto kWriteCadence = std::chrono::seconds(5);
// A cache past this is not ours to load.
constexpr uint64_t kMaxData = uint64_t(1) << 30;

// Copied to and from the file as raw bytes: 8 of magic, four 4-byte fields, the 16-byte UUID and
// three 8-byte fields make 64, with no padding.
struct FileHeader {
  char magic[8];
  uint32_t format;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t driver_version;
  uint8_t cache_uuid[VK_UUID_SIZE];
  uint64_t build;
  uint64_t size;
  uint64_t checksum;
};
static_assert(sizeof(FileHeader) == 64);

uint64_t checksum(std::span<const uint8_t> data) {
  auto h = SipHasher::sip13();
  h.write(data.data(), data.size());
  return h.finish();
}

// The build's part of the key: its version and every embedded module, so a rebuilt shader
// never meets the code compiled from its old form.
uint64_t build_key() {
  auto h = SipHasher::sip13();
  h.write_text(QV_VERSION);
  for (const auto& shader : embedded_shaders()) {
    h.write_text(shader.name);
    // The length goes in before the words, so that words moved from one module to the next do not
    // hash alike.
    h.write_u64(shader.spirv.size());
    h.write(shader.spirv.data(), shader.spirv.size_bytes());
  }
  for (const auto& shader : specialised_shaders()) {
    h.write_text(shader.name);
    h.write_u64(shader.key);
    h.write_u64(shader.spirv.size());
    h.write(shader.spirv.data(), shader.spirv.size_bytes());
  }
  return h.finish();
}

PipelineCacheKey device_key(const GpuContext& ctx) {
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(ctx.adapter, &props);
  PipelineCacheKey key{props.vendorID, props.deviceID, props.driverVersion, {}, build_key()};
  std::memcpy(key.cache_uuid.data(), props.pipelineCacheUUID, VK_UUID_SIZE);
  return key;
}

std::vector<uint8_t> ignored(const std::string& path, const char* reason) {
  log::warn(kGpuLog, "pipeline cache file ignored", {{"path", path}, {"reason", reason}});
  return {};
}

// The process's one cache and its file.
struct CacheFile {
  std::mutex lock;
  const GpuContext* ctx = nullptr;
  VkPipelineCache cache = VK_NULL_HANDLE;
  std::string path;
  PipelineCacheKey key;
  uint64_t file_checksum = 0;  // of the data the file holds, when it holds any
  bool file_has_data = false;
  std::atomic<uint64_t> added{0};
  uint64_t saved = 0;  // `added` at the last comparison with the file
  std::atomic<bool> write_pending{false};
};

CacheFile& cache_file() {
  static auto* file = new CacheFile;  // never destroyed: the exit's write still reads it
  return *file;
}

// The caller holds the lock. On an error `saved` stays as it was, so a later call tries again.
Status<> save_locked(CacheFile& f) {
  // Read before the data is fetched: if a pipeline added meanwhile makes the count 8, 7 is still
  // stored as saved, and the next save looks again.
  const uint64_t added = f.added.load();
  if (f.cache == VK_NULL_HANDLE || added == f.saved) return ok_unit;
  size_t size = 0;
  if (VkResult r = vkGetPipelineCacheData(f.ctx->device, f.cache, &size, nullptr); r != VK_SUCCESS)
    return Err{vk_failure("vkGetPipelineCacheData", r)};
  std::vector<uint8_t> data(size);
  // The first call gave the size, this one gives the bytes; the driver may return fewer, hence the
  // resize after it.
  if (VkResult r = vkGetPipelineCacheData(f.ctx->device, f.cache, &size, data.data()); r != VK_SUCCESS)
    return Err{vk_failure("vkGetPipelineCacheData", r)};
  data.resize(size);
  const uint64_t sum = checksum(data);
  // New pipelines need not change the data, as on a driver that keeps nothing in it; equal bytes
  // are not written again.
  if (!f.file_has_data || sum != f.file_checksum) {
    if (auto s = write_pipeline_cache_file(f.path, f.key, data); !s.ok()) return s;
    f.file_checksum = sum;
    f.file_has_data = true;
  }
  f.saved = added;
  return ok_unit;
}

void save_at_exit() {
  CacheFile& f = cache_file();
  std::lock_guard guard(f.lock);
  if (auto s = save_locked(f); !s.ok())
    log::warn(kGpuLog, "pipeline cache not written", {{"path", f.path}, {"error", s.error()}});
}

}  // namespace

std::optional<std::string> pipeline_cache_path() {
  if (auto chosen = read_env_utf8("QUORVANE_PIPELINE_CACHE"))
    return chosen->empty() ? std::nullopt : std::optional(*chosen);
  auto folder = app_cache_dir(kAppIdentifier);
  if (!folder.ok()) return std::nullopt;
  return *folder + "/pipeline-cache.bin";
}

std::optional<std::string> point_driver_shader_cache() {
  // Either variable counts as the user's choice, even when it is empty.
  if (std::getenv("MESA_SHADER_CACHE_DIR") || std::getenv("MESA_GLSL_CACHE_DIR")) return std::nullopt;
  auto folder = app_cache_dir(kAppIdentifier);
  if (!folder.ok()) return std::nullopt;
  // Mesa makes the last folder of the path only.
  const std::string dir = *folder + "/mesa-shader-cache";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || ::setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 0) != 0) return std::nullopt;
  return dir;
}

std::vector<uint8_t> read_pipeline_cache_file(const std::string& path, const PipelineCacheKey& key) {
  std::ifstream in(path, std::ios::binary);
  // No file is the normal first run, so it is not logged.
  if (!in) return {};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileHeader h;
  // Must come before the copy, and keeps the subtraction below from wrapping.
  if (bytes.size() < sizeof h) return ignored(path, "truncated");
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat) return ignored(path, "not a cache file");
  PipelineCacheKey written{h.vendor_id, h.device_id, h.driver_version, {}, h.build};
  std::memcpy(written.cache_uuid.data(), h.cache_uuid, VK_UUID_SIZE);
  if (!(written == key)) return ignored(path, "written for another device, driver or build");
  // The stated size must match exactly: a file of 1064 bytes has to state 1000, and extra bytes at
  // the end are refused as well.
  if (h.size > kMaxData || bytes.size() - sizeof h != h.size) return ignored(path, "truncated");
  std::vector<uint8_t> data(bytes.begin() + sizeof h, bytes.end());
  if (checksum(data) != h.checksum) return ignored(path, "damaged");
  return data;
}

Status<> write_pipeline_cache_file(const std::string& path, const PipelineCacheKey& key,
                                   std::span<const uint8_t> data) {
  FileHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  h.vendor_id = key.vendor_id;
  h.device_id = key.device_id;
  h.driver_version = key.driver_version;
  std::memcpy(h.cache_uuid, key.cache_uuid.data(), VK_UUID_SIZE);
  h.build = key.build;
  h.size = data.size();
  h.checksum = checksum(data);
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
  return write_file_atomically(path, bytes);
}

VkPipelineCache open_pipeline_cache(const GpuContext& ctx) {
  auto path = pipeline_cache_path();
  if (!path) return VK_NULL_HANDLE;
  CacheFile& f = cache_file();
  std::lock_guard guard(f.lock);
  // Kept for later saves, so the context must still be there for the exit's write.
  f.ctx = &ctx;
  f.path = *path;
  f.key = device_key(ctx);
  const auto data = read_pipeline_cache_file(f.path, f.key);
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  if (vkCreatePipelineCache(ctx.device, &info, nullptr, &f.cache) != VK_SUCCESS) {
    // The driver refused the file's data: start empty and let the next write replace it.
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    if (VkResult r = vkCreatePipelineCache(ctx.device, &info, nullptr, &f.cache); r != VK_SUCCESS) {
      log::warn(kGpuLog, "no pipeline cache", {{"error", vk_failure("vkCreatePipelineCache", r)}});
      f.cache = VK_NULL_HANDLE;
      return VK_NULL_HANDLE;
    }
  } else if (!data.empty()) {
    // Reached only when the driver took the file's data; after a refusal the file counts as
    // holding none, and the next save replaces it.
    f.file_checksum = checksum(data);
    f.file_has_data = true;
  }
  std::atexit(save_at_exit);
  return f.cache;
}

void note_new_pipelines(const GpuContext& ctx) {
  CacheFile& f = cache_file();
  if (ctx.pipeline_cache == VK_NULL_HANDLE) return;
  // Raised before the flag is tested: a thread still asleep clears the flag and then saves, so it
  // picks this pipeline up too. Pipelines at 0, 1 and 3 seconds share the write at 5.
  f.added.fetch_add(1);
  if (f.write_pending.exchange(true)) return;
  try {
    std::thread([&ctx] {
      std::this_thread::sleep_for(kWriteCadence);
      // Cleared before the save and not after it, so that a pipeline arriving while the data is
      // fetched starts a thread of its own.
      cache_file().write_pending.store(false);
      if (auto s = save_pipeline_cache(ctx); !s.ok())
        log::warn(kGpuLog, "pipeline cache not written", {{"error", s.error()}});
    }).detach();
  } catch (const std::system_error&) {
    f.write_pending.store(false);  // the exit's write still comes
  }
}

Status<> save_pipeline_cache(const GpuContext& ctx) {
  CacheFile& f = cache_file();
  if (ctx.pipeline_cache == VK_NULL_HANDLE) return ok_unit;
  std::lock_guard guard(f.lock);
  return save_locked(f);
}

}  // namespace qv::gpu
