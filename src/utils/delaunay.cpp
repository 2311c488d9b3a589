#include "utils/delaunay.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <libqhull_r/qhull_ra.h>

namespace qv {

Result<std::vector<DelaunayTriangle>> delaunay_triangles(std::span<const std::array<double, 2>> points) {
  std::vector<DelaunayTriangle> out;
  if (points.size() < 3) return out;
  std::vector<coordT> coords;
  coords.reserve(points.size() * 2);
  for (const auto& p : points) coords.insert(coords.end(), {p[0], p[1]});

  // qhull writes its errors to a stream; keep them for the answer instead of stderr.
  char* message = nullptr;
  std::size_t message_size = 0;
  FILE* errors = ::open_memstream(&message, &message_size);
  if (!errors) return Err{std::string("delaunay: cannot open the error stream")};

  qhT context;
  qhT* qh = &context;
  qh_zero(qh, errors);
  // d: Delaunay; Qbb: scale the paraboloid; QJ: joggle, so every point is a vertex and every
  // facet a triangle; Pp: no precision warnings.
  char options[] = "qhull d Qbb QJ Pp";
  const int status = qh_new_qhull(qh, 2, int(points.size()), coords.data(), False, options, nullptr, errors);
  if (status == 0) {
    facetT* facet;
    vertexT *vertex, **vertexp;
    FORALLfacets {
      if (facet->upperdelaunay) continue;
      DelaunayTriangle t{};
      std::size_t k = 0;
      FOREACHvertex_(facet->vertices) {
        if (k < 3) t[k] = std::uint32_t(qh_pointid(qh, vertex->point));
        ++k;
      }
      if (k == 3) out.push_back(t);
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int long_left = 0, total_left = 0;
  qh_memfreeshort(qh, &long_left, &total_left);
  std::fclose(errors);
  std::string text(message ? message : "", message_size);
  std::free(message);
  if (status != 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return Err{"delaunay: " + (text.empty() ? "qhull failed with status " + std::to_string(status) : text)};
  }
  return out;
}

}  // namespace qv
