#version 450
// One dispatch of the guided chain claim: the CPU's evenly spaced streamlines, built the way its
// tracer builds them. Seeds come from a queue of seeds placed a separation beside accepted
// streamlines, else in bit-reversed order; each walks forward then backward cell by cell and
// stops where, every second cell, a point of another streamline (or of its own, more than a
// window of arc away) lies closer than half a separation; streamlines shorter than twice the
// separation are taken back. Every pixel then goes to its nearest streamline point (a two-pass
// chamfer distance within 1.5 separations), each streamline optionally cut into segments; the
// pixels of a segment, ordered by their point along it, by distance and by index, are linked
// into one path and split as the walk entry splits its paths. The work is a state machine that
// resumes in `state`, a bounded share a dispatch (long loops are cut short on some drivers).
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

#include "pixel_sort_chain_claim.glsl"
#include "pixel_sort_chain_field.glsl"
#include "pixel_sort_chain_split.glsl"

// Zeroed by the host before the first dispatch, sized by its `guided_scratch_words`.
layout(std430, set = 0, binding = 6) buffer Scratch { uint scratch[]; };

const float SEPARATION = 2.0;
const float TEST2 = 1.0;    // (separation / 2)^2
const int WINDOW = 6;       // 3 separations of arc along one's own streamline
const uint MIN_LENGTH = 4u;  // ceil(2 separations)
const float REACH = 3.0;    // 1.5 separations

const uint SEEK = 0u, WALK = 1u, SOURCES = 2u, FORWARD_PASS = 3u, BACKWARD_PASS = 4u, COUNT = 5u, PREFIX = 6u,
           SCATTER = 7u, LINK = 8u, SPLIT = 9u, DONE = 10u;

uint n_pixels() { return p.width * p.height; }
uint grid_w() { return (p.width + 1u) / 2u + 1u; }
uint grid_h() { return (p.height + 1u) / 2u + 1u; }
uint line_capacity() { return c.point_capacity / MIN_LENGTH + 1u; }

// Regions of the scratch buffer: grid heads (point index + 1) and touched marks per grid cell;
// visited seeds; points (cell x | y << 16, streamline, arc, next point + 1); the seed queue;
// streamlines (first point, forward and backward cells, first bin); per pixel the distance,
// owner (streamline + 1) and point along it; a count, then an end, per bin (streamline point);
// the reached pixels in bin order.
uint HEAD() { return 0u; }
uint TOUCHED() { return grid_w() * grid_h(); }
uint VISITED() { return 2u * grid_w() * grid_h(); }
uint POINTS() { return VISITED() + n_pixels(); }
uint QUEUE() { return POINTS() + 4u * c.point_capacity; }
uint LINES() { return QUEUE() + c.point_capacity; }
uint DIST() { return LINES() + 4u * line_capacity(); }
uint OWNER() { return DIST() + n_pixels(); }
uint POS() { return OWNER() + n_pixels(); }
uint BINS() { return POS() + n_pixels(); }
uint ORDER() { return BINS() + c.point_capacity; }

int grid_axis(float v, uint count) {
  const float f = floor(v * 0.5);
  return f > 0.0 ? min(int(f), int(count) - 1) : 0;
}

uint grid_cell(float x, float y) { return uint(grid_axis(y, grid_h())) * grid_w() + uint(grid_axis(x, grid_w())); }

// The grid cell of (x, y) and its three neighbours on the nearer sides.
uint block_cell(float x, float y, uint b) {
  const int gw = int(grid_w()), gh = int(grid_h());
  const int cx = grid_axis(x, grid_w()), cy = grid_axis(y, grid_h());
  const float sx = x * 0.5, sy = y * 0.5;
  const int nx = clamp(sx - floor(sx) < 0.5 ? cx - 1 : cx + 1, 0, gw - 1);
  const int ny = clamp(sy - floor(sy) < 0.5 ? cy - 1 : cy + 1, 0, gh - 1);
  const int bx = (b & 1u) == 0u ? cx : nx, by = b < 2u ? cy : ny;
  return uint(by * gw + bx);
}

