/*
 * Turns RGBA pixels into a short list of hex colour texts. The entry point checks the buffer,
 * gathers samples at a stride, hands them to one of two clusterers and sorts the result by
 * luminance before formatting it. Both clusterers need at least one sample and a limit of at least
 * one; the entry point ensures this by answering early when nothing was sampled and by raising a
 * zero count to 1. The random generator is local to a call, so no state carries over.
 */
#include "effects/palette_extract.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace qv::effects {

namespace {

using Sample = std::array<std::uint8_t, 3>;
using Centroid = std::array<float, 3>;

// MMIX linear congruential generator; a 31-bit fraction a draw.
struct Mmix {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  float next() {
    state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    // The shift leaves 31 bits, so the double is below 1, but narrowing to float can round the
    // largest draws up to exactly 1.
    return float(double(state >> 33) / 2147483648.0);
  }
};

// Splits the box with the widest channel range at its median until there are `k_max` boxes, then
// averages each box.
std::vector<Sample> median_cut(std::vector<Sample> samples, std::size_t k_max) {
  std::vector<std::vector<Sample>> boxes{std::move(samples)};
  const auto ranges = [](const std::vector<Sample>& box) {
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (const Sample& s : box)
      for (int c = 0; c < 3; ++c) lo[c] = std::min<int>(lo[c], s[c]), hi[c] = std::max<int>(hi[c], s[c]);
    return std::array<int, 3>{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  };
  while (boxes.size() < k_max) {
    std::size_t chosen = boxes.size();
    int best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].size() < 2) continue;
      const auto r = ranges(boxes[i]);
      const int widest = std::max({r[0], r[1], r[2]});
      if (widest > best) best = widest, chosen = i;
    }
    // Ranges of 0 never beat `best`, so this ends the loop once each box holds a single colour,
    // and fewer than `k_max` colours come back.
    if (chosen == boxes.size()) break;
    std::vector<Sample> box = std::move(boxes[chosen]);
    // Order does not matter here, so the last box fills the gap. The chosen box was already moved
    // out, so nothing is lost when it is itself the last.
    boxes[chosen] = std::move(boxes.back());
    boxes.pop_back();
    const auto r = ranges(box);
    // Ties go to the lower channel: ranges {3, 5, 5} split on green.
    const int channel = r[2] > r[0] && r[2] > r[1] ? 2 : r[1] > r[0] ? 1 : 0;
    std::stable_sort(box.begin(), box.end(), [&](const Sample& a, const Sample& b) { return a[channel] < b[channel]; });
    // The split is by count, not value. A chosen box has at least two samples, so neither half is
    // empty and the averages below never divide by zero.
    const std::size_t half = box.size() / 2;
    boxes.emplace_back(box.begin(), box.begin() + std::ptrdiff_t(half));
    boxes.emplace_back(box.begin() + std::ptrdiff_t(half), box.end());
  }
  std::vector<Sample> colours;
  for (const auto& box : boxes) {
    std::array<std::uint64_t, 3> sum{};
    for (const Sample& s : box)
      for (int c = 0; c < 3; ++c) sum[c] += s[c];
    colours.push_back(
        {std::uint8_t(sum[0] / box.size()), std::uint8_t(sum[1] / box.size()), std::uint8_t(sum[2] / box.size())});
  }
  return colours;
}

// Left squared: comparisons need no root, and the seeding in `kmeans` weights samples by this
// squared value.
float distance2(const Sample& s, const Centroid& c) {
  float d = 0;
  for (int i = 0; i < 3; ++i) {
    const float e = float(s[i]) - c[i];
    d += e * e;
  }
  return d;
}

