/*
 * Checks that the compiled shaders, the C++ kernel table and the pipeline registry agree. The
 * reflection tests read the embedded SPIR-V through reflect() and block_members() and compare
 * workgroup sizes, bindings and parameter layouts with the table rows and the C++ structs; they
 * use no fixture. The specialisation tests cut modules down to chosen kernels and compare the
 * results with the modules linked in. The tests on the GpuTest fixture build registries and watch
 * two counters, pipelines created and callers waiting. Both counters are read through free
 * functions and not through a registry, so the tests take a baseline or clear their record before
 * each step.
 */
#include <gtest/gtest.h>
#include <spirv_cross/spirv_cross_c.h>
#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "gpu/embedded_shaders.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/particle/particle_raster.hpp"
#include "gpu/particle/pyro_kernel.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/spirv_specialise.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// What reflect() gathers from one module. A module that fails to parse leaves the zeros and empty
// containers in place, so a failure shows up in the comparisons of the tests and not as an error
// here.
struct Reflected {
  std::map<std::string, size_t> params_blocks;  // block name -> declared size, binding 0 only
  size_t params_size = 0;                       // the largest block
  size_t uniform_buffers = 0;
  // The local size in x, y, z, compared with the three numbers of the table entry.
  uint32_t workgroup[3] = {0, 0, 0};
  std::vector<std::pair<uint32_t, Binding>> bindings;  // binding number and kind, set 0 only
};

Reflected reflect(std::span<const uint32_t> spirv) {
  Reflected out;
  spvc_context c = nullptr;
  // The context owns the IR, the compiler and the resource list made from it, so the single
  // destroy at the end releases them whichever step of the chain below failed.
  spvc_context_create(&c);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler comp = nullptr;
  spvc_resources res = nullptr;
  // Each step needs the handle the one before it produced, and the && stops at the first failure.
  // Taking ownership hands the parsed IR to the compiler, so it must not be used again afterwards.
  if (spvc_context_parse_spirv(c, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
      spvc_context_create_compiler(c, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) == SPVC_SUCCESS &&
      spvc_compiler_create_shader_resources(comp, &res) == SPVC_SUCCESS) {
    for (uint32_t i = 0; i < 3; ++i)
      out.workgroup[i] = spvc_compiler_get_execution_mode_argument_by_index(comp, SpvExecutionModeLocalSize, i);
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &n);
    out.uniform_buffers = n;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &n);
    for (size_t i = 0; i < n; ++i) {
      // Read-only can be recorded in two places: on the buffer variable itself or on the members
      // of its block. The variable is asked first, then the first member stands for the whole
      // block. The member count is tested because an empty struct has no member 0 to ask about.
      bool readonly = spvc_compiler_has_decoration(comp, list[i].id, SpvDecorationNonWritable);
      spvc_type type = spvc_compiler_get_type_handle(comp, list[i].base_type_id);
      if (!readonly && spvc_type_get_num_member_types(type) > 0)
        readonly = spvc_compiler_has_member_decoration(comp, list[i].base_type_id, 0, SpvDecorationNonWritable);
      const uint32_t binding = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
      out.bindings.emplace_back(binding, readonly ? Binding::StorageRead : Binding::StorageReadWrite);
      // The kind of each storage buffer is kept, but only binding 0 holds parameters, so sizes are
      // not measured for the others.
      if (binding != 0) continue;
      size_t size = 0;
      spvc_compiler_get_declared_struct_size(comp, type, &size);
      // Keyed by the name of the block type and not of the variable. The name is copied into a
      // std::string, which matters because SPIRV-Cross owns the returned text and the context is
      // destroyed below.
      out.params_blocks[spvc_compiler_get_name(comp, list[i].base_type_id)] = size;
      out.params_size = std::max(out.params_size, size);
    }
  }
  spvc_context_destroy(c);
  // Blocks that alias one binding count once.
  std::sort(out.bindings.begin(), out.bindings.end());
  // unique only drops neighbours, hence the sort. Pairs are compared whole: {0, StorageRead} found
  // three times becomes one entry, while one binding declared both read-only and writable keeps
  // two entries, and the table test then fails on one of them.
  out.bindings.erase(std::unique(out.bindings.begin(), out.bindings.end()), out.bindings.end());
  return out;
}

