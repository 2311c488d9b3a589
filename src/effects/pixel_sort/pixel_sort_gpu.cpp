/*
 * Lays the pixels of many spans end to end in flat arrays, hands them to a GPU sort and cuts the
 * sorted values back into one list per path and span. run_pixel_sort_gpu_sort_lanes picks the lane
 * from the environment switches, the path mode and the key, and picks again without phase 2 when
 * phase 2 gives nothing. Both lanes build their inputs with fill_segmented_sort_inputs_parallel
 * and their output with results_for; a list of span references ties each offset back to its path
 * and span. A span with no entry in the results is left for the caller to sort.
 */
#include "effects/pixel_sort/pixel_sort_gpu.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

#include "effects/pixel_sort/pixel_sort.hpp"
#include "gpu/context.hpp"
#include "gpu/env_switch.hpp"
#include "logging/logging.hpp"

namespace qv::effects::pixel_sort {

namespace {

constexpr const char* kSortLog = "quorvane::effects::pixel_sort";
// Shorter spans are cheaper on the CPU than a workgroup; fewer pixels do not pay the round trip.
constexpr std::uint32_t kSegmentedMinimum = 256;
constexpr std::uint64_t kSegmentedMinimumTotal = 65536;

std::size_t span_count(const std::vector<std::vector<SortSpan>>& spans) {
  std::size_t n = 0;
  for (const auto& path : spans) n += path.size();
  return n;
}

// Cuts values laid end to end back into one list per referenced span.
GpuSortResults results_for(const std::vector<std::vector<SortSpan>>& spans, const std::vector<SpanRef>& refs,
                           const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& values,
                           bool stable_cpu_sort) {
  GpuSortResults out;
  out.stable_cpu_sort = stable_cpu_sort;
  // The result takes the shape of spans with empty optionals, so a span that no reference names
  // stays absent and for_span gives null for it.
  out.sorted.resize(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) out.sorted[i].resize(spans[i].size());
  // offsets[r] and offsets[r + 1] bound the values of refs[r]: offsets 0, 300, 700 give values 0
  // to 299 to the first reference and 300 to 699 to the second.
  for (std::size_t r = 0; r < refs.size(); ++r)
    out.sorted[refs[r].path][refs[r].span].emplace(values.begin() + offsets[r], values.begin() + offsets[r + 1]);
  return out;
}

// Sorts all spans in one GPU call, whatever their length. An empty optional means no span was
// sorted, and the caller may then choose another lane.
std::optional<GpuSortResults> run_phase2(const GpuSortSwitches& sw, const PixelSortParameters& p, PixelSortKey key,
                                         std::int32_t direction, const std::vector<std::vector<SortSpan>>& spans) {
  std::vector<SpanRef> refs;
  refs.reserve(span_count(spans));
  for (std::uint32_t i = 0; i < spans.size(); ++i)
    for (std::uint32_t j = 0; j < spans[i].size(); ++j) refs.push_back({i, j});
  const SegmentedSortInputs in = fill_segmented_sort_inputs_parallel(spans, refs, key, direction);
  std::vector<std::uint32_t> lengths(refs.size());
  std::uint32_t longest = 0;
  for (std::size_t r = 0; r < refs.size(); ++r) {
    lengths[r] = in.offsets[r + 1] - in.offsets[r];
    longest = std::max(longest, lengths[r]);
  }
  // One round more than the longest span, capped at 4096. A longest span of 300 gives 301 rounds;
  // one of 4096 pixels still passes the check below, one of 4097 does not.
  const std::uint32_t rounds = longest < 4095 ? longest + 1 : 4096;
  const auto n = std::uint32_t(in.keys.size());
  if (sw.phase2_debug) {
    std::fprintf(stderr,
                 "[quorvane::phase2] path=%s sort_mode=%d total_pixels=%u num_intervals=%zu longest_interval=%u "
                 "max_iter=%u\n",
                 p.pathMode.c_str(), key, n, refs.size(), longest, rounds);
    std::fprintf(stderr, "%s\n", phase2_histogram_line(lengths).c_str());
  }
  // Holds an empty error until one of the two branches below replaces it.
  Result<std::vector<std::uint32_t>> sorted = Err{std::string()};
  const char* failure = nullptr;
  // Odd-even transposition needs as many rounds as the span has pixels: a longer span would come
  // back half sorted, so it goes to the other lanes instead.
  if (longest > rounds) {
    log::warn(kSortLog,
              "Phase 2 iterative sort cannot finish a span in its round budget; falling back to CPU + Phase 1",
              {{"longest_interval", std::to_string(longest)}, {"max_iter", std::to_string(rounds)}});
    return std::nullopt;
  }
  // The longest span alone decides: one span over the workgroup limit sends the whole batch, short
  // spans included, through the compare-swap loop.
  if (longest >= gpu::kSegmentedSortLimit + 1) {
    if (sw.phase2_debug)
      std::fprintf(stderr, "[quorvane::phase2.gpu] using iterative compare-swap; n=%u max_iter=%u\n", n, rounds);
    // Span bounds reach this sort only through the links, whose ends point at themselves; the
    // key-value sort below takes the offsets instead.
    sorted = gpu::run_gpu_iterative_pixel_sort(in.keys, in.values, in.links, rounds);
    failure = "Phase 2 iterative dispatch failed; falling back to CPU + Phase 1";
  } else {
    if (sw.phase2_debug)
      std::fprintf(stderr, "[quorvane::phase2.gpu] using segmented_kv fast-path; n=%u segments=%zu\n", n, refs.size());
    sorted = gpu::run_gpu_segmented_kv_sort(in.keys, in.values, in.offsets);
    failure = "Phase 2 segmented_kv dispatch failed; falling back to CPU + Phase 1";
  }
  if (!sorted.ok()) {
    log::warn(kSortLog, failure, {{"error", sorted.error()}});
    return std::nullopt;
  }
  // Each span was referenced, so none is left whose CPU sort the flag could steer.
  return results_for(spans, refs, in.offsets, *sorted, false);
}

GpuSortResults run_segmented(const std::vector<std::vector<SortSpan>>& spans, PixelSortKey key,
                             std::int32_t direction) {
  std::vector<SpanRef> refs;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < spans.size(); ++i)
    for (std::uint32_t j = 0; j < spans[i].size(); ++j) {
      const std::size_t n = spans[i][j].pixels.size();
      // Spans outside the limits get no reference and so no entry in the results; the CPU sorts
      // them.
      if (n < kSegmentedMinimum || n > gpu::kSegmentedSortLimit) continue;
      refs.push_back({i, j});
      total += n;
    }
  // The total counts only the spans taken above: 255 spans of 256 pixels come to 65280 and give
  // empty results, 256 of them come to exactly 65536 and go on.
  if (refs.empty() || total < kSegmentedMinimumTotal) return {};
  const SegmentedSortInputs in = fill_segmented_sort_inputs_parallel(spans, refs, key, direction);
  // The index sort takes unsigned words, while the keys are signed and negative or zero in a
  // descending sort, so they are packed first.
  std::vector<std::uint32_t> packed(in.keys.size());
  std::transform(in.keys.begin(), in.keys.end(), packed.begin(), gpu::pack_sort_key);
  auto indices = gpu::run_gpu_segmented_index_sort(packed, in.offsets);
  if (!indices.ok()) {
    log::warn(kSortLog, "GPU segmented sort unavailable; using CPU stable sort", {{"error", indices.error()}});
    // With no lists inside, for_span gives null for each span, and the flag tells the caller to
    // sort them stably.
    GpuSortResults failed;
    failed.stable_cpu_sort = true;
    return failed;
  }
  // The permutation back onto each span's own pixels.
  std::vector<std::uint32_t> values(in.values.size());
  // Each reference writes only its own range of values, so the spans can be filled in parallel
  // without a lock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, refs.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t s = r.begin(); s < r.end(); ++s) {
      const std::uint32_t start = in.offsets[s], n = in.offsets[s + 1] - start;
      // The indices count from the start of their span, so start is added back: in a span starting
      // at 256, index 3 reads in.values[259]. The min holds an index past the end to the span's
      // last pixel, which keeps the read out of the next span.
      for (std::uint32_t t = 0; t < n; ++t)
        values[start + t] = in.values[start + std::min((*indices)[start + t], n - 1)];
    }
  });
  return results_for(spans, refs, in.offsets, values, true);
}

}  // namespace