std::uint8_t rounded_byte(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Picks spread-out starting centroids, then alternates assigning samples and averaging them. `k`
// never exceeds the sample count.
std::vector<Sample> kmeans(const std::vector<Sample>& samples, std::size_t k_max) {
  const std::size_t n = samples.size(), k = std::min(n, k_max);
  const auto as_centroid = [](const Sample& s) { return Centroid{float(s[0]), float(s[1]), float(s[2])}; };
  if (k == 1) {
    Centroid sum{};
    for (const Sample& s : samples)
      for (int c = 0; c < 3; ++c) sum[c] += float(s[c]);
    return {{rounded_byte(sum[0] / float(n)), rounded_byte(sum[1] / float(n)), rounded_byte(sum[2] / float(n))}};
  }
  Mmix rng;
  std::vector<Centroid> centroids;
  centroids.push_back(as_centroid(samples[std::size_t(std::floor(float(n - 1) * rng.next())) % n]));
  std::vector<float> nearest(n);
  for (std::size_t j = 1; j < k; ++j) {
    float total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      float best = distance2(samples[i], centroids[0]);
      for (std::size_t c = 1; c < centroids.size(); ++c) best = std::min(best, distance2(samples[i], centroids[c]));
      nearest[i] = best;
      total += best;
    }
    // Every sample already sits on a centroid, as when there are fewer distinct colours than `k`.
    // No weighted draw is possible, so a sample is taken by index and the palette can repeat a
    // colour.
    if (!(total > 0)) {
      centroids.push_back(as_centroid(samples[j % n]));
      continue;
    }
    // A draw weighted by squared distance: with `nearest` {0, 4, 12} and a draw of 0.5, the
    // threshold runs 8, 8, 4, -8 and picks index 2. If rounding keeps it above 0, the last sample
    // stands.
    float threshold = total * rng.next();
    std::size_t pick = n - 1;
    for (std::size_t i = 0; i < n; ++i) {
      threshold -= nearest[i];
      if (threshold <= 0) {
        pick = i;
        break;
      }
    }
    centroids.push_back(as_centroid(samples[pick]));
  }
  std::vector<std::size_t> assigned(n, 0);
  for (int round = 0; round < 24; ++round) {
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t best = 0;
      float best_d = distance2(samples[i], centroids[0]);
      for (std::size_t c = 1; c < k; ++c)
        if (const float d = distance2(samples[i], centroids[c]); d < best_d) best = c, best_d = d;
      if (best != assigned[i]) changed = true, assigned[i] = best;
    }
    std::vector<Centroid> sums(k, Centroid{});
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) sums[assigned[i]][c] += float(samples[i][c]);
      ++counts[assigned[i]];
    }
    // A centroid without samples keeps its place, which avoids dividing by zero.
    for (std::size_t c = 0; c < k; ++c)
      if (counts[c])
        for (int ch = 0; ch < 3; ++ch) centroids[c][ch] = sums[c][ch] / float(counts[c]);
    // Tested after the update, so centroid 0 still moves to its mean when the first round leaves
    // all samples at their initial 0.
    if (!changed) break;
  }
  std::vector<Sample> colours;
  for (const Centroid& c : centroids) colours.push_back({rounded_byte(c[0]), rounded_byte(c[1]), rounded_byte(c[2])});
  return colours;
}

}  // namespace

Result<std::vector<std::string>> extract_palette_from_pixels(std::string_view method, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t count,
                                                             std::span<const std::uint8_t> pixels) {
  const std::uint64_t n_px = std::uint64_t(width) * height;
  // The product of two 32-bit sides fits in 64 bits; this bound keeps the `n_px * 4` below from
  // wrapping.
  if (n_px >= (std::uint64_t(1) << 62)) return Err{std::string("Palette extraction buffer is too large")};
  if (pixels.size() < n_px * 4)
    return Err{"Palette extraction expected " + std::to_string(n_px * 4) + " RGBA bytes for " + std::to_string(width) +
               "x" + std::to_string(height) + ", got " + std::to_string(pixels.size())};
  const std::size_t k_max = count == 0 ? 1 : std::min<std::uint32_t>(count, 256);
  // Keeps the sample count below 131072: 1920x1080 has 2073600 pixels, giving a stride of 31 and
  // at most 66891 samples.
  const std::uint64_t stride = n_px < 131072 ? 1 : std::max<std::uint64_t>(n_px >> 16, 2);
  std::vector<Sample> samples;
  for (std::uint64_t i = 0; i < n_px; i += stride)
    if (pixels[i * 4 + 3] >= 9) samples.push_back({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]});
  // An empty or almost fully transparent picture gets black and white, whatever `count` is.
  if (samples.empty()) return std::vector<std::string>{"#000000", "#ffffff"};
  std::vector<Sample> colours = method == "kmeans" ? kmeans(samples, k_max) : median_cut(std::move(samples), k_max);
  const auto luminance = [](const Sample& s) { return 0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]; };
  std::stable_sort(colours.begin(), colours.end(),
                   [&](const Sample& a, const Sample& b) { return luminance(a) < luminance(b); });
  std::vector<std::string> out;
  for (const Sample& s : colours) {
    // Exactly '#', six hex digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", s[0], s[1], s[2]);
    out.emplace_back(text);
  }
  return out;
}

}  // namespace qv::effects
