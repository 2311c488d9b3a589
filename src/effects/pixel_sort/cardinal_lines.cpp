/*
 * Sorts rows or columns in parallel, reading from the input and writing to a separate output. Each
 * line is copied to scratch, the span walker reports members and closings, and a closed span is
 * finished and written back to the places its members came from.
 */
#include "effects/pixel_sort/cardinal_lines.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <vector>

namespace qv::effects::pixel_sort {

Bytes sort_cardinal_lines(const SpanFinishContext& context, const IntervalSettings& settings, const Bytes& pixels,
                          std::uint32_t width, std::uint32_t height, Cardinal direction, bool only_sorted) {
  // Decides what pixels outside the written spans show, since only finished spans are copied over
  // it.
  Bytes out = only_sorted ? Bytes(pixels.size()) : pixels;
  const std::uint8_t* in = pixels.data();
  std::uint8_t* to = out.data();
  const auto place = [width](Coord at) { return (std::size_t(at.y) * width + std::size_t(at.x)) * 4; };
  const std::uint32_t lines = cardinal_line_count(width, height, direction);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, lines), [&](const tbb::blocked_range<std::uint32_t>& r) {
    // Scratch kept by each thread across lines and renders: the line, the open span's places
    // along it, and the span's pixels.
    thread_local std::vector<std::uint32_t> line, members, span;
    for (std::uint32_t l = r.begin(); l < r.end(); ++l) {
      const CardinalLine geometry = cardinal_line(width, height, direction, l);
      line.resize(geometry.length);
      members.clear();
      for (std::uint32_t i = 0; i < geometry.length; ++i) std::memcpy(&line[i], in + place(geometry.at(i)), 4);
      // The first callback collects positions along the line; the second runs when a span closes
      // and needs at least one member, as it reads the first and last.
      walk_line_spans(
          settings, l, line, [&](std::size_t i) { members.push_back(std::uint32_t(i)); },
          [&] {
            span.resize(members.size());
            for (std::size_t k = 0; k < members.size(); ++k) span[k] = line[members[k]];
            const SpanEnds ends{geometry.at(members.front()), geometry.at(members.back())};
            // On false nothing is written, so these pixels keep the output's starting content.
            if (finish_span_pixels(context, span, ends))
              for (std::size_t k = 0; k < members.size(); ++k)
                std::memcpy(to + place(geometry.at(members[k])), &span[k], 4);
            members.clear();
          });
    }
  });
  return out;
}

}  // namespace qv::effects::pixel_sort
