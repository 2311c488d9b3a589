/*
 * Records the wavelet smear as a chain of compute passes over two scratch buffers and an output.
 * The list of passes is built first, then recorded in order through one lambda, which shares the
 * flag that says which scratch buffer to read. Because that flag changes as passes are recorded,
 * adding, dropping or moving one changes what the later ones read. The first failure ends the
 * recording and is returned.
 */
#include "gpu/data_corruption/wavelet_smear_kernel.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

Result<GpuLayerBuffer> dispatch_wavelet_smear_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                     CommandEncoder& encoder, const WaveletSmearParams& params,
                                                     const BufferHandle& input) {
  if (auto s = check_layer_input(input, params.width, params.height, "gpu_wavelet_smear"); !s.ok())
    return Err{s.error()};
  if (params.levels < 1 || params.levels > 3) return Err{"gpu_wavelet_smear: 1 to 3 levels"};
  const uint64_t pixels = uint64_t(params.width) * params.height;
  // Twelve bytes a pixel leaves four for each of the three planes the passes are dispatched over.
  auto buf_a = create_output_buffer(ctx, pixels * 12, "quorvane.gpu.wavelet_smear.buf_a");
  if (!buf_a.ok()) return Err{buf_a.error()};
  auto buf_b = create_output_buffer(ctx, pixels * 12, "quorvane.gpu.wavelet_smear.buf_b");
  if (!buf_b.ok()) return Err{buf_b.error()};
  auto out = create_output_buffer(ctx, pixels * 4, "quorvane.gpu.wavelet_smear.out");
  if (!out.ok()) return Err{out.error()};
  auto global = create_params_buffer(ctx, params, "quorvane.gpu.wavelet_smear.global");
  if (!global.ok()) return Err{global.error()};

  // Active sizes by level, halved and rounded up so that an odd row keeps its last sample: a width
  // of 5 gives 5, 3, 2.
  std::vector<uint32_t> w{params.width}, h{params.height};
  for (uint32_t l = 1; l < params.levels; ++l) {
    w.push_back(std::max(1u, (w.back() + 1) / 2));
    h.push_back(std::max(1u, (h.back() + 1) / 2));
  }
  bool reads_a = true;
  // Each pass flips the plane set it reads; the load writes the first one.
  auto pass = [&](const char* entry, uint32_t level, bool planes) -> Status<> {
    auto pipeline = pipelines.entry(entry);
    if (!pipeline) return Err{std::string("gpu_wavelet_smear: no ") + entry + " entry point"};
    const WaveletSmearPassParams pp{w[level], h[level], level, reads_a ? 1u : 0u};
    auto block = create_params_buffer(ctx, pp, "quorvane.gpu.wavelet_smear.pp");
    if (!block.ok()) return Err{block.error()};
    auto group = create_bind_group(ctx, pipelines.layout, {*global, *block, input, *buf_a, *buf_b, *out},
                                   "quorvane.gpu.wavelet_smear.bg");
    if (!group.ok()) return Err{group.error()};
    // The dispatch spans the whole layer at every level; the smaller active region reaches the
    // kernel through the pass block.
    encoder.dispatch(pipeline, *group, workgroups_16(params.width), workgroups_16(params.height), planes ? 3 : 1,
                     std::string("quorvane.gpu.wavelet_smear.") + entry + ".pass");
    // The load leaves the flag alone, so fwd_row at level 0 still gets 1. With one level the
    // passes after it get 1, 0, 1, 0, 1 and the store gets 0; each further level adds four flips,
    // so the store's value stays 0.
    if (planes && std::string_view(entry) != "load") reads_a = !reads_a;
    return ok_unit;
  };
  std::vector<std::pair<const char*, uint32_t>> passes{{"load", 0}};
  for (uint32_t l = 0; l < params.levels; ++l) passes.insert(passes.end(), {{"fwd_row", l}, {"fwd_col", l}});
  passes.push_back({"smear", params.levels - 1});
  // The test comes before the decrement, so the unsigned counter runs 2, 1, 0 for three levels and
  // stops without wrapping. Columns go before rows to undo the forward order.
  for (uint32_t l = params.levels; l-- > 0;) passes.insert(passes.end(), {{"inv_col", l}, {"inv_row", l}});
  for (const auto& [entry, level] : passes)
    if (auto s = pass(entry, level, true); !s.ok()) return Err{s.error()};
  if (auto s = pass("store", 0, false); !s.ok()) return Err{s.error()};
  return GpuLayerBuffer{*out, params.width, params.height};
}

}  // namespace qv::gpu