// Checks the table against the modules in both directions: first each row's entries against the
// module they name, then each embedded compute module against the set of names gathered on the
// way. A new shader therefore needs a row, and a new row needs a shader.
TEST(GpuShaderReflection, EveryTableRowMatchesItsShaders) {
  std::set<std::string> covered;
  for (const auto& row : gpu_kernel_table()) {
    for (const auto& entry : row.entries) {
      const std::string module = kernel_module_name(row, entry);
      covered.insert(module);
      auto spirv = embedded_shader(module);
      ASSERT_FALSE(spirv.empty()) << module;
      auto r = reflect(spirv);
      // The extra parentheses keep the commas inside the braces from being read as separators of
      // macro arguments.
      EXPECT_EQ((std::array{r.workgroup[0], r.workgroup[1], r.workgroup[2]}), (std::array{entry.x, entry.y, entry.z}))
          << module << " workgroup size";
      // No uniform buffers: lavapipe would compile (and keep) a shader variant per dispatch.
      EXPECT_EQ(r.uniform_buffers, 0u) << module;
      // Every parameter block is pinned to its C++ struct, so a layout change on either side
      // shows; blocks that share the binding (the per-pixel kernels') each fit the buffer.
      if (r.params_blocks.size() == 1) {
        // With one block the size must match exactly. With several, r.params_size is the largest
        // of them, so the check below asks only that the largest fits the buffer; for example
        // blocks of 36 and 52 bytes pass with a buffer of 52 or more. A module with no block at
        // binding 0 has size 0 and passes there too.
        EXPECT_EQ(r.params_size, row.params_size_of(entry)) << module << " parameter block";
      } else {
        EXPECT_LE(r.params_size, row.params_size_of(entry)) << module << " parameter blocks";
      }
      // An entry point may leave bindings of its row's layout unused, never use others.
      for (const auto& [binding, kind] : r.bindings) {
        // A fatal check, because the binding number indexes row.bindings on the next line and
        // would read past its end.
        ASSERT_LT(binding, row.bindings.size()) << module;
        EXPECT_EQ(kind, row.bindings[binding]) << module << " binding " << binding;
      }
    }
  }
  // The opposite direction: an embedded module that no entry named would otherwise go unnoticed,
  // since the loop above starts from the table.
  for (const auto& shader : embedded_shaders()) {
    // Raster stages belong to no compute row; their block is pinned below.
    if (shader.name.ends_with(".vert") || shader.name.ends_with(".frag")) continue;
    EXPECT_TRUE(covered.contains(std::string(shader.name))) << shader.name << " is embedded but in no table row";
  }
}

