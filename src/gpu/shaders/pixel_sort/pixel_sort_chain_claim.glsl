// The pixel sort's chain field built the way the CPU path builder builds its field paths. The walk
// entry builds the claiming walk's paths (the guided entry the evenly spaced streamlines): seeds
// in row-major order, each unclaimed seed walks the field forward and backward in half-pixel RK4
// steps, claims every cell its 8-connected line crosses and stops at a claimed cell, the border
// or the step budget. The claims depend on every earlier path, so a single invocation makes
// them, in dispatches of bounded work (long loops are cut short on some drivers) that resume
// where the last one stopped (`state`). Then each path, from its backward end, is split into
// spans as the CPU's interval walk splits it, and the chain entries (next, prev, pos, enable)
// are written: members of a span link to each other in path order with consecutive positions,
// every other cell links to itself and stays in place.
#include "pixel_sort_field_eval_params.glsl"
layout(std430, set = 0, binding = 2) readonly buffer ChainClaimParams {
  uint source;      // 0 the noise angle field, 1 the noise contours, 2 the analytical field of `p`
  uint budget;      // field steps a walk may take
  uint directions;  // angle buckets, 0 for none
  uint interval_mode;  // 0 a span skips the pixels that fail the gate, 1 they end it
  float noise_scale;
  float min_length;  // in pixels, or a fraction of the longest path when the flag is set
  float max_length;
  uint length_flags;  // bit 0: min_length is a fraction, bit 1: max_length is one
  uint step_cost;     // loop iterations of one field step
  uint guided;        // 1: evenly spaced streamlines (the guided entry), 0: the claiming walk
  float segment_length;  // guided streamlines are cut into segments this long; 0 for none
  uint point_capacity;   // streamline points the guided entry's scratch holds
} c;
layout(std430, set = 0, binding = 3) readonly buffer Permutations { uint permutation[]; };
layout(std430, set = 0, binding = 4) volatile buffer Field { uvec4 field[]; };
layout(std430, set = 0, binding = 5) volatile buffer ClaimState {
  uint next_seed;
  uint next_head;
  uint longest;
  uint rank;
  // The guided entry's own cursor (see there).
  uint phase, counter, queue_head, queue_tail, points, lines, seed, first_point;
  uint side, steps, cell_x, cell_y, budget, forward, backward, cursor;
  uint cursor_j, bins, previous, previous_line, previous_segment, run;
  float q_x, q_y;
} state;

const uint UNCLAIMED = 0xFFFFFFFFu;
const uint CLAIMED = 0xFFFFFFFEu;

