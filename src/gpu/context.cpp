/*
 * Creates the process's one Vulkan instance, device and compute queue at the first request and
 * returns that same result, success or failure, to every later caller. Creation runs in a fixed
 * order: environment switches, instance, adapter, capabilities, device and queue, then the
 * pipeline cache, each step using handles from the ones before. Failures reported by Vulkan go to
 * the log and to the crash hook, and a lost device also raises a process-wide flag. The context is
 * not freed on success; an exit handler waits for its queue instead.
 */
#include "gpu/context.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gpu/crash_hook.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/pipeline_cache.hpp"
#include "gpu/test_seam.hpp"
#include "logging/logging.hpp"

namespace qv::gpu {
namespace {

// Stays raised once set; only the test seam lowers it.
std::atomic<bool> device_lost_flag{false};
// Exit handlers take no argument, so the context reaches `finish_queued_work_at_exit` through this
// pointer. It is null until a device has been made.
std::atomic<const GpuContext*> exiting_device{nullptr};

// The device is never destroyed, but work still queued at exit runs on the driver's threads while
// the exit handlers tear down what they use (lavapipe's JIT among them): let it finish first. A
// submitter that keeps the queue past the bound is left alone rather than waited for forever.
void finish_queued_work_at_exit() {
  const GpuContext* c = exiting_device.load();
  if (!c) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Vulkan requires that no other thread uses the queue during `vkQueueWaitIdle`, hence the submit
  // lock. Taking it by `try_lock` every 5 ms, rather than blocking, is what allows the wait for it
  // to end after 10 seconds. That bound covers the lock only, not the idle wait below.
  std::unique_lock guard(c->submit_lock, std::defer_lock);
  while (!guard.try_lock()) {
    if (std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  vkQueueWaitIdle(c->queue);
}

// Codes without a case share one generic text, so the number itself is not reported.
const char* vk_result_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    default:
      return "VkResult error";
  }
}

DeviceType device_type_of(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // The messenger also subscribes to warnings, but only errors are passed on. A message without
  // text still gets reported, under a generic name.
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    handle_uncaptured_gpu_error(data && data->pMessage ? data->pMessage : "validation error");
  // Returning `VK_FALSE` lets the Vulkan call that raised the message go on; `VK_TRUE` would abort
  // it.
  return VK_FALSE;
}

// The usual two-call query: the first call gets the count, the second fills the vector. If the
// enumeration yields nothing the name counts as absent and the extension is not requested.
bool has_instance_extension(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> props(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, props.data());
  return std::any_of(props.begin(), props.end(),
                     [&](const auto& p) { return std::strcmp(p.extensionName, name) == 0; });
}

bool has_layer(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> props(n);
  vkEnumerateInstanceLayerProperties(&n, props.data());
  return std::any_of(props.begin(), props.end(), [&](const auto& p) { return std::strcmp(p.layerName, name) == 0; });
}

// A compute-capable queue family, or none.
std::optional<uint32_t> compute_family(VkPhysicalDevice pd) {
  // The lowest matching index wins, even if a later family is meant for compute alone.
  uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
  std::vector<VkQueueFamilyProperties> fams(n);
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, fams.data());
  for (uint32_t i = 0; i < n; ++i)
    if (fams[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  return std::nullopt;
}

// Vulkan has no power preference: the three requests become a preference order of device
// types (discrete, then integrated, then any software or other adapter).
VkPhysicalDevice choose_adapter(VkInstance instance) {
  uint32_t n = 0;
  if (vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS || n == 0) return VK_NULL_HANDLE;
  std::vector<VkPhysicalDevice> all(n);
  vkEnumeratePhysicalDevices(instance, &n, all.data());
  std::vector<VkPhysicalDevice> usable;
  for (auto pd : all) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(pd, &p);
    // Adapters below Vulkan 1.3 or without a compute queue are dropped here, before any preference
    // applies. `create_gpu_context` relies on this when it dereferences `compute_family` for the
    // chosen adapter.
    if (p.apiVersion >= VK_API_VERSION_1_3 && compute_family(pd)) usable.push_back(pd);
  }
  // Type decides first and the driver's order second: from software, integrated and discrete
  // adapters, listed in that order, the discrete one is taken.
  for (VkPhysicalDeviceType want : {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}) {
    for (auto pd : usable) {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(pd, &p);
      if (p.deviceType == want) return pd;
    }
  }
  // Reached when neither preferred type is usable, so a virtual or software adapter can still
  // serve.
  return usable.empty() ? VK_NULL_HANDLE : usable.front();
}

void read_capabilities(GpuContext& c) {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(c.adapter, VK_FORMAT_R16G16B16A16_SFLOAT, &fp);
  const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  // Every feature in `need` must be there; a format that can be rendered to but not blended, for
  // example, does not count as supported.
  c.hdr_target_supported = (fp.optimalTilingFeatures & need) == need;
  VkImageFormatProperties ip{};
  // The 4x sample count is asked for only when the format itself passed. If the query fails,
  // `hdr_msaa4_supported` keeps its initial value.
  if (c.hdr_target_supported && vkGetPhysicalDeviceImageFormatProperties(
                                    c.adapter, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &ip) == VK_SUCCESS)
    c.hdr_msaa4_supported = (ip.sampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
  VkPhysicalDeviceFeatures f;
  vkGetPhysicalDeviceFeatures(c.adapter, &f);
  c.anisotropic_filtering = f.samplerAnisotropy == VK_TRUE;
}

// Builds the context step by step in a `unique_ptr`, giving it up only at the end. Both failures
// after the instance exists destroy that instance explicitly before returning the error.
Result<const GpuContext*> create_gpu_context() {
  if (env_switch_on("QUORVANE_DISABLE_GPU")) return Err{"GPU disabled by QUORVANE_DISABLE_GPU"};
  const std::string no_adapter = "no compatible GPU adapter found (tried HighPerformance, LowPower, and fallback)";
  auto c = std::make_unique<GpuContext>();

  std::vector<const char*> layers, extensions;
  const bool validation = env_switch_on("SKELVARIN_GPU_VALIDATION");
  if (validation) {
    // A missing layer only costs the validation: requesting it anyway would make
    // `vkCreateInstance` fail and leave the program without a GPU.
    if (has_layer("VK_LAYER_KHRONOS_validation"))
      layers.push_back("VK_LAYER_KHRONOS_validation");
    else
      log::warn(kGpuLog, "SKELVARIN_GPU_VALIDATION requested, but VK_LAYER_KHRONOS_validation is not installed");
  }
  // Enabled whenever it is offered, not just for validation, because object names for debugging
  // tools need it too.
  const bool debug_utils = has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  if (debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quorvane";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledLayerCount = uint32_t(layers.size());
  ici.ppEnabledLayerNames = layers.data();
  ici.enabledExtensionCount = uint32_t(extensions.size());
  ici.ppEnabledExtensionNames = extensions.data();
  // Without any installed driver the loader refuses the instance: that is "no adapter" too.
  if (vkCreateInstance(&ici, nullptr, &c->instance) != VK_SUCCESS) return Err{no_adapter};
  if (debug_utils) {
    // Extension functions have to be looked up through the instance. When this one is not found
    // the pointer stays null and `name_object` does nothing.
    c->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(c->instance, "vkSetDebugUtilsObjectNameEXT"));
    // Without the layer there would be no validation messages to receive, so the messenger is
    // created only when it was really added.
    if (validation && !layers.empty()) {
      auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(c->instance, "vkCreateDebugUtilsMessengerEXT"));
      VkDebugUtilsMessengerCreateInfoEXT mi{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      mi.messageSeverity =
          VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
      mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
      mi.pfnUserCallback = on_validation_message;
      if (create) create(c->instance, &mi, nullptr, &c->messenger);
    }
  }

  c->adapter = choose_adapter(c->instance);
  if (c->adapter == VK_NULL_HANDLE) {
    vkDestroyInstance(c->instance, nullptr);
    return Err{no_adapter};
  }
  c->queue_family = *compute_family(c->adapter);

  // The three structures are linked through `pNext`, `props` to `m3` to `driver`, so the single
  // query below fills them all.
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES, &driver};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &m3};
  vkGetPhysicalDeviceProperties2(c->adapter, &props);
  c->limits = props.properties.limits;
  c->max_allocation_size = m3.maxMemoryAllocationSize;
  c->vendor_id = props.properties.vendorID;
  c->device_id = props.properties.deviceID;
  c->adapter_info = {props.properties.deviceName, driver.driverName, driver.driverInfo,
                     device_type_of(props.properties.deviceType), "Vulkan"};
  vkGetPhysicalDeviceMemoryProperties(c->adapter, &c->memory);
  read_capabilities(*c);

