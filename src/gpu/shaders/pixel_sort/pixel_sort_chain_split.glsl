// The last step of both chain claims: the work bounds of one dispatch, and the paths, each
// linked from its backward end, split into spans as the CPU's interval walk splits them.

// Work is counted in loop iterations: the software driver ends the loops of an invocation after
// 65535 iterations of them all. A walk dispatch starts no new seed or path past
// WORK_PER_DISPATCH, and a walk that would pass WORK_LIMIT ends there (only walks of thousands of
// steps come near it), so that both stay below the driver's count; a guided dispatch starts no new
// step past GUIDED_WORK_PER_DISPATCH, each of its steps far below the rest.
const uint WORK_PER_DISPATCH = 8192u;
const uint WORK_LIMIT = 49152u;
const uint GUIDED_WORK_PER_DISPATCH = 16384u;

// The interval walk's test; the threshold gate of each cell was taken by the init entry.
bool passes(bool gate, uint open, int minimum) {
  return (minimum > 0 && int(min(open, 0x7FFFFFFFu)) < minimum) || gate;
}

int truncated(float v) { return int(clamp(trunc(v), -2147483648.0, 2147483520.0)); }

// Writes the chain entries of the path from `cell`, its backward end, to its forward end.
void split_path(uint cell, int minimum, int maximum, inout uint rank) {
  uint member = cell, open = 0u;
  bool more = true;
  while (more) {
    const uint next = field[cell].x;
    more = next != cell;
    const bool gate = field[cell].w != 0u;
    if (passes(gate, open, minimum)) {
      field[cell] = uvec4(cell, open > 0u ? member : cell, rank++, 1u);
      if (open > 0u) field[member].x = cell;
      member = cell;
      ++open;
      if (maximum < int(min(open, 0x7FFFFFFFu)) || (c.interval_mode == 1u && !passes(gate, open, minimum)) || !more)
        open = 0u;
    } else {
      field[cell] = uvec4(cell, cell, 0u, 0u);
      if (open > 0u && (maximum < int(min(open, 0x7FFFFFFFu)) || c.interval_mode == 1u || !more)) open = 0u;
    }
    cell = next;
  }
}


// Splits paths from the next head on while the dispatch has work left.
void split_paths(uint work, uint limit) {
  const uint n = p.width * p.height;
  const float min_length = (c.length_flags & 1u) != 0u ? c.min_length * float(state.longest) : c.min_length;
  const float max_length = (c.length_flags & 2u) != 0u ? c.max_length * float(state.longest) : c.max_length;
  const int minimum = min_length > 0.0 ? truncated(min_length) : 0;
  const int maximum = truncated(max_length);
  uint head = state.next_head, rank = state.rank;
  for (; work < limit && head < n; ++head, ++work)
    // A path starts at its backward end, the one claimed cell still linked back to itself.
    if (field[head].z == CLAIMED && field[head].y == head) split_path(head, minimum, maximum, rank);
  state.next_head = head;
  state.rank = rank;
}