TEST(GpuShaderReflection, TheSharedKernelsPinTheirParameterBlocks) {
  // The expected sizes come from sizeof on the C++ structs, so the table's own params_size is
  // tested against them and not against a second written-out number.
  const std::map<std::string, size_t> pinned{{"per_pixel", sizeof(PerPixelParams)},
                                             {"composite", sizeof(CompositeParams)},
                                             {"rgba_blur", sizeof(AxisBlurParams)}};
  for (const auto& row : gpu_kernel_table())
    if (auto it = pinned.find(row.kernel); it != pinned.end()) {
      EXPECT_EQ(row.params_size, it->second) << row.kernel;
    }
  auto r = reflect(embedded_shader("per_pixel"));
  EXPECT_EQ(sizeof(PerPixelParams), 160u);
  // operator[] inserts a zero for a name that is absent, so a renamed or missing block fails here
  // as 0 against 12.
  EXPECT_EQ(r.params_blocks["PerPixelFrame"], 12u);
  // Each kernel's block sits after the 16 bytes of the frame.
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table)                             \
  if constexpr (!std::is_empty_v<Block>) {                                                       \
    ASSERT_TRUE(r.params_blocks.contains(#Block)) << #Block << " is not declared by the shader"; \
    EXPECT_EQ(r.params_blocks[#Block], 16 + sizeof(Block)) << #Block;                            \
  }
// The .def file is expanded once for this test: each kernel line becomes the size check above and
// each id line becomes nothing. A kernel whose Block is empty has no parameters and is skipped.
// For a Block of 20 bytes the shader must declare 36, that is 16 for the frame and 20 for its own.
// Both macros are undefined afterwards because a later test expands the same file with other
// definitions.
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
  using enum Binding;
  // The whole list is compared, so an additional binding fails as well as a missing one. reflect()
  // returns it sorted by binding number, which is why the order here can be fixed.
  EXPECT_EQ(r.bindings,
            (std::vector<std::pair<uint32_t, Binding>>{{0, StorageRead}, {1, StorageRead}, {2, StorageReadWrite}}));
}

// The members of a module's binding-0 block, by name, with their offsets.
std::vector<std::pair<std::string, uint32_t>> block_members(std::span<const uint32_t> spirv) {
  // Filled in declaration order, which lets callers compare order, names and offsets in one
  // equality. If several blocks share binding 0 their members follow one another in the list. A
  // module that does not parse yields an empty list.
  std::vector<std::pair<std::string, uint32_t>> out;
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
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &n);
    for (size_t i = 0; i < n; ++i) {
      // Blocks at other bindings hold data and not parameters, so their members stay out of the
      // list.
      if (spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding) != 0) continue;
      spvc_type type = spvc_compiler_get_type_handle(comp, list[i].base_type_id);
      for (unsigned m = 0; m < spvc_type_get_num_member_types(type); ++m) {
        unsigned offset = 0;
        spvc_compiler_type_struct_member_offset(comp, type, m, &offset);
        out.emplace_back(spvc_compiler_get_member_name(comp, list[i].base_type_id, m), offset);
      }
    }
  }
  spvc_context_destroy(c);
  return out;
}

