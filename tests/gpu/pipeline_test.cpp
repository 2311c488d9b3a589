#include <gtest/gtest.h>
#include <spirv_cross/spirv_cross_c.h>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

struct Reflected {
  size_t uniform_size = 0;
  std::vector<std::pair<uint32_t, Binding>> bindings;  // binding number and kind, set 0 only
};

Reflected reflect(std::span<const uint32_t> spirv) {
  Reflected out;
  spvc_context c = nullptr;
  spvc_context_create(&c);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler comp = nullptr;
  spvc_resources res = nullptr;
  if (spvc_context_parse_spirv(c, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
      spvc_context_create_compiler(c, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) == SPVC_SUCCESS &&
      spvc_compiler_create_shader_resources(comp, &res) == SPVC_SUCCESS) {
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &n);
    for (size_t i = 0; i < n; ++i) {
      spvc_compiler_get_declared_struct_size(comp, spvc_compiler_get_type_handle(comp, list[i].base_type_id),
                                             &out.uniform_size);
      out.bindings.emplace_back(spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding), Binding::Uniform);
    }
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &n);
    for (size_t i = 0; i < n; ++i) {
      bool readonly = spvc_compiler_has_decoration(comp, list[i].id, SpvDecorationNonWritable);
      spvc_type type = spvc_compiler_get_type_handle(comp, list[i].base_type_id);
      if (!readonly && spvc_type_get_num_member_types(type) > 0)
        readonly = spvc_compiler_has_member_decoration(comp, list[i].base_type_id, 0, SpvDecorationNonWritable);
      out.bindings.emplace_back(spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding),
                                readonly ? Binding::StorageRead : Binding::StorageReadWrite);
    }
  }
  spvc_context_destroy(c);
  std::sort(out.bindings.begin(), out.bindings.end());
  return out;
}

TEST(GpuShaderReflection, UniformBlocksAndBindingsMatchTheCppSide) {
  struct Case {
    const char* shader;
    size_t uniform_size;
    std::vector<Binding> bindings;
  };
  using enum Binding;
  const std::vector<Case> cases{
      {"per_pixel", sizeof(PerPixelParams), {Uniform, StorageRead, StorageReadWrite}},
      {"composite", sizeof(CompositeParams), {Uniform, StorageRead, StorageRead, StorageReadWrite}},
      {"rgba_blur", sizeof(RgbaBlurParams), {Uniform, StorageRead, StorageRead, StorageReadWrite}},
  };
  ASSERT_EQ(embedded_shaders().size(), cases.size()) << "every embedded shader has a row here";
  for (const auto& c : cases) {
    auto r = reflect(embedded_shader(c.shader));
    EXPECT_EQ(r.uniform_size, c.uniform_size) << c.shader;
    ASSERT_EQ(r.bindings.size(), c.bindings.size()) << c.shader;
    for (size_t i = 0; i < c.bindings.size(); ++i) {
      EXPECT_EQ(r.bindings[i].first, i) << c.shader;
      EXPECT_EQ(r.bindings[i].second, c.bindings[i]) << c.shader << " binding " << i;
    }
  }
}

TEST_F(GpuTest, RegistryFindsKernelsByNameWithTheirLabels) {
  for (const char* kernel : {"per_pixel", "composite", "rgba_blur"}) {
    const auto* k = registry().find(kernel);
    ASSERT_NE(k, nullptr) << kernel;
    ASSERT_NE(k->entry("main"), nullptr);
    EXPECT_EQ(k->entry("main")->label, std::string("quorvane.gpu.") + kernel + ".pipeline");
    EXPECT_EQ(k->entry("material_main"), nullptr);
  }
  EXPECT_EQ(registry().find("no_such_kernel"), nullptr);
  EXPECT_TRUE(shared_gpu_pipelines().ok());
}

TEST_F(GpuTest, BindingsOverTheDeviceLimitAreErrorsBeforeAnyAllocation) {
  const uint64_t limit = ctx().limits.maxStorageBufferRange;
  EXPECT_TRUE(check_binding_size(ctx(), Binding::StorageRead, limit, "x").ok());
  auto over = check_binding_size(ctx(), Binding::StorageReadWrite, limit + 1, "quorvane.gpu.test.out");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "binding quorvane.gpu.test.out of " + std::to_string(limit + 1) +
                              " bytes exceeds the device limit of " + std::to_string(limit) + " bytes for storage buffers");
  EXPECT_FALSE(check_binding_size(ctx(), Binding::Uniform, uint64_t(ctx().limits.maxUniformBufferRange) + 1, "u").ok());

  if (limit > (uint64_t(1) << 30)) GTEST_SKIP() << "skipped: storage binding limit too large to exceed cheaply";
  PerPixelParams p;
  p.kernel_id = uint32_t(KernelId::Greyscale);
  p.width = 8192;
  p.height = uint32_t(limit / 4 / 8192 + 1);
  std::vector<uint8_t> pixels(size_t(p.width) * p.height * 4);
  auto out = run_per_pixel_kernel(p, pixels);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("exceeds the device limit"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace qv::gpu
