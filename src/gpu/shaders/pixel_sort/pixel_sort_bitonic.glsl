// The bitonic network both segmented pixel-sort kernels share: 1024 slots of (key, index) in
// workgroup memory, sorted ascending with the index breaking ties, so the sort is stable.
// The including shader declares `s_value` when it carries values (PIXEL_SORT_CARRY_VALUES).

shared uint s_key[1024];
shared uint s_index[1024];

void bitonic_sort_1024(uint t) {
  for (uint k = 2u; k <= 1024u; k <<= 1) {
    for (uint j = k >> 1; j > 0u; j >>= 1) {
      const uint u = t ^ j;
      if (u > t) {
        const bool ascending = (t & k) == 0u;
        const uint lo = ascending ? t : u;
        const uint hi = ascending ? u : t;
        const bool ordered = s_key[lo] < s_key[hi] || (s_key[lo] == s_key[hi] && s_index[lo] < s_index[hi]);
        if (!ordered) {
          const uint key = s_key[lo];
          s_key[lo] = s_key[hi];
          s_key[hi] = key;
          const uint index = s_index[lo];
          s_index[lo] = s_index[hi];
          s_index[hi] = index;
#ifdef PIXEL_SORT_CARRY_VALUES
          const uint value = s_value[lo];
          s_value[lo] = s_value[hi];
          s_value[hi] = value;
#endif
        }
      }
      barrier();
    }
  }
}
