/*
 * Turns stage flags into an ordered list of kernel entry points and records one dispatch for each.
 * A single bind group serves every pass, so the picture moves between the scratch images by the
 * choice of entry point, never by rebinding. Buffers and bindings are made before the first
 * dispatch; an entry point the kernel lacks is found only in the loop, with earlier passes already
 * recorded.
 */
#include "gpu/screens/screens_kernel.hpp"

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

std::vector<std::string> screens_pass_order(uint32_t flags) {
  std::vector<std::string> passes{"unpack"};
  bool in_a = true;
  // A stage reads one side and writes the other; `reads_a` names the side it reads.
  const auto stage = [&](uint32_t bit, const char* entry, bool reads_a) {
    if (!(flags & bit)) return;
    // NTSC alone gives unpack, copy_a_to_b, ntsc, pack_a: unpack leaves the picture in A, ntsc
    // reads B and writes A.
    if (in_a != reads_a) passes.push_back(in_a ? "copy_a_to_b" : "copy_b_to_a");
    passes.push_back(entry);
    in_a = !reads_a;
  };
  // The sides alternate down this list, so all six stages together need no copy; skipping one can
  // bring a copy in.
  stage(kScreensGeometry, "geometry", true);
  stage(kScreensNtsc, "ntsc", false);
  stage(kScreensVhs, "vhs", true);
  stage(kScreensChromaBleed, "chroma_bleed", false);
  stage(kScreensConvergence, "convergence", true);
  stage(kScreensPanelMask, "panel_mask", false);
  const auto into_a = [&] {
    if (!in_a) passes.push_back("copy_b_to_a");
    in_a = true;
  };
  if (flags & kScreensBloom) {
    into_a();
    passes.insert(passes.end(), {"bloom_extract", "bloom_blur_h", "bloom_blur_v"});
  }
  if (flags & kScreensPost) {
    into_a();
    passes.insert(passes.end(), {"composite_post", "pack"});
  } else {
    // The final pass must match the side that holds the picture, since pack_a reads A and pack
    // reads B.
    passes.push_back(in_a ? "pack_a" : "pack");
  }
  return passes;
}

Result<GpuLayerBuffer> encode_screens_effect(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                             CommandEncoder& encoder, const ScreensParams& p,
                                             const BufferHandle& input) {
  const KernelPipelines* screens = registry.find("screens");
  if (!screens) return Err{std::string("the pipeline registry has no screens kernel")};
  if (auto s = check_layer_input(input, p.width, p.height, "gpu_screens"); !s.ok()) return Err{s.error()};
  // Sixteen bytes a pixel, widened to 64 bits before multiplying; the floor of 16 keeps the size
  // above zero for an empty frame.
  const uint64_t work_bytes = std::max<uint64_t>(uint64_t(p.width) * p.height * 16, 16);
  // One check covers all three work buffers, as they share this size.
  if (auto s = check_binding_size(ctx, work_bytes, "quorvane.gpu.screens.work_a"); !s.ok()) return Err{s.error()};
  std::vector<BufferHandle> work;
  for (const char* name : {"work_a", "work_b", "bloom"}) {
    auto b = create_buffer(ctx, work_bytes, STORAGE, std::string("quorvane.gpu.screens.") + name);
    if (!b.ok()) return Err{b.error()};
    work.push_back(std::move(*b));
  }
  auto out = create_output_buffer(ctx, uint64_t(p.width) * p.height * 4, "quorvane.gpu.screens.out");
  if (!out.ok()) return Err{out.error()};
  auto block = create_params_buffer(ctx, p, "quorvane.gpu.screens.params");
  if (!block.ok()) return Err{block.error()};
  auto group = create_bind_group(ctx, screens->layout, {*block, input, work[0], work[1], work[2], *out},
                                 "quorvane.gpu.screens.bg");
  if (!group.ok()) return Err{group.error()};
  for (const std::string& pass : screens_pass_order(p.stage_flags)) {
    auto pipeline = screens->entry(pass);
    if (!pipeline) return Err{"screens: no entry point " + pass};
    encoder.dispatch(pipeline, *group, workgroups_16(p.width), workgroups_16(p.height), 1, "screens." + pass);
  }
  return GpuLayerBuffer{*out, p.width, p.height};
}

}  // namespace qv::gpu