TEST(GpuShaderReflection, TheParticleRasterStagesShareOneBlockLayout) {
// Makes the name and the offset from one token, so the expectation follows the C++ struct by
// itself. A member renamed on one side only, or moved by a new neighbour, then differs from what
// the shader declares.
#define QV_MEMBER(name) std::pair<std::string, uint32_t>(#name, uint32_t(offsetof(ParticleParams, name)))
  const std::vector<std::pair<std::string, uint32_t>> want = {QV_MEMBER(width),
                                                              QV_MEMBER(height),
                                                              QV_MEMBER(mode),
                                                              QV_MEMBER(color_mode),
                                                              QV_MEMBER(seed),
                                                              QV_MEMBER(quality),
                                                              QV_MEMBER(blend_style),
                                                              QV_MEMBER(gradient_source),
                                                              QV_MEMBER(cymatic_pattern),
                                                              QV_MEMBER(weather_pattern),
                                                              QV_MEMBER(pyro_pattern),
                                                              QV_MEMBER(trail_pattern),
                                                              QV_MEMBER(particle_shape),
                                                              QV_MEMBER(stipple_pattern),
                                                              QV_MEMBER(field_source),
                                                              QV_MEMBER(phase),
                                                              QV_MEMBER(density),
                                                              QV_MEMBER(particle_size),
                                                              QV_MEMBER(opacity),
                                                              QV_MEMBER(source_influence),
                                                              QV_MEMBER(center_x),
                                                              QV_MEMBER(center_y),
                                                              QV_MEMBER(angle),
                                                              QV_MEMBER(gravity),
                                                              QV_MEMBER(turbulence),
                                                              QV_MEMBER(coherence),
                                                              QV_MEMBER(glow),
                                                              QV_MEMBER(speed),
                                                              QV_MEMBER(spread),
                                                              QV_MEMBER(depth),
                                                              QV_MEMBER(reassembly),
                                                              QV_MEMBER(frequency),
                                                              QV_MEMBER(wave_mix),
                                                              QV_MEMBER(node_sharpness),
                                                              QV_MEMBER(settling),
                                                              QV_MEMBER(drive),
                                                              QV_MEMBER(loose_grains),
                                                              QV_MEMBER(velocity_size),
                                                              QV_MEMBER(trail_length),
                                                              QV_MEMBER(emission),
                                                              QV_MEMBER(life),
                                                              QV_MEMBER(raster_grid_width),
                                                              QV_MEMBER(raster_grid_height),
                                                              QV_MEMBER(raster_grid_padding)};
#undef QV_MEMBER
  // Guards the list itself: a member left out of it would otherwise show only as a puzzling
  // mismatch with the shaders. The offsets below follow from four-byte members without gaps: 15
  // before phase give 15 * 4 = 60, and 26 floats more give 41 * 4 = 164.
  ASSERT_EQ(want.size(), 44u);
  EXPECT_EQ(want[15].second, 60u);   // the first float
  EXPECT_EQ(want[41].second, 164u);  // the grid after the 26 floats
  for (const char* module :
       {"particle_raster.vert", "particle_fields.vert", "particle_raster.frag", "particle_raster.composite_main"})
    EXPECT_EQ(block_members(embedded_shader(module)), want) << module;
}

TEST(GpuShaderReflection, ThePyroKernelReadsItsBlockAsWritten) {
// The same pairing of name and offset as for the particle block, here against PyroParams. The
// padding members are listed too, because the shader's block is compared member for member up to
// its end.
#define QV_MEMBER(name) std::pair<std::string, uint32_t>(#name, uint32_t(offsetof(PyroParams, name)))
  const std::vector<std::pair<std::string, uint32_t>> want = {QV_MEMBER(width),
                                                              QV_MEMBER(height),
                                                              QV_MEMBER(pattern),
                                                              QV_MEMBER(color_mode),
                                                              QV_MEMBER(seed),
                                                              QV_MEMBER(quality),
                                                              QV_MEMBER(blend_style),
                                                              QV_MEMBER(gradient_source),
                                                              QV_MEMBER(phase),
                                                              QV_MEMBER(density),
                                                              QV_MEMBER(particle_size),
                                                              QV_MEMBER(opacity),
                                                              QV_MEMBER(source_influence),
                                                              QV_MEMBER(center_x),
                                                              QV_MEMBER(center_y),
                                                              QV_MEMBER(angle),
                                                              QV_MEMBER(gravity),
                                                              QV_MEMBER(turbulence),
                                                              QV_MEMBER(coherence),
                                                              QV_MEMBER(glow),
                                                              QV_MEMBER(speed),
                                                              QV_MEMBER(spread),
                                                              QV_MEMBER(trail_length),
                                                              QV_MEMBER(emission),
                                                              QV_MEMBER(life),
                                                              QV_MEMBER(_pad1),
                                                              QV_MEMBER(_pad2),
                                                              QV_MEMBER(_pad3)};
#undef QV_MEMBER
  EXPECT_EQ(block_members(embedded_shader("pyro")), want);
}

