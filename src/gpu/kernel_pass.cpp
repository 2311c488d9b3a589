/*
 * Turns a parameter block and a list of buffers into one recorded compute dispatch.
 * record_kernel_pass looks up the entry point, allocates the output, puts the block in front of
 * the other bindings and records; run_kernel_pass does the same in an encoder that it creates and
 * then submits. A step that fails returns its error before the dispatch is recorded.
 */
#include "gpu/kernel_pass.hpp"

#include <algorithm>

#include "gpu/kernel_buffers.hpp"

namespace qv::gpu {

PassLabels pass_labels(std::string_view prefix) {
  const std::string p(prefix);
  return {p + ".params", p + ".out", p + ".bg", p + ".pass", p + ".enc"};
}

Result<BufferHandle> record_kernel_pass(const GpuContext& ctx, CommandEncoder& encoder, const KernelPass& pass,
                                        std::span<const uint8_t> params, std::vector<BufferHandle> bindings,
                                        const PassTimestampWrites* timestamps) {
  auto pipeline = pass.kernel.entry(pass.entry);
  if (!pipeline) return Err{pass.labels.pass + " has no entry point " + std::string(pass.entry)};
  // The null handle marks the output's place: {input, weights, null} ends up as block, input,
  // weights, output.
  auto slot = std::find(bindings.begin(), bindings.end(), nullptr);
  if (slot == bindings.end()) return Err{pass.labels.pass + " has no binding for its output"};
  auto out = create_output_buffer(ctx, pass.output_bytes, pass.labels.output);
  if (!out.ok()) return out;
  *slot = *out;
  auto block = create_buffer_init(ctx, params, STORAGE | COPY_DST, pass.labels.params);
  if (!block.ok()) return block;
  // Inserting at the front moves the elements, so `slot` is no longer valid after this line.
  bindings.insert(bindings.begin(), *block);
  auto group = create_bind_group(ctx, pass.kernel.layout, std::move(bindings), pass.labels.group);
  if (!group.ok()) return Err{group.error()};
  encoder.dispatch(pipeline, *group, workgroups_16(pass.width), workgroups_16(pass.height), 1, pass.labels.pass,
                   timestamps);
  return out;
}

Result<BufferHandle> run_kernel_pass(const GpuContext& ctx, const KernelPass& pass, std::span<const uint8_t> params,
                                     std::vector<BufferHandle> bindings) {
  auto enc = CommandEncoder::create(ctx, pass.labels.encoder);
  if (!enc.ok()) return Err{enc.error()};
  auto out = record_kernel_pass(ctx, *enc, pass, params, std::move(bindings));
  // On an error the encoder goes out of scope without being submitted.
  if (!out.ok()) return out;
  if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return Err{s.error()};
  return out;
}

}  // namespace qv::gpu
