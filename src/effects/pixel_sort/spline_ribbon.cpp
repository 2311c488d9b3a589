/*
 * Builds sort paths that follow a cubic curve with a given width. The curve is resampled at equal
 * arc length, and each band then walks those samples, placing its lanes along the normal and
 * joining a lane's successive positions so that it has few gaps. One visited map is shared by the
 * bands and the later hole filling, so a pixel belongs to the first path that reaches it. Holes
 * are looked for after the last band is laid, since they can lie between two bands.
 */
#include "effects/pixel_sort/spline_ribbon.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <unordered_map>

#include "effects/length_units.hpp"
#include "effects/pixel_sort/path_modes.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "logging/logging.hpp"

namespace qv::effects::pixel_sort {

namespace {

constexpr float kTau = 2 * std::numbers::pi_v<float>;

// Expects u between 0 and 1, which the callers ensure by clamping; 0.25 gives about 0.156.
float smoothstep01(float u) { return u * u * (3 - 2 * u); }

float percent_length(float value, const std::string& unit, const PixelSortParameters& p) {
  return is_percent_unit(unit) ? value * float(std::min(p.width, p.height)) / 100.0f : value;
}

// NaN counts as the lower end.
float clamped(float v, float lo, float hi) { return std::clamp(v == v ? v : lo, lo, hi); }

// The last position and weight of one lane, from which the next sample is joined. Clearing it
// where the lane is cut off keeps the two sides of the gap from being bridged.
struct Lane {
  bool has_previous = false;
  std::int32_t x = 0, y = 0;
  float w = 0;
};

}  // namespace

std::vector<CurveSample> sample_cubic(const std::array<float, 8>& q, std::size_t max_samples) {
  // Flattened into segments of at most about half a pixel of control polygon.
  float polygon = 0;
  for (int i = 0; i < 3; ++i) polygon += std::hypot(q[2 * i + 2] - q[2 * i], q[2 * i + 3] - q[2 * i + 1]);
  // The negated comparison also rejects NaN, and the second test infinity, before the length is
  // turned into a segment count.
  if (!(polygon > 1e-6f) || !std::isfinite(polygon)) return {};
  // A control polygon of 100 pixels gives 200 segments; short curves still get 8 and long ones
  // stop at 65536.
  const auto segments = std::size_t(std::clamp(std::ceil(polygon * 2), 8.0f, 65536.0f));
  std::vector<std::array<float, 2>> line(segments + 1);
  std::vector<float> arc(line.size(), 0);
  for (std::size_t s = 0; s <= segments; ++s) {
    const float t = float(s) / float(segments), u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    line[s] = {a * q[0] + b * q[2] + c * q[4] + d * q[6], a * q[1] + b * q[3] + c * q[5] + d * q[7]};
    if (s > 0) arc[s] = arc[s - 1] + std::hypot(line[s][0] - line[s - 1][0], line[s][1] - line[s - 1][1]);
  }
  const float length = arc.back();
  if (!(length > 1e-6f)) return {};
  // A length of 10.2 gives 12 samples. The floor of 2 holds even for a smaller max_samples, so n -
  // 1 below is never zero.
  const std::size_t n =
      std::clamp<std::size_t>(std::size_t(std::ceil(length)) + 1, 2, std::max<std::size_t>(max_samples, 2));
  std::vector<CurveSample> samples;
  samples.reserve(n);
  std::size_t seg = 1;
  for (std::size_t j = 0; j < n; ++j) {
    // Targets never decrease, so seg only moves forward and the whole resampling is one pass over
    // the arc table.
    const float target = length * float(j) / float(n - 1);
    while (seg < segments && arc[seg] < target) ++seg;
    const float span = arc[seg] - arc[seg - 1];
    const float f = span > 0 ? std::clamp((target - arc[seg - 1]) / span, 0.0f, 1.0f) : 0.0f;
    const float dx = line[seg][0] - line[seg - 1][0], dy = line[seg][1] - line[seg - 1][1];
    const float dl = std::hypot(dx, dy);
    // The tangent is the direction of the flattened segment, with (1, 0) standing in where that
    // segment has no length.
    samples.push_back(
        {line[seg - 1][0] + dx * f, line[seg - 1][1] + dy * f, dl > 0 ? dx / dl : 1.0f, dl > 0 ? dy / dl : 0.0f});
  }
  return samples;
}

void insert_path_sample(SortSpan& span, std::size_t index, std::uint32_t pixel, Coord at, float weight) {
  index = std::min(index, span.pixels.size());
  const float w = std::clamp(weight, 0.0f, 1.0f);
  if (w < 0.999f) {
    // Weights are handled before the pixel goes in, because the fill relies on the pixel count
    // from before the insertion.
    if (span.weights.empty()) span.weights.assign(span.pixels.size(), 1.0f);
    span.weights.insert(span.weights.begin() + std::ptrdiff_t(index), w);
  } else if (!span.weights.empty()) {
    span.weights.insert(span.weights.begin() + std::ptrdiff_t(index), 1.0f);
  }
  span.pixels.insert(span.pixels.begin() + std::ptrdiff_t(index), pixel);
  span.coords.insert(span.coords.begin() + std::ptrdiff_t(index), at);
  if (w < 0.999f && w > 0.001f) span.blend_with_source = true;
}

std::vector<SortPath> build_spline_ribbon_paths(const PixelSortParameters& p, std::span<const std::uint32_t> pixels) {
  if (p.width < 1 || p.height < 1) return {};
  const auto width = std::uint32_t(p.width), height = std::uint32_t(p.height);
  // Curve coordinates are fractions of the last pixel index, so 0 and 1 fall on the first and last
  // pixel.
  const float sx = float(width - 1), sy = float(height - 1);
  const float x0 = p.pathStartX, y0 = p.pathStartY, x3 = p.pathEndX, y3 = p.pathEndY;
  // A control point counts only when both its coordinates are set; otherwise it sits a third or
  // two thirds along the chord. With neither set, the curve is a straight line.
  const bool c1 = p.pathControl1X && p.pathControl1Y, c2 = p.pathControl2X && p.pathControl2Y;
  const std::array<float, 8> curve = {x0 * sx,
                                      y0 * sy,
                                      (c1 ? *p.pathControl1X : x0 + (x3 - x0) * 0.33333334f) * sx,
                                      (c1 ? *p.pathControl1Y : y0 + (y3 - y0) * 0.33333334f) * sy,
                                      (c2 ? *p.pathControl2X : x0 + (x3 - x0) * 0.6666667f) * sx,
                                      (c2 ? *p.pathControl2Y : y0 + (y3 - y0) * 0.6666667f) * sy,
                                      x3 * sx,
                                      y3 * sy};
  const auto lanes = std::int64_t(clamped(std::round(percent_length(p.pathWidth, p.pathWidthUnit, p)), 1, 2000));
  // Has to be at least 1, or the band loop would not advance.
  const std::int64_t per_band = std::min<std::int64_t>(path_band_thickness(p), lanes);
  // Logs the outcome and hands the paths on; the returns below go through it, so an empty curve is
  // logged too.
  const auto dispatched = [&](std::vector<SortPath> paths) {
    log::debug("quorvane::effects::pixel_sort", "authored spline mode dispatched via cubic vector_path ribbon",
               {{"width", width},
                {"height", height},
                {"paths", paths.size()},
                {"ribbon_width", lanes},
                {"band_thickness", path_band_thickness(p)},
                {"start", clamped(p.pathStartWidth, 0, 100) / 100.0f},
                {"end", clamped(p.pathEndWidth, 0, 100) / 100.0f}});
    return paths;
  };
  const std::vector<CurveSample> samples = sample_cubic(curve, std::size_t(width) * height);
  if (samples.empty()) return dispatched({});
  const float amplitude = clamped(percent_length(p.pathWaveAmplitude, p.pathWaveAmplitudeUnit, p), 0, 2000);
  const float frequency = clamped(p.pathWaveFrequency, 0, 32), phase = p.pathWavePhase / 100.0f;
  const float shear = clamped(p.pathShear, -300, 300) / 100.0f;
  const float start_width = clamped(p.pathStartWidth, 0, 100) / 100.0f,
              end_width = clamped(p.pathEndWidth, 0, 100) / 100.0f;
  const float f0 = clamped(p.pathStartFeather, 0, 100) / 100.0f, f1 = clamped(p.pathEndFeather, 0, 100) / 100.0f;
  const float falloff = clamped(p.pathFalloff, 0, 100) / 100.0f;
  const bool reverse = p.pathDirection == "reverse";
  // Lane offsets are symmetric about the curve: 5 lanes run from -2 to 2, 4 lanes from -1.5 to
  // 1.5.
  const float centre = float(lanes - 1) / 2, wf = float(lanes);
  const std::size_t n = samples.size();

  std::vector<std::uint8_t> visited(std::size_t(width) * height, 0);
  std::vector<SortPath> out;
  for (std::int64_t first = 0; first < lanes; first += per_band) {
    const std::int64_t last = std::min(first + per_band, lanes);
    std::vector<Lane> state(std::size_t(last - first));
    SortSpan span;
    // Drops positions outside the frame or the source and pixels already taken. The first arrival
    // also fixes the weight, even if a later lane would cover the pixel more fully.
    const auto add = [&](std::int32_t x, std::int32_t y, float w) {
      if (x < 0 || y < 0 || std::uint32_t(x) >= width || std::uint32_t(y) >= height) return;
      const std::size_t i = std::size_t(y) * width + std::size_t(x);
      if (visited[i] || i >= pixels.size()) return;
      visited[i] = 1;
      push_path_sample(span, pixels[i], {x, y}, w);
    };
    for (std::size_t j = 0; j < n; ++j) {
      const float t = float(j) / float(std::max<std::size_t>(n - 1, 1));
      float s = 0, k = 0;
      if (frequency > 0.001f) {
        const float a = (t * frequency + phase) * kTau;
        s = std::sin(a);
        // A quarter turn ahead of s, so the shear's wave part peaks where the sideways wave
        // crosses zero.
        k = std::sin(a + std::numbers::pi_v<float> / 2);
      }
      float e = 1;
      // With a start feather of 20 percent, t = 0.1 is halfway through the fade and gives 0.5.
      // Where both feathers overlap, the smaller value wins.
      if (f0 > 0.001f) e = smoothstep01(std::min(t / f0, 1.0f));
      if (f1 > 0.001f) e = std::min(e, smoothstep01(std::clamp((1 - t) / f1, 0.0f, 1.0f)));
      if (e <= 0.001f) {
        std::fill(state.begin(), state.end(), Lane{});
        continue;
      }
      // Half the ribbon's width at this point. With 5 lanes tapering from 100 to 0 percent, the
      // middle gives 1 and keeps the offsets -1, 0 and 1. The floor of 0.5 leaves one lane, or two
      // for an even count, at full taper.
      const float half = std::max((start_width + (end_width - start_width) * t) * std::max(centre, 0.5f), 0.5f);
      // Shear moves the ribbon sideways along its length: shear 1 with 40 lanes and no wave shifts
      // it from -20 at the start to 20 at the end.
      const float g = (t - 0.5f) * shear * wf + k * shear * wf * 0.25f, v = s * amplitude;
      const CurveSample& c = samples[j];
      const float nx = -c.ty, ny = c.tx;
      for (std::int64_t i = first; i < last; ++i) {
        Lane& lane = state[std::size_t(i - first)];
        const float d = float(i) - centre;
        if (std::abs(d) > half) {
          lane = Lane{};
          continue;
        }
        float w = e;
        if (falloff > 0.001f) {
          const float r = std::min(std::abs(d) / half, 1.0f), core = std::clamp(1 - falloff, 0.0f, 1.0f);
          // With falloff 0.4 the inner 60 percent keeps full weight; at 80 percent of the half
          // width the weight is halved.
          if (r > core) w = e * (1 - smoothstep01(std::clamp((r - core) / std::max(1 - core, 1e-6f), 0.0f, 1.0f)));
        }
        if (w <= 0.001f) {
          lane = Lane{};
          continue;
        }
        const float off = g + v + d, along = shear * d * 0.2f;
        const auto coordinate = [](float value, float limit) {
          // Positions beyond the frame are pulled onto its border, where the visited map lets each
          // pixel in once.
          return std::int32_t(std::clamp(std::round(value), 0.0f, limit));
        };
        const std::int32_t x = coordinate(c.x + off * nx + along * c.tx, sx);
        const std::int32_t y = coordinate(c.y + off * ny + along * c.ty, sy);
        if (lane.has_previous) {
          const std::int32_t dx = std::abs(x - lane.x), dy = std::abs(y - lane.y);
          if (dx == 1 && dy == 1) {
            // Fills the corner of a diagonal step, so the lane stays connected through pixel
            // sides.
            add(x, lane.y, (w + lane.w) / 2);
          } else if ((dx >= 2 || dy >= 2) && dx <= 64 && dy <= 64) {
            // Walks the pixels strictly between both positions with Bresenham's line, mixing the
            // weights: over 4 steps from 1 to 0.5 the first pixel gets 0.875. Jumps of more than
            // 64 pixels on either axis are left open.
            std::int32_t px = lane.x, py = lane.y, err = dx - dy;
            const std::int32_t stepx = x > px ? 1 : -1, stepy = y > py ? 1 : -1;
            const float steps = float(std::max(dx, dy));
            for (int m = 1;; ++m) {
              // Taken once before both tests, so a single step can move diagonally.
              const std::int32_t e2 = 2 * err;
              if (e2 >= -dy) err -= dy, px += stepx;
              if (e2 <= dx) err += dx, py += stepy;
              if (px == x && py == y) break;
              add(px, py, lane.w + std::min(float(m) / steps, 1.0f) * (w - lane.w));
            }
          }
        }
        // Updated even when add() rejects the pixel, so that the next join starts from where the
        // lane really is.
        lane = {true, x, y, w};
        add(x, y, w);
      }
    }
    if (reverse) {
      std::reverse(span.pixels.begin(), span.pixels.end());
      std::reverse(span.coords.begin(), span.coords.end());
      std::reverse(span.weights.begin(), span.weights.end());
    }
    // A band that gathered no pixels still yields a path with one empty span; the hole search
    // relies on each path having its span at index 0.
    out.push_back(SortPath{std::move(span)});
  }

  // Such an image has no interior pixel, so no hole with four neighbours can exist.
  if (width < 3 || height < 3) return dispatched(std::move(out));
  for (;;) {
    // Maps a pixel's index to its path and place there. It is rebuilt each round because
    // insertions shift the places.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> host_of;
    for (std::size_t k = 0; k < out.size(); ++k)
      for (std::size_t j = 0; j < out[k][0].coords.size(); ++j) {
        const Coord c = out[k][0].coords[j];
        host_of.emplace(std::uint64_t(std::uint32_t(c.y)) * width + std::uint32_t(c.x), std::pair{k, j});
      }
    struct Hole {
      std::size_t path, sample;
      Coord at;
    };
    std::vector<Hole> holes;
    for (std::uint32_t y = 1; y + 1 < height; ++y)
      for (std::uint32_t x = 1; x + 1 < width; ++x) {
        const std::size_t i = std::size_t(y) * width + x;
        if (visited[i] || !visited[i - 1] || !visited[i + 1] || !visited[i - width] || !visited[i + width]) continue;
        // The order left, right, up, down decides which neighbour's path takes the hole.
        for (const std::size_t nb : {i - 1, i + 1, i - width, i + width}) {
          const auto host = host_of.find(nb);
          if (host == host_of.end()) continue;
          // Marking the pixel at once keeps it from being found again in the next round, which
          // lets the loop end.
          visited[i] = 1;
          holes.push_back({host->second.first, host->second.second, {std::int32_t(x), std::int32_t(y)}});
          break;
        }
      }
    if (holes.empty()) break;
    std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) {
      return std::tie(a.path, a.sample) < std::tie(b.path, b.sample);
    });
    for (const Hole& h : holes) {
      SortSpan& span = out[h.path][0];
      // The filled pixel takes its weight from the sample at the host's index, or 1 when the span
      // carries no weights.
      const float w = h.sample < span.weights.size() ? span.weights[h.sample] : 1.0f;
      const std::size_t i = std::size_t(h.at.y) * width + std::size_t(h.at.x);
      insert_path_sample(span, h.sample + 1, i < pixels.size() ? pixels[i] : 0, h.at, w);
    }
  }
  return dispatched(std::move(out));
}

}  // namespace qv::effects::pixel_sort