TEST_F(GpuTest, RegistryHasAPipelineForEveryTableEntryAndNoOther) {
  for (const auto& row : gpu_kernel_table()) {
    const auto* k = registry().find(row.kernel);
    // A row with units has no kernel under its own name, so a lookup by that name must give null
    // and there are no pipelines to compare.
    if (row.units) {
      EXPECT_EQ(k, nullptr) << row.kernel << " is built into its units only";
      continue;
    }
    ASSERT_NE(k, nullptr) << row.kernel;
    // Equal counts, together with the lookup of each entry below, show that the kernel holds the
    // table's entries and nothing more.
    EXPECT_EQ(k->pipelines.size(), row.entries.size()) << row.kernel;
    EXPECT_EQ(k->layout->bindings, row.bindings) << row.kernel;
    for (const auto& entry : row.entries) {
      auto pipeline = k->entry(entry.name);
      ASSERT_NE(pipeline, nullptr) << row.kernel << " " << entry.name;
      // The main entry is labelled by its kernel and other entries by their own name:
      // quorvane.gpu.per_pixel.pipeline for main, quorvane.gpu.per_pixel.material_main for the
      // material entry.
      const std::string label = std::string("quorvane.gpu.") + row.kernel;
      EXPECT_EQ(pipeline->label,
                std::string_view(entry.name) == "main" ? label + ".pipeline" : label + "." + entry.name);
    }
  }
  EXPECT_NE(registry().find("per_pixel")->entry("material_main"), nullptr);
  EXPECT_EQ(registry().find("no_such_kernel"), nullptr);
  EXPECT_TRUE(shared_gpu_pipelines().ok());
}

// A fresh registry over two rows: one that builds, one whose shader is missing. Two threads asking
// at once for the first share one build; asking for a per-pixel row compiles none of the shared
// pipelines its passes never dispatch; the missing shader fails its kernel alone.
TEST_F(GpuTest, RowsAreBuiltOnceWhenFirstAskedForAndFailAlone) {
  using enum Binding;
  // Declared before the registry, so the rows are destroyed after it. The last row is made up here
  // and names a kernel with no embedded module, which is what makes its build fail.
  const std::vector<KernelTableRow> rows{*find_kernel_row("rgba_blur"),
                                         *find_kernel_row("per_pixel"),
                                         {"no_such_kernel", {StorageRead, StorageReadWrite}, {"main"}, 16}};
  const GpuPipelineRegistry fresh(ctx(), rows);
  // The counter takes no registry and may already stand above zero from earlier tests, so each
  // later check looks at the difference from this value.
  const uint64_t before = test_seam::compute_pipelines_created();
  // One slot for each thread: neither writes the other's, and the test reads both only after the
  // joins, so no lock is needed.
  const KernelPipelines* seen[2] = {};
  // Holds both threads until each has arrived, so that their calls to find overlap as nearly as
  // the scheduler allows. Without it the first could finish before the second starts, and sharing
  // a build would hardly be tested.
  std::latch start(2);
  std::thread first([&] {
    start.arrive_and_wait();
    seen[0] = fresh.find("rgba_blur");
  });
  std::thread second([&] {
    start.arrive_and_wait();
    seen[1] = fresh.find("rgba_blur");
  });
  first.join();
  second.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(test_seam::compute_pipelines_created() - before, 1u) << "one build for both threads";

  const KernelPipelines* per_pixel = fresh.find("per_pixel");
  ASSERT_NE(per_pixel, nullptr);
  // has_entry answers without building anything, as the unchanged count on the next check shows.
  // Calling entry() here instead would create the shared pipeline and spoil that count.
  EXPECT_TRUE(per_pixel->has_entry("main") && per_pixel->has_entry("material_main"));
  EXPECT_EQ(test_seam::compute_pipelines_created() - before, 1u) << "the shared per-pixel pipelines wait";
  PerPixelParams p;
  p.kernel_id = uint32_t(KernelId::BitPlane);
  p.width = p.height = 4;
  // A 4 by 4 image at four bytes a pixel, hence 64 bytes.
  auto input = upload_layer_buffer(ctx(), std::vector<uint8_t>(64, 7));
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(encode_per_pixel_resident(*per_pixel, ctx(), p, *input).ok());
  // Two in total since the baseline: the rgba_blur pipeline and the one specialised for BitPlane.
  // A third would mean that the pass had also built a shared pipeline.
  EXPECT_EQ(test_seam::compute_pipelines_created() - before, 2u) << "a pass builds its specialised pipeline only";

  // Asked for before build_all, so the failure is met first through a single lookup, which gives
  // null, and then as the error text of the complete build.
  EXPECT_EQ(fresh.find("no_such_kernel"), nullptr);
  EXPECT_EQ(fresh.find("rgba_blur"), seen[0]) << "the other kernels still serve";
  const auto all = fresh.build_all();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "no compiled shader for no_such_kernel");
}