bool block_touched(uint pixel, inout uint work) {
  work += 4u;
  const float x = float(pixel % p.width) + 0.5, y = float(pixel / p.width) + 0.5;
  for (uint b = 0u; b < 4u; ++b)
    if (scratch[TOUCHED() + block_cell(x, y, b)] != 0u) return true;
  return false;
}

// Whether a point near (x, y) ends streamline `k` at `arc`.
bool too_close(ivec2 cell, uint k, int arc, inout uint work) {
  work += 4u;
  const float x = float(cell.x) + 0.5, y = float(cell.y) + 0.5;
  for (uint b = 0u; b < 4u; ++b)
    for (uint e = scratch[HEAD() + block_cell(x, y, b)]; e != 0u; e = scratch[POINTS() + 4u * (e - 1u) + 3u]) {
      ++work;
      const uint at = POINTS() + 4u * (e - 1u);
      const uint xy = scratch[at];
      const float dx = float(xy & 0xFFFFu) + 0.5 - x, dy = float(xy >> 16) + 0.5 - y;
      if (dx * dx + dy * dy < TEST2 && (scratch[at + 1u] != k || abs(int(scratch[at + 2u]) - arc) > WINDOW))
        return true;
    }
  return false;
}

void insert_point(ivec2 cell, uint k, int arc) {
  const uint index = state.points++;
  const uint g = grid_cell(float(cell.x) + 0.5, float(cell.y) + 0.5);
  const uint at = POINTS() + 4u * index;
  scratch[at] = uint(cell.x) | (uint(cell.y) << 16);
  scratch[at + 1u] = k;
  scratch[at + 2u] = uint(arc);
  scratch[at + 3u] = scratch[HEAD() + g];
  scratch[HEAD() + g] = index + 1u;
  scratch[TOUCHED() + g] = 1u;
}

// Takes the points of streamline `k` out of grid cell `g`.
void unlink(uint g, uint k) {
  uint previous = 0u;
  for (uint e = scratch[HEAD() + g]; e != 0u;) {
    const uint at = POINTS() + 4u * (e - 1u), next = scratch[at + 3u];
    if (scratch[at + 1u] == k) {
      if (previous == 0u)
        scratch[HEAD() + g] = next;
      else
        scratch[POINTS() + 4u * (previous - 1u) + 3u] = next;
    } else {
      previous = e;
    }
    e = next;
  }
}

ivec2 point_cell(uint index) {
  const uint xy = scratch[POINTS() + 4u * index];
  return ivec2(int(xy & 0xFFFFu), int(xy >> 16));
}

// The point at position j of streamline k: backward cells reversed, the seed, forward cells.
uint line_point(uint k, uint j) {
  const uint at = LINES() + 4u * k;
  const uint first = scratch[at], forward = scratch[at + 1u], backward = scratch[at + 2u];
  if (j < backward) return first + 1u + forward + (backward - 1u - j);
  if (j == backward) return first;
  return first + (j - backward);
}

// Starts the current side's walk from the seed; false where the field stands still there.
bool open_side() {
  const uint seed = state.seed;
  const vec2 q = vec2(float(seed % p.width) + 0.5, float(seed / p.width) + 0.5);
  const vec2 v = direction(q);
  if (dot(v, v) < 1e-6) return false;
  state.q_x = q.x, state.q_y = q.y;
  state.cell_x = seed % p.width, state.cell_y = seed / p.width;
  state.steps = 1u;
  state.budget = 4u * (p.width + p.height);
  state.phase = WALK;
  return true;
}

// Opens the current side, else the one after it, from one call site of the field (which is large
// once inlined); false when neither opens, with the backward side current.
bool open_sides() {
  for (; state.side < 2u; ++state.side)
    if (open_side()) return true;
  state.side = 1u;
  return false;
}

