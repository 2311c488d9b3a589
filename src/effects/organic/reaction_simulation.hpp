// The reaction-diffusion simulation on the CPU: the record resolved at a grid size, the grid seeded
// from the image, stepped with Gray-Scott or FitzHugh-Nagumo and mapped to pixels. Runs are
// deterministic (each step reads only the previous grid), so a later run with the same settings
// and more steps resumes from the state an earlier run left in a checkpoint store.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/gradient_lut.hpp"
#include "effects/organic/reaction_diffusion.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The largest grid side: a "full" grid on a larger canvas is brought down to it.
inline constexpr std::uint32_t kReactionMaxGridSide = 4096;

struct ReactionSettings {
  std::uint32_t width = 0, height = 0;  // the grid
  bool fitzhugh_nagumo = false;
  bool spiral_start = false;
  std::uint32_t seed_mode = 0;     // 0 brightness, 1 edges, 2 threshold, 3 channel, 4 random, 5 uniform
  std::uint32_t seed_channel = 0;  // 0 red, 1 green, 2 blue
  float seed_threshold = 0, seed_noise = 0;
  std::uint32_t seed_seed = 0;
  bool center_seed = false;
  float center_x = 0, center_y = 0, center_radius = 0;
  std::vector<std::array<float, 4>> seed_points;  // x, y, radius, polarity (+1 or -1), at most 16
  std::uint32_t boundary = 0;                     // 0 clamp, 1 wrap, 2 reflect
  float feed = 0, kill = 0, feed_b = 0, kill_b = 0;
  float diffusion_u = 0, diffusion_v = 0, dt = 0;
  std::uint32_t modulate_mode = 0;
  float modulation_strength = 0;
  std::uint32_t modulation_channel = 0;  // 1 red, 2 green, 3 blue, else luma
  float fn_a = 0, fn_b = 0, fn_epsilon = 0, fn_current = 0;
  std::uint32_t flow_mode = 0;  // 0 none, 1 angle, 2 along the image's contours
  float flow_strength = 0, flow_angle = 0;
  std::uint32_t iterations = 1;
  // The output map.
  std::uint32_t output_mode = 0;
  bool invert_output = false, invert_colormap = false;
  std::array<float, 3> composite{};
  float opacity = 0, contrast = 1, gamma = 1;
  float light_angle = 0, light_elevation = 0, light_strength = 0, relief_height = 0, relief_ambient = 0;
  bool relief_from_u = false;
  GradientLut colormap{};
};

// The grid for a canvas: the longer side brought to the resolution's size, never enlarged.
std::array<std::uint32_t, 2> reaction_simulation_size(std::uint32_t width, std::uint32_t height,
                                                      std::string_view resolution);
std::optional<std::array<float, 2>> gray_scott_preset_rates(std::string_view name);
std::array<float, 2> reaction_feed_kill_rates(const ReactionDiffusionParameters& p);
std::array<float, 3> parse_reaction_composite_color(std::string_view text);
std::uint32_t reaction_output_map_id(std::string_view name);
GradientLut build_reaction_colormap_lut(std::string_view colormap, std::span<const ColorStop> stops);

ReactionSettings resolve_reaction_settings(const ReactionDiffusionParameters& p, std::uint32_t width,
                                           std::uint32_t height);

// Grid states keyed by the settings and source that produced them, with their step counts.
// Bounded by bytes and entries, the oldest used leaving first. Any thread.
class ReactionCheckpoints {
 public:
  struct Hit {
    std::uint32_t step = 0;
    std::shared_ptr<const std::vector<float>> cells;
  };
  // The checkpoint of `key` with the most steps not above `steps`, among those at a multiple of
  // `stride` or at `steps` itself (a lane stepping in strides resumes only on their bounds).
  std::optional<Hit> find(std::uint64_t key, std::uint32_t steps, std::uint32_t stride = 1);
  void store(std::uint64_t key, std::uint32_t step, std::vector<float> cells);

  static ReactionCheckpoints& shared();

 private:
  struct Entry {
    std::uint64_t key;
    std::uint32_t step;
    std::shared_ptr<const std::vector<float>> cells;
  };
  static constexpr std::size_t kBudgetBytes = std::size_t(128) << 20;
  static constexpr std::size_t kMaxEntries = 32;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
};

// What a simulation run did: its grid state, the step it resumed from and the steps it ran.
struct ReactionRun {
  std::vector<float> cells;  // U at 2i, V at 2i + 1
  std::uint32_t resumed_from = 0;
  std::uint32_t steps_run = 0;
};

// The key of a run's seed and step settings over its grid-size source pixels.
std::uint64_t reaction_run_key(const ReactionSettings& s, const Bytes& source);

// Seeds (or resumes) and steps to `s.iterations`, asking `cancelled` every few steps. A
// cancelled run keeps its last whole step as a checkpoint and answers the cancellation.
Result<ReactionRun> run_reaction_simulation(const ReactionSettings& s, const Bytes& source,
                                            ReactionCheckpoints* checkpoints,
                                            const std::function<bool()>& cancelled);

Bytes map_reaction_output(const ReactionSettings& s, const std::vector<float>& cells, const Bytes& source);

// The simulation on grid-size pixels, mapped to grid-size pixels.
Result<Bytes> simulate_reaction_diffusion_cpu(const Bytes& source, const ReactionSettings& s,
                                              ReactionCheckpoints* checkpoints,
                                              const std::function<bool()>& cancelled);

// The CPU entry: the grid resolved for the canvas, the image resampled to it and back.
Result<Bytes> run_reaction_diffusion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const ReactionDiffusionParameters& parameters);

// The resident walk takes the device lane where the CPU entry would: `useGpu` on a hardware
// adapter (or one a test lets take the slow lanes).
bool reaction_diffusion_resident(const json::Value& parameters);
// The lane recorded into the frame's encoder, its batches ending at the walk's settle points.
// The frame is read back first (the source keys the checkpoints); a grid other than the frame's
// goes through the CPU entry, and a failure but cancellation is the CPU walk's picture.
Result<ResidentKernelOutput> record_reaction_diffusion_kernel(const ReactionDiffusionParameters& parameters,
                                                              const ResidentKernelCall& call);

}  // namespace qv::effects
