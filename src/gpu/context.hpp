// The process's Vulkan instance, adapter, device and queue. Created once, never torn down:
// in-flight work and pooled buffers may outlive any static destructor order.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "gpu/shared_context.hpp"
#include "utils/result.hpp"

namespace qv::gpu {

struct GpuContext {
  AdapterInfo adapter_info;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice adapter = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // Every pipeline is created through it; kept in a file between runs (pipeline_cache.hpp).
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceLimits limits{};
  VkDeviceSize max_allocation_size = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  bool hdr_target_supported = false;
  bool hdr_msaa4_supported = false;
  bool anisotropic_filtering = false;
  bool timing_enabled = false;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // Vulkan queues are externally synchronised: every submission takes this lock.
  mutable std::mutex submit_lock;

  void name_object(VkObjectType type, uint64_t handle, const std::string& label) const;
};

// The shared device, or the reason this process has no GPU.
const Result<const GpuContext*>& shared_gpu_device();

// Set once by the first device loss and never cleared (outside the test seam).
bool gpu_device_lost();
void handle_gpu_device_lost(std::string_view reason, std::string_view message);
void handle_uncaptured_gpu_error(std::string_view error);

// Forwards one failure to the page's renderer-crash hook; a no-op until set-up fills it.
void record_gpu_diagnostic(std::string_view source, std::string_view message);

// Routes a Vulkan result: device loss reaches the device-lost handler. Returns the text.
std::string vk_failure(const char* call, VkResult r);

inline constexpr const char* kGpuLog = "quorvane::gpu";

}  // namespace qv::gpu