// Ends the attempt: a short streamline is taken back, a long one kept with seeds beside it.
void finish_attempt(inout uint work) {
  const uint k = state.lines, total = state.forward + state.backward + 1u;
  state.phase = SEEK;
  if (total < MIN_LENGTH) {
    for (uint i = state.first_point; i < state.points; ++i) {
      const ivec2 cell = point_cell(i);
      unlink(grid_cell(float(cell.x) + 0.5, float(cell.y) + 0.5), k);
      work += 4u;
    }
    state.points = state.first_point;
    scratch[VISITED() + state.seed] = 1u;
    return;
  }
  const uint at = LINES() + 4u * k;
  scratch[at] = state.first_point;
  scratch[at + 1u] = state.forward;
  scratch[at + 2u] = state.backward;
  scratch[at + 3u] = state.bins;
  state.bins += total;
  state.lines = k + 1u;
  for (uint i = 0u; i < total; i += MIN_LENGTH) {
    ++work;
    const ivec2 a = point_cell(line_point(k, i - min(i, 2u))), b = point_cell(line_point(k, min(i + 2u, total - 1u)));
    const float tx = float(b.x) - float(a.x), ty = float(b.y) - float(a.y);
    const float len = sqrt(tx * tx + ty * ty);
    if (!(len >= 0.001)) continue;
    const float nx = -ty / len, ny = tx / len;
    const ivec2 centre = point_cell(line_point(k, i));
    const float cx = float(centre.x) + 0.5, cy = float(centre.y) + 0.5;
    for (int s = 0; s < 2; ++s) {
      const float sign = s == 0 ? 1.0 : -1.0;
      precise const float px = cx + sign * SEPARATION * nx, py = cy + sign * SEPARATION * ny;
      if (px >= 0.0 && py >= 0.0 && trunc(px) < float(p.width) && trunc(py) < float(p.height) &&
          state.queue_tail < c.point_capacity)
        scratch[QUEUE() + state.queue_tail++] = uint(py) * p.width + uint(px);
    }
  }
}

// Begins streamline `state.lines` at `seed`, or ends the tracing when no room is left.
void start_attempt(uint seed, inout uint work) {
  if (state.lines >= line_capacity() || state.points >= c.point_capacity) {
    state.phase = SOURCES;
    return;
  }
  state.seed = seed;
  state.first_point = state.points;
  state.forward = 0u, state.backward = 0u;
  insert_point(ivec2(int(seed % p.width), int(seed / p.width)), state.lines, 0);
  state.side = 0u;
  if (!open_sides()) finish_attempt(work);
}

void seek(inout uint work) {
  if (state.queue_head < state.queue_tail) {
    const uint s = scratch[QUEUE() + state.queue_head++];
    if (scratch[VISITED() + s] == 0u && !block_touched(s, work)) start_attempt(s, work);
    return;
  }
  const uint n = n_pixels();
  const uint bits = n < 2u ? 0u : uint(findMSB(n - 1u)) + 1u;
  if (bits < 32u && state.counter < (1u << bits)) {
    const uint i = bitfieldReverse(state.counter++) >> min(32u - bits, 31u);
    if (i >= n || scratch[VISITED() + i] != 0u) return;
    if (!block_touched(i, work))
      start_attempt(i, work);
    else
      scratch[VISITED() + i] = 1u;
    return;
  }
  state.phase = state.lines == 0u ? DONE : SOURCES;
  state.cursor = 0u, state.cursor_j = 0u;
}

