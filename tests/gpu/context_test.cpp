/*
 * Checks the shared GPU device from its opening to its loss: the environment switches that steer
 * it, the errors reported to the crash hook, and the lifetime of submitted work. The device is
 * shared by the whole process, so tests that need it opened under another environment do their
 * checks in a child process. The remaining device tests use the one in this process, and must put
 * back any state they change, such as the crash hook and the lost flag.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/gpu_probe.hpp"
#include "gpu/crash_hook.hpp"
#include "gpu/encoder.hpp"
#include "gpu/env_switch.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

TEST(GpuEnvSwitch, OnlyOneAndTrueInAnyCaseCount) {
  struct Case {
    const char* value;
    bool on;
  };
  // The whole value has to match: a space on either side or one letter too many turns the switch
  // off.
  for (const Case& c : std::vector<Case>{{"1", true},
                                         {"true", true},
                                         {"TRUE", true},
                                         {"True", true},
                                         {"yes", false},
                                         {"0", false},
                                         {"", false},
                                         {" 1", false},
                                         {"1 ", false},
                                         {"on", false},
                                         {"truee", false}}) {
    // The last argument, 1, overwrites the value left by the row before.
    setenv("QV_TEST_SWITCH", c.value, 1);
    EXPECT_EQ(env_switch_on("QV_TEST_SWITCH"), c.on) << "value '" << c.value << "'";
  }
  unsetenv("QV_TEST_SWITCH");
  EXPECT_FALSE(env_switch_on("QV_TEST_SWITCH"));
}

// The test command sets QV_REQUIRE_GPU, since it installs lavapipe: there a missing device
// is a failure, not the skips every GPU test would otherwise report.
TEST(GpuContext, DeviceIsPresentWhereTheTestCommandRequiresIt) {
  // Disabling the GPU wins over requiring it, so a run with both switches set skips here.
  if (!env_switch_on("QV_REQUIRE_GPU") || env_switch_on("QUORVANE_DISABLE_GPU"))
    GTEST_SKIP() << "skipped: QV_REQUIRE_GPU is not set, or the GPU is disabled on purpose";
  EXPECT_TRUE(shared_gpu_device().ok()) << shared_gpu_device().error();
}

// Runs in a fresh child process, so the process-wide cell starts empty there.
TEST(GpuContextDeathTest, DisabledByEnvironmentGivesTheReasonToEveryUser) {
  // This style starts the test program again for the child instead of only forking, so a device
  // already opened in the parent is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations inside the child would not reach the parent's results, so all checks are
  // folded into one exit code. Comparing the addresses of `first` and `again` shows that a failed
  // opening is kept and handed out again.
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "TRUE", 1);
        const auto& first = shared_gpu_context();
        const auto& again = shared_gpu_context();
        const auto& pipelines = shared_gpu_pipelines();
        const std::string want = "GPU disabled by QUORVANE_DISABLE_GPU";
        bool good = !first.ok() && first.error() == want && &first == &again && !pipelines.ok() &&
                    pipelines.error() == want && shared_gpu_device().error() == want;
        std::exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

bool validation_layer_installed() {
  uint32_t n = 0;
  // The first call asks for the number of layers, and the second fills an array of that size.
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (const auto& l : layers)
    if (std::string(l.layerName) == "VK_LAYER_KHRONOS_validation") return true;
  return false;
}

// With validation on, a misuse nobody captured reaches the page's renderer-crash hook. The
// switch is set before the device exists in the child, which re-runs this body from the top.
TEST(GpuContextDeathTest, ValidationErrorsAreRoutedToTheCrashHook) {
  // The variable is set outside the death test statement, so it is in place before the device
  // check on the next line, in the parent and in the child alike.
  setenv("SKELVARIN_GPU_VALIDATION", "1", 1);
  if (!shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << shared_gpu_device().error();
  if (!validation_layer_installed()) GTEST_SKIP() << "skipped: VK_LAYER_KHRONOS_validation is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child puts its own hook in place, makes a buffer of size 0 and exits with 0 only if the
  // report names the expected source.
  EXPECT_EXIT(
      {
        std::string source;
        **renderer_crash_hook().lock() = [&](std::string_view s, std::string_view) { source = s; };
        const GpuContext& c = **shared_gpu_device();
        VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bci.size = 0;  // invalid: a buffer must have a size
        bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        vkCreateBuffer(c.device, &bci, nullptr, &b);
        if (b != VK_NULL_HANDLE) vkDestroyBuffer(c.device, b, nullptr);
        std::exit(source == "vulkan::uncaptured_error" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("SKELVARIN_GPU_VALIDATION");
}

TEST(GpuContextDeathTest, TimingSwitchOpensTheDeviceWithTimestamps) {
  setenv("QUORVANE_GPU_TIMING", "True", 1);
  if (!shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << shared_gpu_device().error();
  // An adapter without timestamps could not turn timing on, so the test skips instead of failing.
  if (!(*shared_gpu_device())->limits.timestampComputeAndGraphics)
    GTEST_SKIP() << "skipped: adapter has no timestamp queries";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent's device may have been opened by an earlier test, before the switch was set, so
  // timing_enabled is read in the child.
  EXPECT_EXIT(std::exit((*shared_gpu_device())->timing_enabled ? 0 : 1), ::testing::ExitedWithCode(0), "");
  unsetenv("QUORVANE_GPU_TIMING");
}

TEST_F(GpuTest, LavapipeOpensAndIsClassifiedConstrained) {
  const auto& info = shared_gpu_context();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->backend, "Vulkan");
  EXPECT_EQ(&info, &shared_gpu_context());
  // The checks above hold for whichever adapter was opened; those below apply to the software one
  // alone.
  if (info->name.find("llvmpipe") == std::string::npos) GTEST_SKIP() << "skipped: adapter is " << info->name;
  EXPECT_EQ(info->device_type, DeviceType::Cpu);
  EXPECT_TRUE(adapter_is_constrained(*info));
  EXPECT_GT(ctx().limits.maxStorageBufferRange, 0u);
}

// Captures what reaches the page's renderer-crash hook.
struct CrashHookCapture {
  std::vector<std::pair<std::string, std::string>> reports;
  CrashHookCapture() {
    **renderer_crash_hook().lock() = [this](std::string_view s, std::string_view e) {
      // The arguments are views, so their text is copied to outlive the call.
      reports.emplace_back(std::string(s), std::string(e));
    };
  }
  // The hook holds `this`, so it must be cleared before the object goes away.
  ~CrashHookCapture() { **renderer_crash_hook().lock() = nullptr; }
};

TEST_F(GpuTest, DeviceLossSetsTheFlagReportsItAndReadbacksGiveTransparentImages) {
  CrashHookCapture hook;
  const std::vector<uint8_t> pixels(4 * 3 * 4, 0x7f);
  auto buffer = upload_layer_buffer(ctx(), pixels);
  ASSERT_TRUE(buffer.ok()) << buffer.error();

  // The fault makes the next submit fail as though the device had been lost, with no real loss
  // needed.
  test_seam::faults().lose_device_on_submit = true;
  auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
  ASSERT_TRUE(enc.ok());
  auto s = submit(ctx(), std::move(*enc));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(gpu_device_lost());
  // Exactly one report is expected, so a loss reported twice fails here too.
  ASSERT_EQ(hook.reports.size(), 1u);
  EXPECT_EQ(hook.reports[0].first, "vulkan::device_lost");
  EXPECT_EQ(hook.reports[0].second, "Unknown: vkQueueSubmit failed: VK_ERROR_DEVICE_LOST");

  auto down = download_layer_buffer(ctx(), *buffer, (*buffer)->size(), 4, 3);
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().find("device lost before layer-buffer readback"), std::string::npos) << down.error();
  EXPECT_FALSE(download_layer_pixels(ctx(), *buffer, (*buffer)->size(), 4, 3).ok()) << "never a transparent picture";
  // The two failed readbacks above add one report between them, bringing the total from one to
  // two.
  ASSERT_EQ(hook.reports.size(), 2u);
  EXPECT_EQ(hook.reports[1].first, "quorvane::gpu::readback");
  EXPECT_EQ(gpu_device_lost(), true) << "the flag stays set";
  // The flag belongs to the process, so without this later tests would find the device still lost.
  test_seam::clear_device_lost();
}

TEST_F(GpuTest, FinishedWorkReleasesWhatItHeldAndInputsMayBeDroppedEarly) {
  std::vector<uint8_t> pixels(16 * 16 * 4, 0x42);
  auto buffer = upload_layer_buffer(ctx(), pixels);
  ASSERT_TRUE(buffer.ok());
  // A weak pointer sees when the buffer is freed without keeping it alive itself.
  std::weak_ptr<const GpuBuffer> watch = *buffer;
  auto copy = create_buffer(ctx(), pixels.size(), STORAGE | COPY_SRC | COPY_DST, "quorvane.gpu.test.copy");
  ASSERT_TRUE(copy.ok());
  auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
  enc->copy_buffer(*buffer, 0, *copy, 0, pixels.size());
  ASSERT_TRUE(submit(ctx(), std::move(*enc)).ok());
  // Assigning an error drops the test's own reference, which leaves the submitted copy as the
  // holder.
  buffer = Err{"dropped"};
  EXPECT_FALSE(watch.expired()) << "in-flight work keeps its source alive";
  // Waiting also lets go of what finished submissions held, so the weak pointer must have expired
  // afterwards.
  ASSERT_TRUE(wait_idle(ctx()).ok());
  EXPECT_EQ(in_flight_submissions(), 0u);
  EXPECT_TRUE(watch.expired());
  auto down = download_layer_buffer(ctx(), *copy, (*copy)->size(), 16, 16);
  ASSERT_TRUE(down.ok()) << down.error();
  // The copy must hold the original pixels although its source was dropped straight after the
  // submit.
  EXPECT_EQ(*down, pixels);
}

// Work queued faster than the device runs it is held back: a submission past eight in flight
// waits for the oldest, so what unfinished work holds stays bounded.
TEST_F(GpuTest, SubmissionsInFlightStayBounded) {
  auto a = create_buffer(ctx(), 1 << 20, STORAGE | COPY_SRC | COPY_DST, "quorvane.gpu.test.a");
  auto b = create_buffer(ctx(), 1 << 20, STORAGE | COPY_SRC | COPY_DST, "quorvane.gpu.test.b");
  ASSERT_TRUE(a.ok() && b.ok());
  // Forty submissions are five times the limit of eight, so the bound is reached unless the device
  // keeps up.
  for (int i = 0; i < 40; ++i) {
    auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.test.enc");
    ASSERT_TRUE(enc.ok());
    // Eight copies of 1 MiB go back and forth, a to b when k is even and b to a when it is odd, to
    // give each submission some work.
    for (int k = 0; k < 8; ++k) enc->copy_buffer(k % 2 ? *b : *a, 0, k % 2 ? *a : *b, 0, 1 << 20);
    ASSERT_TRUE(submit(ctx(), std::move(*enc)).ok());
    EXPECT_LE(in_flight_submissions(), 8u) << i;
  }
  ASSERT_TRUE(wait_idle(ctx()).ok());
}

}  // namespace
}  // namespace qv::gpu