GpuSortSwitches GpuSortSwitches::from_environment() {
  // The fields are filled by position, so this order must follow their order in the struct.
  return {gpu::env_text_set("SKELVARIN_ENABLE_GPU_ITERATIVE"), gpu::env_text_set("SKELVARIN_PHASE2_DEBUG"),
          gpu::env_text_set("SKELVARIN_DISABLE_GPU_SORT"), gpu::env_text_set("SKELVARIN_GPU_SORT_DEBUG")};
}

GpuSortLane select_gpu_sort_lane(const GpuSortSwitches& sw, const std::string& path_mode, PixelSortKey key,
                                 bool gpu_available) {
  // The random key, 11, lies outside 1 to 9 and gets no lane.
  if (!gpu_available || key < 1 || key > 9) return GpuSortLane::None;
  // Tested before disable_segmented, so that switch does not hold back phase 2 on linear and
  // perlin paths.
  if (sw.enable_iterative && (path_mode == "linear" || path_mode == "perlin")) return GpuSortLane::Phase2;
  return sw.disable_segmented ? GpuSortLane::None : GpuSortLane::Segmented;
}

// The bounds are tested first because sorted is empty when no lane ran. The pointer leads into
// these results and is valid only while they live unchanged.
const std::vector<std::uint32_t>* GpuSortResults::for_span(std::size_t path, std::size_t span) const {
  if (path >= sorted.size() || span >= sorted[path].size() || !sorted[path][span]) return nullptr;
  return &*sorted[path][span];
}

GpuSortLane planned_gpu_sort_lane(const PixelSortParameters& p, PixelSortKey key) {
  // The key is tested first, so a key that no lane takes never asks for the shared device.
  const bool gpu_available = key >= 1 && key <= 9 && gpu::shared_gpu_device().ok();
  return select_gpu_sort_lane(GpuSortSwitches::from_environment(), p.pathMode, key, gpu_available);
}