// One field step of the current side; false when the side ends.
bool walk_step(inout uint work) {
  work += c.step_cost;
  if (state.budget == 0u) return false;
  --state.budget;
  const float d = state.side == 0u ? 1.0 : -1.0;
  vec2 q = vec2(state.q_x, state.q_y);
  if (!rk4(q, d * 0.5)) return false;
  state.q_x = q.x, state.q_y = q.y;
  const ivec2 to = ivec2(floor(q));
  ivec2 at = ivec2(int(state.cell_x), int(state.cell_y));
  if (to == at) return true;
  const int dx = abs(to.x - at.x), dy = -abs(to.y - at.y);
  const int sx = to.x > at.x ? 1 : -1, sy = to.y > at.y ? 1 : -1;
  int e = dx + dy;
  while (at != to) {
    const int e2 = 2 * e;
    if (e2 >= dy) e += dy, at.x += sx;
    if (e2 <= dx) e += dx, at.y += sy;
    if (at.x < 0 || at.y < 0 || at.x >= int(p.width) || at.y >= int(p.height)) return false;
    const int arc = int(d) * int(state.steps);
    if (state.steps % 2u == 0u && too_close(at, state.lines, arc, work)) return false;
    if (state.points >= c.point_capacity) return false;
    insert_point(at, state.lines, arc);
    if (state.side == 0u)
      ++state.forward;
    else
      ++state.backward;
    ++state.steps;
    ++work;
  }
  state.cell_x = uint(to.x), state.cell_y = uint(to.y);
  return true;
}

void walk(inout uint work) {
  if (walk_step(work)) return;
  ++state.side;
  if (!open_sides()) finish_attempt(work);
}

// Every streamline point claims its pixel, the first streamline and point first.
void sources() {
  if (state.cursor >= state.lines) {
    state.phase = FORWARD_PASS;
    state.cursor = 0u;
    return;
  }
  const uint at = LINES() + 4u * state.cursor;
  const uint total = scratch[at + 1u] + scratch[at + 2u] + 1u;
  if (state.cursor_j >= total) {
    ++state.cursor;
    state.cursor_j = 0u;
    return;
  }
  const ivec2 cell = point_cell(line_point(state.cursor, state.cursor_j));
  const uint i = uint(cell.y) * p.width + uint(cell.x);
  if (scratch[OWNER() + i] == 0u) {
    scratch[OWNER() + i] = state.cursor + 1u;
    scratch[POS() + i] = state.cursor_j;
    scratch[DIST() + i] = floatBitsToUint(0.0);
  }
  ++state.cursor_j;
}

// The chamfer step: pixel i takes the owner of `from` when that is nearer.
void relax(uint i, uint from, float weight) {
  const uint owner = scratch[OWNER() + from];
  if (owner == 0u) return;
  const float d = uintBitsToFloat(scratch[DIST() + from]) + weight;
  if (scratch[OWNER() + i] != 0u && !(d < uintBitsToFloat(scratch[DIST() + i]))) return;
  scratch[DIST() + i] = floatBitsToUint(d);
  scratch[OWNER() + i] = owner;
  scratch[POS() + i] = scratch[POS() + from];
}

const float DIAGONAL = 1.4142135;

void forward_pass() {
  const uint n = n_pixels(), w = p.width;
  if (state.cursor >= n) {
    state.phase = BACKWARD_PASS;
    state.cursor = 0u;
    return;
  }
  const uint i = state.cursor++, x = i % w, y = i / w;
  if (x > 0u) relax(i, i - 1u, 1.0);
  if (y == 0u) return;
  relax(i, i - w, 1.0);
  if (x > 0u) relax(i, i - w - 1u, DIAGONAL);
  if (x + 1u < w) relax(i, i - w + 1u, DIAGONAL);
}

void backward_pass() {
  const uint n = n_pixels(), w = p.width;
  if (state.cursor >= n) {
    state.phase = COUNT;
    state.cursor = 0u;
    return;
  }
  const uint i = n - 1u - state.cursor++, x = i % w, y = i / w;
  if (x + 1u < w) relax(i, i + 1u, 1.0);
  if (y + 1u == p.height) return;
  relax(i, i + w, 1.0);
  if (x + 1u < w) relax(i, i + w + 1u, DIAGONAL);
  if (x > 0u) relax(i, i + w - 1u, DIAGONAL);
}

// The bin of a pixel within reach of its streamline, or none.
bool bin_of(uint i, out uint bin) {
  const uint owner = scratch[OWNER() + i];
  bin = 0u;
  if (owner == 0u || !(uintBitsToFloat(scratch[DIST() + i]) <= REACH)) return false;
  bin = scratch[LINES() + 4u * (owner - 1u) + 3u] + scratch[POS() + i];
  return true;
}