std::vector<uint32_t> g_heard_waiters;  // the waiters at each call of the listener
// The listener takes no arguments, so the count is fetched inside the call and kept in a global.
// The tests clear the vector before each step they want to observe.
void hear_waiters() { g_heard_waiters.push_back(pipeline_build_waiters()); }

// What the page's "Preparing the GPU" status reads: a registry's rows built of all, and the
// callers that wait for a build, told when a wait starts, when a row ends during it and when it
// ends. The background builder's own builds are nobody's wait, and a built row is no wait.
TEST_F(GpuTest, RegistryCountsItsBuiltRowsAndTheCallersThatWaitForABuild) {
  const std::vector<KernelTableRow> rows{*find_kernel_row("rgba_blur"), *find_kernel_row("box_blur"),
                                         *find_kernel_row("composite"), *find_kernel_row("triangle_resize")};
  const GpuPipelineRegistry fresh(ctx(), rows);
  // Three plain rows count one each and triangle_resize counts its two units, 3 + 2 = 5.
  EXPECT_EQ(fresh.rows_total(), 5u)
      << "three rows and the two triangle-resize units; a row built into units counts none";
  EXPECT_EQ(fresh.rows_done(), 0u);
  g_heard_waiters.clear();
  set_pipeline_wait_listener(hear_waiters);
  {
    // Marks builds as background work for as long as it lives. The braces end it before the next
    // lookup; if it lived on, the box_blur build below would not count as a caller's wait.
    const BackgroundPipelineBuild background;
    ASSERT_NE(fresh.find("rgba_blur"), nullptr);
  }
  EXPECT_EQ(fresh.rows_done(), 1u);
  EXPECT_TRUE(g_heard_waiters.empty()) << "the background build waits for nobody";

  const KernelPipelines* box = fresh.find("box_blur");
  ASSERT_NE(box, nullptr);
  // The count stays at 1 on the second call because the listener hears that the row has ended
  // while the caller is still counted as waiting; only the third call sees it drop to 0.
  EXPECT_EQ(g_heard_waiters, (std::vector<uint32_t>{1, 1, 0})) << "the wait starts, its row ends, the wait ends";
  EXPECT_EQ(fresh.rows_done(), 2u);
  g_heard_waiters.clear();
  EXPECT_EQ(fresh.find("box_blur"), box);
  EXPECT_TRUE(g_heard_waiters.empty()) << "a built row is no wait";

  // A specialised entry's shared form, built on the first ask, is a wait of its own.
  const KernelPipelines* composite = fresh.find("composite");
  ASSERT_NE(composite, nullptr);
  // Finding the composite row was a wait of its own and has filled the record, so it is emptied
  // before the entry is asked for.
  g_heard_waiters.clear();
  EXPECT_NE(composite->entry("main"), nullptr);
  // Two calls and not three: the row was already built by find, so no row ends while the entry's
  // pipeline is being made.
  EXPECT_EQ(g_heard_waiters, (std::vector<uint32_t>{1, 0}));
  g_heard_waiters.clear();
  EXPECT_NE(composite->entry("main"), nullptr);
  EXPECT_TRUE(g_heard_waiters.empty());

  // Removed before build_all, whose waits are not what this test records. The listener is set
  // through a free function, so it would otherwise still be called for pipelines built by later
  // tests.
  set_pipeline_wait_listener(nullptr);
  EXPECT_TRUE(fresh.build_all().ok());
  EXPECT_EQ(fresh.rows_done(), fresh.rows_total());
  EXPECT_EQ(pipeline_build_waiters(), 0u);
}