GpuSortResults run_pixel_sort_gpu_sort_lanes(const PixelSortParameters& p, PixelSortKey key, std::int32_t direction,
                                             const std::vector<std::vector<SortSpan>>& spans) {
  const GpuSortSwitches sw = GpuSortSwitches::from_environment();
  const bool gpu_available = key >= 1 && key <= 9 && gpu::shared_gpu_device().ok();
  GpuSortLane lane = select_gpu_sort_lane(sw, p.pathMode, key, gpu_available);
  if (lane == GpuSortLane::Phase2) {
    if (auto done = run_phase2(sw, p, key, direction, spans)) return std::move(*done);
    // A failed phase 2 leaves the choice to the segmented lane's own rules.
    lane = select_gpu_sort_lane(GpuSortSwitches{false, false, sw.disable_segmented, sw.sort_debug}, p.pathMode, key,
                                gpu_available);
  }
  // No lane means empty results with stable_cpu_sort false, unlike a failed segmented sort, which
  // sets it.
  if (lane != GpuSortLane::Segmented) return {};
  if (sw.sort_debug) std::fprintf(stderr, "%s\n", interval_distribution_line(spans).c_str());
  return run_segmented(spans, key, direction);
}

SegmentedSortInputs fill_segmented_sort_inputs_parallel(const std::vector<std::vector<SortSpan>>& spans,
                                                        const std::vector<SpanRef>& refs, PixelSortKey key,
                                                        std::int32_t direction) {
  SegmentedSortInputs in;
  in.offsets.resize(refs.size() + 1, 0);
  // The running sum has to be finished before the parallel fill, which reads its write positions
  // from it. Spans of 3 and 2 pixels give offsets 0, 3, 5. Offsets are 32-bit, so the referenced
  // spans together must hold fewer than 2^32 pixels.
  for (std::size_t r = 0; r < refs.size(); ++r)
    in.offsets[r + 1] = in.offsets[r] + std::uint32_t(spans[refs[r].path][refs[r].span].pixels.size());
  const std::uint32_t total = in.offsets.back();
  in.keys.resize(total);
  in.values.resize(total);
  in.links.resize(total);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, refs.size()), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t r = range.begin(); r < range.end(); ++r) {
      const std::vector<std::uint32_t>& pixels = spans[refs[r].path][refs[r].span].pixels;
      const std::uint32_t d = in.offsets[r], n = std::uint32_t(pixels.size());
      for (std::uint32_t j = 0; j < n; ++j) {
        in.keys[d + j] = pixel_sort_key(pixels[j], key, direction);
        in.values[d + j] = pixels[j];
        // Next, previous, place in the span, then 1; at either end the link points at the pixel
        // itself, so no link leaves its span. A span of 2 pixels at offset 3 gives {4, 3, 0, 1}
        // and {4, 3, 1, 1}.
        in.links[d + j] = {j + 1 < n ? d + j + 1 : d + j, j > 0 ? d + j - 1 : d + j, j, 1};
      }
    }
  });
  return in;
}

std::string interval_distribution_line(const std::vector<std::vector<SortSpan>>& spans) {
  std::array<std::size_t, 8> buckets{};
  std::size_t count = 0;
  std::uint64_t pixels = 0;
  for (const auto& path : spans)
    for (const SortSpan& span : path) {
      const std::size_t n = span.pixels.size();
      ++count;
      pixels += n;
      // A length of 100 has bit width 7 and lands in bucket 3, the 64-127 one; 1024 has width 11
      // and lands in bucket 7, where longer spans are held too.
      const int b = n < 16 ? 0 : std::min<int>(int(std::bit_width(n)) - 4, 7);
      ++buckets[std::size_t(b)];
    }
  char line[320];
  std::snprintf(line, sizeof line,
                "[quorvane::pixel_sort] interval distrib: total=%zu px=%llu | <16=%zu | 16-31=%zu | 32-63=%zu | "
                "64-127=%zu | 128-255=%zu | 256-511=%zu | 512-1023=%zu | 1024+=%zu",
                count, static_cast<unsigned long long>(pixels), buckets[0], buckets[1], buckets[2], buckets[3],
                buckets[4], buckets[5], buckets[6], buckets[7]);
  return line;
}

std::string phase2_histogram_line(const std::vector<std::uint32_t>& lengths) {
  std::array<std::size_t, 16> buckets{};
  // The bucket is the whole part of log2: a length of 300 counts in bucket 8. Lengths 0 and 1
  // share bucket 0, and 32768 or more go to bucket 15.
  for (std::uint32_t n : lengths) ++buckets[std::size_t(n == 0 ? 0 : std::min<int>(int(std::bit_width(n)) - 1, 15))];
  std::string line = "[quorvane::phase2] interval len histogram (log2 buckets): [";
  for (std::size_t b = 0; b < buckets.size(); ++b) line += (b ? ", " : "") + std::to_string(buckets[b]);
  return line + "]";
}

}  // namespace qv::effects::pixel_sort
