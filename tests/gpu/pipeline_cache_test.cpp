/*
 * Checks that pipeline cache data written to a file comes back byte for byte under the same key,
 * and that anything else reads as empty. The same write and read pair is tried with damaged files,
 * with racing threads and with data from a real device, whose bytes then seed a second cache. A
 * separate test covers the environment variables that place Mesa's shader cache. Each test makes
 * its own temporary folder and puts back the variables it changes, so the tests need no order.
 */
#include "gpu/pipeline_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "gpu/embedded_shaders.hpp"
#include "gpu/pipeline.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

namespace fs = std::filesystem;

// A private folder for one test's cache file, removed with everything in it.
struct TempFolder {
  // mkdtemp replaces the six X's in place, so the name has to be a writable string. On failure
  // path stays empty; a constructor cannot use ASSERT, so each test checks the path before it goes
  // on.
  TempFolder() {
    std::string dir = (fs::temp_directory_path() / "qv_pipeline_cache.XXXXXX").string();
    if (::mkdtemp(dir.data())) path = dir;
  }
  ~TempFolder() {
    if (!path.empty()) fs::remove_all(path);
  }
  // Only a name: no file exists there until a test writes one.
  std::string file() const { return (path / "pipeline-cache.bin").string(); }
  fs::path path;
};

// Binary mode keeps the bytes as they are on disk, so the damaged variants differ from the file
// only where the test changes them.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Made-up values, since the file functions are given the key and need no device. The UUID bytes
// run 0, 17, 34 up to 15 * 17 = 255, all different, so bytes that were dropped or swapped would
// show.
PipelineCacheKey a_key() {
  PipelineCacheKey key{0x10005, 0x1234, 0x5800003, {}, 0xFEEDFACE12345678ull};
  for (uint8_t i = 0; i < key.cache_uuid.size(); ++i) key.cache_uuid[i] = uint8_t(i * 17);
  return key;
}

// The data comes back for its own key only; a file cut short, changed or written for another
// device, driver or build is ignored (and replaced by the next write), never handed to a driver.
TEST(PipelineCacheFile, GivesItsDataBackForItsKeyAndIgnoresEverythingElse) {
  const TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = folder.file();
  const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const PipelineCacheKey key = a_key();
  // An empty vector is the one sign of having nothing usable, so the data written in these tests
  // is never empty.
  EXPECT_TRUE(read_pipeline_cache_file(path, key).empty()) << "no file yet";
  ASSERT_TRUE(write_pipeline_cache_file(path, key, data).ok());
  EXPECT_EQ(read_pipeline_cache_file(path, key), data);
  const std::string written = read_bytes(path);

  using Change = std::function<void(PipelineCacheKey&)>;
  // Each entry changes one field, so a reader that skipped that field would fail under its name.
  // In the UUID it is the last byte, which a comparison that stops early would miss.
  const std::pair<const char*, Change> other_keys[] = {
      {"vendor", [](PipelineCacheKey& k) { ++k.vendor_id; }},
      {"device", [](PipelineCacheKey& k) { ++k.device_id; }},
      {"driver version", [](PipelineCacheKey& k) { ++k.driver_version; }},
      {"cache UUID", [](PipelineCacheKey& k) { k.cache_uuid[15] ^= 1; }},
      {"build", [](PipelineCacheKey& k) { ++k.build; }}};
  for (const auto& [name, change] : other_keys) {
    PipelineCacheKey other = key;
    change(other);
    EXPECT_TRUE(read_pipeline_cache_file(path, other).empty()) << "another " << name;
  }

  std::string flipped = written;
  // One bit of the last byte, with the length unchanged, so checking the size is not enough to
  // notice it.
  flipped.back() ^= 0x40;
  std::string other_format = written;
  other_format[8] ^= 1;
  const std::pair<const char*, std::string> damaged[] = {{"one byte short", written.substr(0, written.size() - 1)},
                                                         {"inside the header", written.substr(0, 20)},
                                                         {"empty", ""},
                                                         {"a byte of data changed", flipped},
                                                         {"one byte more", written + "x"},
                                                         {"another format", other_format}};
  for (const auto& [name, content] : damaged) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the read. Truncation keeps a shorter variant from ending in the remains of a longer
    // one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_TRUE(read_pipeline_cache_file(path, key).empty()) << name;
  }

  ASSERT_TRUE(write_pipeline_cache_file(path, key, data).ok());
  EXPECT_EQ(read_pipeline_cache_file(path, key), data) << "a write replaces a damaged file";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1) << "no temporary file is left";
}

