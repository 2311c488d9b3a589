/*
 * Runs the reaction-diffusion simulation on the GPU and returns both the picture and the final
 * cell state. The lane seeds or resumes a grid, steps it in timed batches between two state
 * buffers, reads the state back and records the output pass. It writes through a ReactionLane,
 * whose boundary call ends the current batch and may replace the encoder, so the encoder must be
 * fetched from the lane again after each boundary. simulate_reaction_diffusion_gpu supplies a lane
 * that submits and waits at each boundary, then submits the output pass itself. Checkpoints, when
 * given, let a later run continue from a stored step.
 */
#include "effects/organic/reaction_gpu_lane.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "gpu/context.hpp"
#include "gpu/encoder.hpp"
#include "gpu/kernel_buffers.hpp"
#include "gpu/organic/reaction_kernels.hpp"
#include "gpu/pipeline_registry.hpp"
#include "utils/siphash.hpp"

namespace qv::effects {

namespace {

const std::string kRdGpuPrefix = "quorvane.gpu.reaction_diffusion";
// Steps covered by one step_multi dispatch. The loop's step counting depends on it, so it must
// agree with what that kernel entry does.
constexpr std::uint32_t kRdFusedSteps = 4;
// Caps are in dispatches, not steps: 64 fused dispatches are 256 steps, while 128 single ones are
// 128 steps.
constexpr std::uint32_t kRdMaxFusedBatch = 64, kRdMaxSingleBatch = 128;

gpu::ReactionSeedParams rd_seed_block(const ReactionSettings& s) {
  return {.width = s.width,
          .height = s.height,
          .seed_mode = s.seed_mode,
          .seed_channel = s.seed_channel,
          .seed_threshold = s.seed_threshold,
          .seed_noise = s.seed_noise,
          .seed_seed = s.seed_seed,
          .center_seed = s.center_seed ? 1u : 0u,
          .center_x = s.center_x,
          .center_y = s.center_y,
          .center_radius = s.center_radius,
          .model = s.fitzhugh_nagumo ? 1u : 0u,
          .spiral_init = s.spiral_start ? 1u : 0u,
          .seed_point_count = std::uint32_t(s.seed_points.size())};
}

// The flow direction is worked out here once, so the kernel gets it ready-made; the angle is in
// radians, and 0 gives the direction (1, 0).
gpu::ReactionStepParams rd_step_block(const ReactionSettings& s) {
  return {.width = s.width,
          .height = s.height,
          .boundary = s.boundary,
          .model = s.fitzhugh_nagumo ? 1u : 0u,
          .feed = s.feed,
          .kill = s.kill,
          .diffusion_u = s.diffusion_u,
          .diffusion_v = s.diffusion_v,
          .dt = s.dt,
          .modulate_mode = s.modulate_mode,
          .modulation_strength = s.modulation_strength,
          .modulation_channel = s.modulation_channel,
          .fn_a = s.fn_a,
          .fn_b = s.fn_b,
          .fn_epsilon = s.fn_epsilon,
          .fn_current = s.fn_current,
          .feed_b = s.feed_b,
          .kill_b = s.kill_b,
          .flow_strength = s.flow_strength,
          .flow_angle = s.flow_angle,
          .flow_mode = s.flow_mode,
          .flow_dx = std::cos(s.flow_angle),
          .flow_dy = std::sin(s.flow_angle)};
}

gpu::ReactionOutputParams rd_output_block(const ReactionSettings& s) {
  return {.width = s.width,
          .height = s.height,
          .output_mode = s.output_mode,
          .invert_output = s.invert_output ? 1u : 0u,
          .composite_r = s.composite[0],
          .composite_g = s.composite[1],
          .composite_b = s.composite[2],
          .opacity = s.opacity,
          .contrast = s.contrast,
          .gamma = s.gamma,
          .model = s.fitzhugh_nagumo ? 1u : 0u,
          .invert_colormap = s.invert_colormap ? 1u : 0u,
          .light_angle = s.light_angle,
          .light_elevation = s.light_elevation,
          .light_strength = s.light_strength,
          .relief_height = s.relief_height,
          .relief_ambient = s.relief_ambient,
          .relief_source = s.relief_from_u ? 1u : 0u};
}

// The device's checkpoints apart from the CPU walk's.
std::uint64_t rd_gpu_key(const ReactionSettings& s, const Bytes& source) {
  SipHasher h = SipHasher::sip13();
  // Starting from the shared run key keeps device checkpoints as specific as the CPU's: settings
  // or sources that change that key change this one too.
  h.write_u64(reaction_run_key(s, source));
  h.write_u32(0x67707531u);
  return h.finish();
}

// Batches that take about 80 to 180 ms a submission: long enough to keep the device busy,
// short enough that a cancellation is seen soon.
std::uint32_t rd_next_batch(std::uint32_t n, double ms, std::uint32_t cap) {
  // The result stays at 1 or more, which the step loop needs to advance. With a cap of 64, a batch
  // of 4 taking 50 ms grows to 8, one of 8 taking 200 ms shrinks to 4, and a slow batch of 1 stays
  // at 1.
  if (ms < 80) return std::min(2 * n, cap);
  if (ms > 180) return std::max(n / 2, 1u);
  return n;
}

Result<std::vector<float>> rd_read_state(const gpu::GpuContext& ctx, const gpu::BufferHandle& state,
                                         const ReactionSettings& s) {
  // Two floats a cell read as two four-byte texels a cell.
  auto bytes = gpu::download_layer_buffer(ctx, state, state->size(), s.width * 2, s.height);
  if (!bytes.ok()) return Err{bytes.error()};
  // A 100 x 50 grid gives 10,000 floats, or 40,000 bytes, which matches the 200 x 50 four-byte
  // texels requested above.
  std::vector<float> cells(std::size_t(s.width) * s.height * 2);
  std::memcpy(cells.data(), bytes->data(), cells.size() * sizeof(float));
  return cells;
}

// The wait makes the time measured around a boundary include the GPU's work and not just its
// submission; batch sizing depends on that.
Status<> rd_submit_and_wait(const gpu::GpuContext& ctx, gpu::CommandEncoder&& encoder) {
  if (auto st = gpu::submit(ctx, std::move(encoder)); !st.ok()) return st;
  return gpu::wait_idle(ctx);
}

}  // namespace

// The prefix is a contract with the error built in the step loop. It lets a caller tell a
// cancelled run from a failed one, so both places must change together.
bool is_render_cancelled_error(std::string_view error) { return error.starts_with("RENDER_CANCELLED:"); }

// Leaves the output pass recorded but not submitted: the caller has to submit the lane's encoder
// before reading the returned buffer. The cells in the result, in contrast, are already on the
// CPU.
Result<ReactionGpuGrid> record_reaction_diffusion_lane(const gpu::GpuContext& ctx,
                                                       const gpu::GpuPipelineRegistry& registry, const Bytes& source,
                                                       const gpu::BufferHandle& input, const ReactionSettings& s,
                                                       ReactionCheckpoints* checkpoints,
                                                       const std::function<bool()>& cancelled, ReactionLane& lane) {
  if (s.width == 0 || s.height == 0) return Err{std::string("reaction_diffusion: zero-sized grid")};
  const auto* kernels = registry.find("reaction_diffusion");
  if (!kernels) return Err{std::string("the pipeline registry has no reaction_diffusion kernel")};
  const auto seed = kernels->entry("seed"), step = kernels->entry("step"), fused = kernels->entry("step_multi"),
             output = kernels->entry("output");
  if (!seed || !step || !fused || !output) return Err{std::string("reaction_diffusion: a kernel entry is missing")};
  // Two floats a cell: a 512 x 512 grid needs 2,097,152 bytes for each state buffer and half that
  // for the output. The first cast makes the product 64-bit, so large sides do not wrap.
  const std::uint64_t state_bytes = std::uint64_t(s.width) * s.height * 8;
  if (auto st = gpu::check_binding_size(ctx, state_bytes, kRdGpuPrefix + ".state"); !st.ok()) return Err{st.error()};
  if (auto st = gpu::check_binding_size(ctx, std::uint64_t(s.width) * s.height * 4, kRdGpuPrefix + ".out"); !st.ok())
    return Err{st.error()};
  if (input->size() < std::uint64_t(s.width) * s.height * 4)
    return Err{std::string("reaction_diffusion: the source is smaller than the grid")};

  // Wrap's partner cells lie outside a workgroup's tile, so it steps one step at a time.
  const bool can_fuse = s.boundary != 1;
  // The key covers the source image, so it is computed only when there are checkpoints to use it.
  const std::uint64_t key = checkpoints ? rd_gpu_key(s, source) : 0;
  std::optional<ReactionCheckpoints::Hit> hit;
  if (checkpoints) hit = checkpoints->find(key, s.iterations, can_fuse ? kRdFusedSteps : 1);

  // On a hit the stored cells are uploaded into state_a; on a miss the seed pass fills it. The
  // loop can therefore start from state_a in both cases.
  Result<gpu::BufferHandle> state_a =
      hit ? gpu::create_buffer_init(ctx,
                                    {reinterpret_cast<const std::uint8_t*>(hit->cells->data()),
                                     hit->cells->size() * sizeof(float)},
                                    gpu::kLayerUsage, kRdGpuPrefix + ".state_a")
          : gpu::create_buffer(ctx, state_bytes, gpu::kLayerUsage, kRdGpuPrefix + ".state_a");
  if (!state_a.ok()) return Err{state_a.error()};
  auto state_b = gpu::create_buffer(ctx, state_bytes, gpu::kLayerUsage, kRdGpuPrefix + ".state_b");
  if (!state_b.ok()) return Err{state_b.error()};
  auto out = gpu::create_output_buffer(ctx, std::uint64_t(s.width) * s.height * 4, kRdGpuPrefix + ".out");
  if (!out.ok()) return Err{out.error()};
  // Each point takes four floats, so point 3 fills places 12 to 15, and places without a point
  // stay zero. The bound of 16 keeps the copy inside the array.
  std::array<float, 64> points{};
  for (std::size_t i = 0; i < std::min<std::size_t>(s.seed_points.size(), 16); ++i)
    std::copy(s.seed_points[i].begin(), s.seed_points[i].end(), points.begin() + std::ptrdiff_t(i * 4));
  auto point_buffer = gpu::create_storage_init(ctx, points, kRdGpuPrefix + ".seed.points");
  if (!point_buffer.ok()) return Err{point_buffer.error()};
  auto step_block = gpu::create_params_buffer(ctx, rd_step_block(s), kRdGpuPrefix + ".step.params");
  if (!step_block.ok()) return Err{step_block.error()};
  // The second slot is the state read and the third the state written. This group steps from a to
  // b and the next from b to a, so alternating them advances the grid without copying it.
  auto group_ab = gpu::create_bind_group(ctx, kernels->layout, {*step_block, *state_a, *state_b, input, *out, *point_buffer},
                                         kRdGpuPrefix + ".step.bg_ab");
  if (!group_ab.ok()) return Err{group_ab.error()};
  auto group_ba = gpu::create_bind_group(ctx, kernels->layout, {*step_block, *state_b, *state_a, input, *out, *point_buffer},
                                         kRdGpuPrefix + ".step.bg_ba");
  if (!group_ba.ok()) return Err{group_ba.error()};
  const std::uint32_t gx = gpu::workgroups_16(s.width), gy = gpu::workgroups_16(s.height);

  ReactionGpuGrid result;
  ReactionRun& run = result.run;
  run.resumed_from = hit ? hit->step : 0;
  if (!hit) {
    auto seed_block = gpu::create_params_buffer(ctx, rd_seed_block(s), kRdGpuPrefix + ".seed.params");
    if (!seed_block.ok()) return Err{seed_block.error()};
    // The state buffers are bound in the b-to-a order so that the seeds land in state_a, where the
    // loop expects its first state.
    auto group = gpu::create_bind_group(ctx, kernels->layout,
                                        {*seed_block, *state_b, *state_a, input, *out, *point_buffer},
                                        kRdGpuPrefix + ".seed.bg");
    if (!group.ok()) return Err{group.error()};
    lane.encoder->dispatch(seed, *group, gx, gy, 1, kRdGpuPrefix + ".seed.pass");
    // Ending the batch here also keeps the seeding out of the first step batch's timing.
    if (auto st = lane.boundary(); !st.ok()) return Err{st.error()};
  }

  std::uint32_t current = run.resumed_from;
  // Tells which buffer holds the newest state. It must flip once per dispatch, fused or single, or
  // the next dispatch would read stale cells.
  bool in_a = true;
  std::uint32_t fused_batch = 4, single_batch = 8;
  auto current_state = [&] { return in_a ? *state_a : *state_b; };
  // With zero iterations, or a checkpoint already at the target, no step runs and the picture is
  // drawn from the starting state.
  while (current < s.iterations) {
    // Asked once per batch, before anything new is recorded, so the newest state is complete. An
    // empty function means the run cannot be cancelled. A failed read-back on this path just loses
    // the checkpoint; the answer is still the cancellation.
    if (cancelled && cancelled()) {
      // The state after the last whole step is kept for the next render of these settings.
      if (checkpoints && current > run.resumed_from)
        if (auto cells = rd_read_state(ctx, current_state(), s); cells.ok())
          checkpoints->store(key, current, std::move(*cells));
      return Err{"RENDER_CANCELLED:reaction_diffusion cancelled at step " + std::to_string(current)};
    }
    const auto started = std::chrono::steady_clock::now();
    // Fusing needs an aligned start and four steps left. For 10 iterations from 0, two fused
    // dispatches reach 8 and two single steps finish. Resuming at 6 of 20, two single steps reach
    // 8 and three fused dispatches reach 20.
    const bool use_fused = can_fuse && current % kRdFusedSteps == 0 && s.iterations - current >= kRdFusedSteps;
    std::uint32_t dispatches;
    if (use_fused) {
      dispatches = std::min(fused_batch, (s.iterations - current) / kRdFusedSteps);
      for (std::uint32_t i = 0; i < dispatches; ++i) {
        lane.encoder->dispatch(fused, in_a ? *group_ab : *group_ba, gx, gy, 1, kRdGpuPrefix + ".step_multi.pass");
        in_a = !in_a;
      }
      current += dispatches * kRdFusedSteps;
    } else {
      // Single steps up to the next four-step bound, where the fused dispatches take over.
      std::uint32_t limit = s.iterations;
      // At step 6 the limit is 8. Without it a single batch of 8 could run past the bound, and
      // fewer steps would be fused.
      if (can_fuse && current % kRdFusedSteps != 0)
        limit = std::min(limit, (current / kRdFusedSteps + 1) * kRdFusedSteps);
      dispatches = std::min(single_batch, limit - current);
      for (std::uint32_t i = 0; i < dispatches; ++i) {
        lane.encoder->dispatch(step, in_a ? *group_ab : *group_ba, gx, gy, 1, kRdGpuPrefix + ".step.pass");
        in_a = !in_a;
      }
      current += dispatches;
    }
    if (auto st = lane.boundary(); !st.ok()) return Err{st.error()};
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The single batch grows from the larger of its planned and actual size, so a short run up to
    // a bound does not shrink it: 2 dispatches in 5 ms with a planned 8 give 16, not 4.
    if (use_fused) fused_batch = rd_next_batch(dispatches, ms, kRdMaxFusedBatch);
    else single_batch = rd_next_batch(std::max(dispatches, single_batch), ms, kRdMaxSingleBatch);
  }
  run.steps_run = current - run.resumed_from;

  // The state is read back for the checkpoint (the steps are done: each batch ends at a
  // boundary); a failed read-back is an error, and the caller's CPU walk gives the picture.
  auto cells = rd_read_state(ctx, current_state(), s);
  if (!cells.ok()) return Err{cells.error()};
  run.cells = std::move(*cells);
  // A run that took no steps has nothing newer than the checkpoint it came from, so it stores
  // nothing.
  if (checkpoints && run.steps_run > 0) checkpoints->store(key, current, run.cells);

  auto out_block = gpu::create_params_buffer(ctx, rd_output_block(s), kRdGpuPrefix + ".output.params");
  if (!out_block.ok()) return Err{out_block.error()};
  std::array<std::uint32_t, 256> table{};
  std::copy(s.colormap.begin(), s.colormap.end(), table.begin());
  auto lut = gpu::create_checked_storage<std::uint32_t>(ctx, table, kRdGpuPrefix + ".lut");
  if (!lut.ok()) return Err{lut.error()};
  // The passes share one layout, so the idle state buffer fills the third slot. The last slot
  // holds the colour table here, where the seed and step passes have the seed points.
  auto out_group = gpu::create_bind_group(ctx, kernels->layout,
                                          {*out_block, current_state(), in_a ? *state_b : *state_a, input, *out, *lut},
                                          kRdGpuPrefix + ".output.bg");
  if (!out_group.ok()) return Err{out_group.error()};
  lane.encoder->dispatch(output, *out_group, gx, gy, 1, kRdGpuPrefix + ".output.pass");
  result.out = *out;
  return result;
}

// Failures come back as errors without a fallback here. The source must hold at least four bytes a
// cell, which the lane checks on the uploaded buffer.
Result<ReactionGpuRun> simulate_reaction_diffusion_gpu(const Bytes& source, const ReactionSettings& s,
                                                       ReactionCheckpoints* checkpoints,
                                                       const std::function<bool()>& cancelled) {
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  const gpu::GpuContext& ctx = **device;
  auto input = gpu::upload_layer_buffer(ctx, source);
  if (!input.ok()) return Err{input.error()};
  // Each batch in an encoder of its own, submitted and waited for.
  std::optional<gpu::CommandEncoder> encoder;
  // Submitting consumes the encoder, so a fresh one has to be in place before the lane records
  // again.
  const auto open = [&]() -> Status<> {
    auto enc = gpu::CommandEncoder::create(ctx, kRdGpuPrefix + ".enc.steps");
    if (!enc.ok()) return Err{enc.error()};
    encoder.emplace(std::move(*enc));
    return ok_unit;
  };
  if (auto st = open(); !st.ok()) return Err{st.error()};
  // The callback captures the lane it is stored in. That works because it is first called after
  // the lane is fully built, and both live until this function returns.
  ReactionLane lane{&*encoder, [&]() -> Status<> {
                      if (auto st = rd_submit_and_wait(ctx, std::move(*encoder)); !st.ok()) return st;
                      if (auto st = open(); !st.ok()) return st;
                      lane.encoder = &*encoder;
                      return ok_unit;
                    }};
  auto grid = record_reaction_diffusion_lane(ctx, **registry, source, *input, s, checkpoints, cancelled, lane);
  if (!grid.ok()) return Err{grid.error()};
  // The lane records the output pass after its last boundary, so this submission must come before
  // the pixels are downloaded.
  if (auto st = gpu::submit(ctx, std::move(*encoder)); !st.ok()) return Err{st.error()};
  auto pixels = gpu::download_layer_pixels(ctx, grid->out, grid->out->size(), s.width, s.height);
  if (!pixels.ok()) return Err{pixels.error()};
  return ReactionGpuRun{std::move(grid->run), Bytes(std::move(*pixels))};
}

}  // namespace qv::effects