  if (env_switch_on("QUORVANE_GPU_TIMING")) {
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(c->adapter, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fams(n);
    vkGetPhysicalDeviceQueueFamilyProperties(c->adapter, &n, fams.data());
    // Timing needs both the device limit and a queue family that writes timestamps; zero valid
    // bits means the family has none.
    if (c->limits.timestampComputeAndGraphics && fams[c->queue_family].timestampValidBits > 0)
      c->timing_enabled = true;
    else
      log::warn(kGpuLog, "QUORVANE_GPU_TIMING requested, but selected adapter does not support TIMESTAMP_QUERY");
  }

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = c->queue_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // Requested only for timing, which keeps device creation from depending on the feature
  // otherwise.
  f12.hostQueryReset = c->timing_enabled ? VK_TRUE : VK_FALSE;
  // The Vulkan 1.2 features travel in the `pNext` chain, while the core ones go through
  // `pEnabledFeatures` below.
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f12};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  VkPhysicalDeviceFeatures enabled{};  // material maps are filtered anisotropically where they can be
  // Enabling a feature that the adapter lacks makes `vkCreateDevice` fail, so the capability read
  // earlier decides.
  enabled.samplerAnisotropy = c->anisotropic_filtering ? VK_TRUE : VK_FALSE;
  dci.pEnabledFeatures = &enabled;
  if (VkResult r = vkCreateDevice(c->adapter, &dci, nullptr, &c->device); r != VK_SUCCESS) {
    vkDestroyInstance(c->instance, nullptr);
    return Err{std::string("failed to acquire device: ") + vk_result_text(r)};
  }
  vkGetDeviceQueue(c->device, c->queue_family, 0, &c->queue);
  c->name_object(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(c->device), "quorvane.gpu.device");
  // Comes after the device is created and its limits and ids are filled in, as it is handed the
  // whole context.
  c->pipeline_cache = open_pipeline_cache(*c);