// Test processes share one file: writers racing each other and a reader never leave it torn. A
// read after the first write gives one writer's data whole, and no temporary file stays behind.
TEST(PipelineCacheFile, RacingWritersLeaveOneWholeFile) {
  const TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = folder.file();
  const PipelineCacheKey key = a_key();
  constexpr int kWriters = 4, kWrites = 8;
  std::vector<std::vector<uint8_t>> datas;
  // Sizes and fill bytes differ by writer: 65536 bytes of 0x11 for the first, 77833 of 0x44 for
  // the last. A file mixed from two writes, or cut short, therefore equals none of them.
  for (int w = 0; w < kWriters; ++w) datas.emplace_back(size_t(64 * 1024 + w * 4099), uint8_t(0x11 * (w + 1)));
  // Written before the threads start, so the reader has a file from its first read and an empty
  // result counts as a failure.
  ASSERT_TRUE(write_pipeline_cache_file(path, key, datas[0]).ok());

  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // EXPECT and not ASSERT, which would return from the lambda before the count goes down and
      // leave the reader looping forever.
      for (int i = 0; i < kWrites; ++i) EXPECT_TRUE(write_pipeline_cache_file(path, key, datas[w]).ok());
      --writing;
    });
  int reads = 0;
  // Tests its condition last, so at least one read happens even if the writers have already
  // finished.
  do {
    const auto got = read_pipeline_cache_file(path, key);
    // Does not end the test on failure: returning here would destroy threads that are not joined,
    // which terminates the process.
    EXPECT_NE(std::find(datas.begin(), datas.end(), got), datas.end()) << "read " << reads << " of " << got.size() << " bytes";
    ++reads;
  } while (writing > 0);
  // A count of 0 only says the writes are over; the threads still have to be joined before their
  // vector goes.
  for (auto& t : writers) t.join();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1) << "no temporary file is left";
}

// An environment variable set or cleared for one test, restored after it.
struct EnvFor {
  EnvFor(const char* n, const char* value) : name(n) {
    // Copied before the change, as setenv may invalidate the pointer getenv returned.
    if (const char* was = std::getenv(n)) old = was;
    // A null value clears the variable.
    value ? ::setenv(n, value, 1) : ::unsetenv(n);
  }
  ~EnvFor() { old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name); }
  // Kept as a pointer, so it must outlive the guard; the tests pass string literals.
  const char* name;
  std::optional<std::string> old;
};