// The modules of the shared per-pixel kernel hold every kernel's code; specialised, a few, which
// is what makes their pipelines cheap to build. A module that cannot be read is an error.
TEST(GpuShaderSpecialisation, KeepsOnlyTheCodeItsConstantsPick) {
  const uint32_t bit_plane = uint32_t(KernelId::BitPlane), film_grain = uint32_t(KernelId::FilmGrain);
  // The fused module is told its kernels as a set of bits over two words, bit n standing for
  // kernel id n. Ids 3 and 5, for instance, would give 8 + 32 = 40 in the first word. The shifts
  // need both ids below 32, and the second word stays 0.
  const uint32_t run[] = {1u << bit_plane | 1u << film_grain, 0};
  const uint32_t plastic_wrap = uint32_t(KernelId::PlasticWrap);
  // The spans in these cases point at the locals above, which therefore have to outlive the loop.
  const std::tuple<const char*, SpecialisedConstants> cases[] = {{"per_pixel", {0, {&bit_plane, 1}}},
                                                                 {"per_pixel.material_main", {0, {&plastic_wrap, 1}}},
                                                                 {"per_pixel_fused", {1, run}}};
  // Told which cases of the kernel switch stay, the specialisation cuts the others out before the
  // optimiser reads the module: a valid module, no larger, and the same words where the constant
  // alone picks the case.
  const uint32_t kept_run[] = {bit_plane, film_grain};
  // The material entry has no kernel switch: the small switches inside its kernels stay whole.
  const std::span<const uint32_t> kept[] = {{&bit_plane, 1}, {&plastic_wrap, 1}, kept_run};
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [module, constants] = cases[i];
    const auto whole = embedded_shader(module);
    auto specialised = specialise_spirv(whole, constants);
    ASSERT_TRUE(specialised.ok()) << module << ": " << specialised.error();
    // The specialised module must be under a fifth of the whole one: from 50,000 words, fewer than
    // 10,000 may remain.
    EXPECT_LT(specialised->size() * 5, whole.size()) << module;
    SpecialisedConstants told = constants;
    // Copied from the case so that the constants stay the same and only the kept cases are added;
    // any difference between the two results then comes from the pruning.
    told.kept_cases = kept[i];
    auto pruned = specialise_spirv(whole, told);
    ASSERT_TRUE(pruned.ok()) << module << ": " << pruned.error();
    EXPECT_TRUE(tools.Validate(*pruned)) << module;
    EXPECT_LE(pruned->size(), specialised->size()) << module;
    // The first two modules are given a single kernel id, so the optimiser reaches the same words
    // with or without the hint. The fused module is given a mask, and there only validity and size
    // are compared.
    if (i < 2) EXPECT_EQ(*pruned, *specialised) << module;
  }
  // Five words, as long as a SPIR-V header, but the first is not the magic number, so the module
  // has to be refused as an error.
  const uint32_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(specialise_spirv(garbage, {0, {&bit_plane, 1}}).ok());
}