  log::info(kGpuLog, "adapter selected",
            {{"adapter", c->adapter_info.name},
             {"backend", c->adapter_info.backend},
             {"device_type", device_type_text(c->adapter_info.device_type)}});
  // Ownership leaves the `unique_ptr` here and nothing deletes the context later, so pointers to
  // it stay valid until the process ends.
  return c.release();
}

}  // namespace

void GpuContext::name_object(VkObjectType type, uint64_t handle, const std::string& label) const {
  // Makes naming optional: callers need not check for the extension or for a null handle.
  if (!set_object_name || handle == 0) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = label.c_str();
  set_object_name(device, &info);
}

const Result<const GpuContext*>& shared_gpu_device() {
  // A function-local static is initialised once, and threads arriving meanwhile wait for it. A
  // failure is kept as well, so a later call does not try again.
  static const Result<const GpuContext*> cell = [] {
    auto made = create_gpu_context();
    if (made.ok()) {
      exiting_device.store(*made);
      // Registered while `cell` is still being initialised, so at exit the handler runs after any
      // destructor of `cell`. It must therefore use `exiting_device` and not call
      // `shared_gpu_device`.
      std::atexit(finish_queued_work_at_exit);
    }
    return made;
  }();
  return cell;
}

bool gpu_device_lost() { return device_lost_flag.load(std::memory_order_seq_cst); }

void handle_gpu_device_lost(std::string_view reason, std::string_view message) {
  // Raised before the log and the crash hook are called, so code they trigger already sees the
  // device as lost.
  device_lost_flag.store(true, std::memory_order_release);
  log::error(kGpuLog, "vulkan device lost", {{"reason", reason}, {"message", message}});
  record_gpu_diagnostic("vulkan::device_lost", std::string(reason) + ": " + std::string(message));
}

// Reports the error but leaves the lost flag alone, so the device still counts as usable
// afterwards.
void handle_uncaptured_gpu_error(std::string_view error) {
  log::error(kGpuLog, "vulkan uncaptured error", {{"error", error}});
  record_gpu_diagnostic("vulkan::uncaptured_error", error);
}

void record_gpu_diagnostic(std::string_view source, std::string_view message) {
  notify_renderer_crash(source, message);
}

// Builds the error text for a failed call, for example "vkQueueSubmit failed: VK_TIMEOUT". It has
// a side effect: for `VK_ERROR_DEVICE_LOST` it also raises the lost flag and reports the loss, so
// call it only for a real failure.
std::string vk_failure(const char* call, VkResult r) {
  std::string text = std::string(call) + " failed: " + vk_result_text(r);
  if (r == VK_ERROR_DEVICE_LOST) handle_gpu_device_lost("Unknown", text);
  return text;
}

namespace test_seam {
// One instance for the whole process, returned by reference, so a fault set by a test remains
// until it is changed back.
Faults& faults() {
  static Faults f;
  return f;
}
// Resets only the flag; the shared context and its device are not recreated.
void clear_device_lost() { device_lost_flag.store(false); }
}  // namespace test_seam

}  // namespace qv::gpu