// Mesa's shader cache goes into the app's cache folder, made for it (Mesa makes only the last
// folder of its path), unless the user chose a folder for it under either of its names.
TEST(DriverShaderCache, GoesIntoTheAppsCacheFolderUnlessTheUserChoseOne) {
  const TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  // Declared after the folder, so the variable is restored before the folder is removed.
  const EnvFor cache_home("XDG_CACHE_HOME", folder.path.c_str());
  const EnvFor glsl("MESA_GLSL_CACHE_DIR", nullptr);
  {
    // The call below sets this variable itself; the guard undoes that at the end of the block.
    const EnvFor chosen("MESA_SHADER_CACHE_DIR", nullptr);
    const auto dir = point_driver_shader_cache();
    const std::string want = (folder.path / "software.trovanel.quorvane" / "mesa-shader-cache").string();
    ASSERT_EQ(dir, want);
    EXPECT_TRUE(fs::is_directory(want));
    // Checked first because a std::string must not be built from a null pointer.
    ASSERT_NE(std::getenv("MESA_SHADER_CACHE_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("MESA_SHADER_CACHE_DIR")), want);
  }
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
    // In the first round both guards hold the same variable. They are destroyed in reverse order,
    // so the original value comes back last. In the second round this one leaves the other name as
    // the only choice.
    const EnvFor cleared("MESA_SHADER_CACHE_DIR", nullptr);
    const EnvFor chosen(name, "/somewhere/of/the/users");
    EXPECT_EQ(point_driver_shader_cache(), std::nullopt) << name;
    EXPECT_EQ(std::string(std::getenv(name)), "/somewhere/of/the/users") << name;
  }
}

using PipelineCacheDevice = testing::GpuTest;

// What a driver's cache holds after a pipeline goes through the file and back into a new cache,
// and a pipeline is built through that one.
TEST_F(PipelineCacheDevice, DriverDataMakesTheRoundTripThroughTheFile) {
  auto layout = create_bind_group_layout(ctx(), {Binding::StorageRead, Binding::StorageRead, Binding::StorageReadWrite},
                                         "quorvane.gpu.test.cache");
  ASSERT_TRUE(layout.ok());
  const auto spirv = embedded_shader("box_blur");
  // The pipeline is built only for what the driver puts into the cache, so it is destroyed at
  // once.
  auto build_through = [&](VkPipelineCache cache) {
    VkShaderModuleCreateInfo sci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, spirv.size_bytes(),
                                 spirv.data()};
    VkShaderModule module;
    EXPECT_EQ(vkCreateShaderModule(ctx().device, &sci, nullptr, &module), VK_SUCCESS);
    VkComputePipelineCreateInfo cci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
                 "main", nullptr};
    cci.layout = (*layout)->pipeline_layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(ctx().device, cache, 1, &cci, nullptr, &pipeline), VK_SUCCESS);
    vkDestroyPipeline(ctx().device, pipeline, nullptr);
    vkDestroyShaderModule(ctx().device, module, nullptr);
  };
  // Vulkan's two calls: the first asks for the size, the second fills the buffer and sets the size
  // to the bytes written, which may be fewer, hence the resize.
  auto cache_data = [&](VkPipelineCache cache) {
    size_t size = 0;
    EXPECT_EQ(vkGetPipelineCacheData(ctx().device, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> data(size);
    EXPECT_EQ(vkGetPipelineCacheData(ctx().device, cache, &size, data.data()), VK_SUCCESS);
    data.resize(size);
    return data;
  };

  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  VkPipelineCache first;
  ASSERT_EQ(vkCreatePipelineCache(ctx().device, &info, nullptr, &first), VK_SUCCESS);
  build_through(first);
  const auto data = cache_data(first);
  vkDestroyPipelineCache(ctx().device, first, nullptr);
  ASSERT_FALSE(data.empty()) << "a driver's cache data starts with its header";

  const TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const PipelineCacheKey key = a_key();
  ASSERT_TRUE(write_pipeline_cache_file(folder.file(), key, data).ok());
  const auto back = read_pipeline_cache_file(folder.file(), key);
  ASSERT_EQ(back, data);

  // Points into back, which has to stay alive until the cache is created.
  info.initialDataSize = back.size();
  info.pInitialData = back.data();
  VkPipelineCache second;
  ASSERT_EQ(vkCreatePipelineCache(ctx().device, &info, nullptr, &second), VK_SUCCESS);
  build_through(second);
  // At least as large and not equal, since building through the second cache may add to it.
  EXPECT_GE(cache_data(second).size(), data.size());
  vkDestroyPipelineCache(ctx().device, second, nullptr);
}

}  // namespace
}  // namespace qv::gpu