// The modules are linked in as bytes: each one whole (the SPIR-V magic word first, its last word
// where the module ends), every kernel's specialised module present under its key, and a module
// the build specialised the same words as the same specialisation made at run time, so no table
// row points at another module's bytes.
TEST(GpuShaderSpecialisation, TheLinkedInModulesAreWholeAndKeyed) {
  constexpr uint32_t kMagic = 0x07230203;
  for (const auto& shader : embedded_shaders()) {
    // The SPIR-V header alone takes five words, so a module with any instruction is longer.
    ASSERT_GT(shader.spirv.size(), 5u) << shader.name;
    EXPECT_EQ(shader.spirv[0], kMagic) << shader.name;
    // The modules arrive as linked-in bytes but are read as 32-bit words, so their start must be
    // aligned for that type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shader.spirv.data()) % alignof(uint32_t), 0u) << shader.name;
  }
  for (const auto& shader : specialised_shaders()) {
    ASSERT_GT(shader.spirv.size(), 5u) << shader.name << " " << shader.key;
    EXPECT_EQ(shader.spirv[0], kMagic) << shader.name << " " << shader.key;
  }
  size_t kernels = 0;
// Counts the kernels while looking up each one's module. The lookup needs the right module name as
// well as the id, because material kernels are specialised from the material entry and the rest
// from the main one.
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table)                                           \
  ++kernels;                                                                                                  \
  EXPECT_FALSE(specialised_shader(is_material_kernel(id) ? "per_pixel.material_main" : "per_pixel", id).empty()) \
      << #Name;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
  // The table holds two modules for each kernel, while the expansion above looks up one of them;
  // the total shows that none is absent or left over.
  EXPECT_EQ(specialised_shaders().size(), 2 * kernels);
  EXPECT_TRUE(specialised_shader("per_pixel", uint32_t(KernelId::Liquify)).empty()) << "an id with no kernel";

  // The last row of the table, so that an offset that drifts through the bytes shows.
  const auto& last = specialised_shaders().back();
  // A key has 64 bits and is split into its low and high words. A fused key is a mask with the
  // kernel's bit set, a plain key is the id itself. Fused key 1 << 37 gives the words 0 and 32,
  // and countr_zero finds kernel 37. Only the fused module takes both words; a plain one takes the
  // low word alone.
  const uint32_t constants[] = {uint32_t(last.key), uint32_t(last.key >> 32)};
  const bool fused = last.name == "per_pixel_fused";
  const uint32_t kernel = fused ? uint32_t(std::countr_zero(last.key)) : uint32_t(last.key);
  auto again =
      specialise_spirv(embedded_shader(last.name), {fused ? 1u : 0u, {constants, fused ? 2u : 1u}, {&kernel, 1}});
  ASSERT_TRUE(again.ok()) << again.error();
  // Both ends are passed for both ranges, so a difference in length fails as well as a difference
  // in a word.
  EXPECT_TRUE(std::equal(again->begin(), again->end(), last.spirv.begin(), last.spirv.end())) << last.name;
}

TEST_F(GpuTest, BindingsOverTheDeviceLimitAreErrorsBeforeAnyAllocation) {
  const uint64_t limit = ctx().limits.maxStorageBufferRange;
  // A binding of exactly the limit is allowed; one byte more is the first size refused.
  EXPECT_TRUE(check_binding_size(ctx(), limit, "x").ok());
  auto over = check_binding_size(ctx(), limit + 1, "quorvane.gpu.test.out");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "binding quorvane.gpu.test.out of " + std::to_string(limit + 1) +
                              " bytes exceeds the device limit of " + std::to_string(limit) +
                              " bytes for storage buffers");

  // The image below has to be larger than the limit and lives in ordinary memory, so devices that
  // allow more than 1 GiB skip this half.
  if (limit > (uint64_t(1) << 30)) GTEST_SKIP() << "skipped: storage binding limit too large to exceed cheaply";
  PerPixelParams p;
  p.kernel_id = uint32_t(KernelId::Greyscale);
  p.width = 8192;
  // The number of full rows that fit, plus one. With a limit of 134217728 bytes, dividing by 4 and
  // by 8192 gives 4096, so 4097 rows are used and the image is 32768 bytes too large.
  p.height = uint32_t(limit / 4 / 8192 + 1);
  std::vector<uint8_t> pixels(size_t(p.width) * p.height * 4);
  auto out = run_per_pixel_kernel(p, pixels);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("exceeds the device limit"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace qv::gpu
