/*
 * Makes images from seeded test pixels and runs single effects through the resident dispatcher or
 * the resident walk, handing the result back as plain bytes. Uploads and read-backs go through the
 * shared GPU device, so it has to exist before a helper touches GPU pixels. The image helpers
 * report a failure as a failed expectation, while the two effect runners return it as an error for
 * the caller to judge.
 */
#include "resident_fixture.hpp"

#include <algorithm>
#include <cstdlib>

#include "gpu/layer_buffer.hpp"
#include "gpu/test_seam.hpp"
#include "render/resident_walk.hpp"
#include "render/resident_dispatch.hpp"
#include "state/layer_images.hpp"

namespace qv::testing {

using gpu::testing::as_bytes;
using gpu::testing::test_image;

LayerImage cpu_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  return make_cpu_layer_image(as_bytes(test_image(width, height, seed)), width, height);
}

LayerImage gpu_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto buffer = layer_image_to_gpu(cpu_image(width, height, seed), **gpu::shared_gpu_device());
  EXPECT_TRUE(buffer.ok()) << buffer.error();
  return make_gpu_layer_image(*buffer);
}

Bytes image_bytes(const LayerImage& image) {
  // A CPU image is copied without touching the device, so tests that run without a GPU can use
  // this too.
  if (!layer_image_is_gpu(image)) return *std::get<std::shared_ptr<const Bytes>>(image.pixels);
  auto bytes = layer_image_to_cpu(image, **gpu::shared_gpu_device());
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? **bytes : Bytes();
}

Result<Bytes> resident_effect_bytes(const std::string& type, const json::Value& parameters, const Bytes& input,
                                    std::uint32_t width, std::uint32_t height) {
  EffectCache cache;
  ResidentBatch batch;
  auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                         .input = make_cpu_layer_image(input, width, height),
                                                         .parameters = parameters,
                                                         .effect_id = "e",
                                                         .batch = batch,
                                                         .effect_cache = &cache});
  // Declined and Error both end here, so a test cannot mistake an effect that was left to the CPU
  // for a rendered one.
  if (out.kind != ResidentOutcome::Kind::Image) return Err{"resident: " + out.error};
  // The returned image has no finished pixels until the batch is submitted, so the flush comes
  // before the read-back.
  if (auto s = flush_resident_batch(batch, &cache); !s.ok()) return Err{s.error()};
  return image_bytes(out.image);
}

Result<Bytes> walk_read_back_failing(const std::string& type, const json::Value& parameters, const LayerImage& start) {
  document::EffectDescriptor e;
  e.id = "f", e.type = type, e.parameters = parameters;
  const std::vector<document::StackItem> items{e};
  EffectCache cache;
  StackRenderContext ctx;
  ctx.cache = &cache, ctx.canvas_width = start.width, ctx.canvas_height = start.height, ctx.item_count = 1;
  // Armed before the walk starts: the first buffer map fails, whether it happens inside the walk
  // or in the read-back after it.
  gpu::test_seam::faults().failing_maps = 1;
  auto out = resident_walk_in_new_scope(items, start, ctx, std::nullopt);
  auto bytes = out.ok() ? layer_image_to_cpu(*out, **gpu::shared_gpu_device())
                        : Result<std::shared_ptr<const Bytes>>(Err{out.error()});
  // Reset before any return and whether or not a map used it up, so the fault cannot reach a later
  // test.
  gpu::test_seam::faults().failing_maps = 0;
  if (!bytes.ok()) return Err{bytes.error()};
  return Bytes(**bytes);
}

int max_byte_diff(const Bytes& a, const Bytes& b) {
  // Two bytes differ by at most 255, so 256 fails every tolerance a caller can sensibly set.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

json::Value bit_plane_parameters(const std::string& mode, std::uint32_t plane) {
  return json::Value(json::Value::Object{
      {"effectType", json::Value("bit_plane")}, {"bitPlaneMode", json::Value(mode)}, {"plane", json::Value(plane)}});
}

document::EffectDescriptor bit_plane_item(const std::string& id, const std::string& mode, std::uint32_t plane) {
  document::EffectDescriptor e;
  e.id = id;
  e.type = "data_corruption";
  e.enabled = true;
  e.parameters = bit_plane_parameters(mode, plane);
  return e;
}

}  // namespace qv::testing
