// Box passes of 2r + 1 equal taps along one axis of a width x height scalar field, neighbours
// clamped. A pass reads its lines across memory and writes them along it: the row pass (axis 0)
// reads the field column-major (x * even(height) + y) and writes it row-major (y * even(width) +
// x), the column pass the other way round, so each pass reads what the one before wrote and the
// strides stay even. So every invocation takes two neighbouring lines with one two-float load a
// tap, and writes two neighbouring outputs of each line with one two-float store: lavapipe makes
// each load or store lane by lane, so they cost by count, not by size. The padding line and
// position are worked like the others and never read.
// Each invocation walks a run of kBoxRun outputs with a running sum, so a pass reads about 2 +
// (2r + 1) / kBoxRun taps an output instead of 2r + 1; each line's sums are those of a line
// alone. A workgroup's 256 invocations take one run of 512 neighbouring lines, so the lanes a CPU
// device runs side by side read neighbouring pairs.
// The including shader defines kBoxBinding (the parameter block's binding, the input and output
// fields' the next two), box_tap (the two lines' samples at a position) and box_emit (what
// becomes of the outputs at a position and the next).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140, set = 0, binding = kBoxBinding) readonly buffer BoxBlurParams {
  uint width;
  uint height;
  uint radius;
  uint axis;
} box;
layout(std430, set = 0, binding = kBoxBinding + 1) readonly restrict buffer FieldIn { vec2 field_in[]; };
layout(std430, set = 0, binding = kBoxBinding + 2) writeonly buffer FieldOut { vec2 field_out[]; };

const uint kBoxRun = 32u;

// The invocation's share, read from the block before any invocation leaves: lavapipe makes a
// load in divergent code lane by lane, even from one address.
uint box_width, box_height, box_n, box_first, box_pair, box_in_pairs, box_out_pairs;
int box_radius;

// Whether the invocation has a run; `box_pair` is its pair of lines, `box_first` its first output.
bool box_begin() {
  box_width = box.width;
  box_height = box.height;
  box_radius = int(box.radius);
  const uint axis = box.axis;
  const uint lines = axis == 0u ? box_height : box_width;
  box_n = axis == 0u ? box_width : box_height;
  box_in_pairs = (lines + 1u) / 2u;
  box_out_pairs = (box_n + 1u) / 2u;
  box_pair = gl_WorkGroupID.x * 256u + gl_LocalInvocationIndex;
  box_first = gl_WorkGroupID.y * kBoxRun;
  return box_pair < box_in_pairs && box_first < box_n;
}

// The field's pair at a position in the input layout.
vec2 field_pair(uint position) { return field_in[position * box_in_pairs + box_pair]; }

// The outputs at a position and the next into the output layout.
void box_store(uint position, vec2 at, vec2 at_next) {
  const uint a = 2u * box_pair * box_out_pairs + position / 2u;
  field_out[a] = vec2(at.x, at_next.x);
  field_out[a + box_out_pairs] = vec2(at.y, at_next.y);
}

vec2 box_tap(uint position);
void box_emit(uint position, vec2 at, vec2 at_next);

void box_run() {
  const int r = box_radius, last = int(box_n) - 1;
  const uint first = box_first;
  const float taps = float(2 * r + 1);
  precise vec2 sum = vec2(0.0);
  for (int k = -r; k <= r; ++k) sum += box_tap(uint(clamp(int(first) + k, 0, last)));
  const uint end = min(first + kBoxRun, box_n);
  for (uint i = first; i < end; i += 2u) {
    const vec2 at = sum / taps;
    sum += box_tap(uint(min(int(i) + r + 1, last))) - box_tap(uint(max(int(i) - r, 0)));
    const vec2 at_next = sum / taps;
    sum += box_tap(uint(min(int(i) + r + 2, last))) - box_tap(uint(max(int(i) - r + 1, 0)));
    box_emit(i, at, at_next);
  }
}
