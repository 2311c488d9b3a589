// Rows of a picture across oneTBB's pool, for the effects' CPU paths: one call a row, or one call
// a band of rows (the pool chooses the bands).
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>

namespace qv::effects {

template <class Row>
void for_each_row(std::uint32_t height, Row&& row) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) row(y);
  });
}

template <class Rows>
void for_row_bands(std::uint32_t height, Rows&& rows) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { rows(r.begin(), r.end()); });
}

}  // namespace qv::effects