// Counts pixels per bin, turns the counts into starts, then places each pixel (in index order)
// and leaves each bin's end behind.
void bin_step() {
  const uint n = n_pixels();
  const uint limit = state.phase == PREFIX ? state.bins : n;
  if (state.cursor >= limit) {
    state.phase += 1u;
    state.cursor = 0u, state.cursor_j = 0u, state.run = 0u;
    return;
  }
  const uint at = state.cursor++;
  if (state.phase == PREFIX) {
    const uint count = scratch[BINS() + at];
    scratch[BINS() + at] = state.run;
    state.run += count;
    return;
  }
  uint bin;
  if (!bin_of(at, bin)) return;
  if (state.phase == COUNT)
    ++scratch[BINS() + bin];
  else
    scratch[ORDER() + scratch[BINS() + bin]++] = at;
}

uint lowbias32(uint h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// The segment of point j of streamline k, each streamline's segments shifted by a phase of its own.
uint segment_of(uint k, uint j) {
  const float length = c.segment_length;
  if (!(length >= 1.0)) return 0u;
  const float phase = float(lowbias32(k * 0x9E3779B9u + 0xEFA28CA3u)) * (1.0 / 4294967296.0);
  precise const float t = (length * phase + float(j)) / length;
  return uint(floor(t));
}

// Sorts the pixels of the bin at cursor (k, j) by distance, keeping index order among equals,
// and links them after the previous pixel when both are of the same segment.
void link(inout uint work) {
  if (state.cursor >= state.lines) {
    state.phase = SPLIT;
    state.next_head = 0u;
    return;
  }
  const uint k = state.cursor, j = state.cursor_j;
  const uint at = LINES() + 4u * k;
  const uint total = scratch[at + 1u] + scratch[at + 2u] + 1u;
  if (j >= total) {
    ++state.cursor;
    state.cursor_j = 0u;
    return;
  }
  ++state.cursor_j;
  const uint bin = scratch[at + 3u] + j;
  const uint first = bin == 0u ? 0u : scratch[BINS() + bin - 1u], end = scratch[BINS() + bin];
  work += end - first;
  for (uint t = first + 1u; t < end; ++t) {
    const uint pixel = scratch[ORDER() + t];
    const float d = uintBitsToFloat(scratch[DIST() + pixel]);
    uint u = t;
    for (; u > first && uintBitsToFloat(scratch[DIST() + scratch[ORDER() + u - 1u]]) > d; --u, ++work)
      scratch[ORDER() + u] = scratch[ORDER() + u - 1u];
    scratch[ORDER() + u] = pixel;
  }
  const uint segment = segment_of(k, j);
  for (uint t = first; t < end; ++t, ++work) {
    const uint pixel = scratch[ORDER() + t];
    const bool joined = state.previous != 0u && state.previous_line == k && state.previous_segment == segment;
    const uint previous = state.previous - 1u;
    field[pixel].xyz = uvec3(pixel, joined ? previous : pixel, CLAIMED);
    if (joined) field[previous].x = pixel;
    state.run = joined ? state.run + 1u : 1u;
    state.longest = max(state.longest, state.run);
    state.previous = pixel + 1u, state.previous_line = k, state.previous_segment = segment;
  }
}

void main() {
  uint work = 0u;
  while (work < GUIDED_WORK_PER_DISPATCH && state.phase != DONE) {
    ++work;
    const uint phase = state.phase;
    if (phase == SEEK)
      seek(work);
    else if (phase == WALK)
      walk(work);
    else if (phase == SOURCES)
      sources();
    else if (phase == FORWARD_PASS)
      forward_pass();
    else if (phase == BACKWARD_PASS)
      backward_pass();
    else if (phase == LINK)
      link(work);
    else if (phase == SPLIT) {
      split_paths(work, GUIDED_WORK_PER_DISPATCH);
      if (state.next_head >= n_pixels()) state.phase = DONE;
      work = GUIDED_WORK_PER_DISPATCH;
    } else
      bin_step();
  }
}
