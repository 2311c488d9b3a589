// Importing a large GLB (a grid of about 1.15 million triangles with normals, UVs, tangents and
// colours, about 50 MB) against `assimp info` on the same file, interleaved over five rounds,
// each in a child process of its own so that its peak memory is its own. Prints the medians, the
// time ratio (gate: at most 2) and our peak memory over the file size (gate: at most 3).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene3d/gltf_container.hpp"
#include "scene3d/gltf_model.hpp"
#include "scene3d/model_import.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

template <class T>
std::size_t put(Bytes& bin, const std::vector<T>& v) {
  while (bin.size() % 4) bin.push_back(0);
  const std::size_t at = bin.size();
  bin.resize(at + v.size() * sizeof(T));
  std::memcpy(bin.data() + at, v.data(), v.size() * sizeof(T));
  return at;
}

Bytes grid_glb(std::uint32_t side) {
  std::vector<float> pos, nrm, uv, tan, col;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const float u = float(x) / float(side - 1), v = float(y) / float(side - 1);
      pos.insert(pos.end(), {u, 0.1f * std::sin(6 * u) * std::cos(5 * v), v});
      nrm.insert(nrm.end(), {0, 1, 0});
      uv.insert(uv.end(), {u, v});
      tan.insert(tan.end(), {1, 0, 0, 1});
      col.insert(col.end(), {u, v, 0.5f, 1});
    }
  std::vector<std::uint32_t> idx;
  for (std::uint32_t y = 0; y + 1 < side; ++y)
    for (std::uint32_t x = 0; x + 1 < side; ++x) {
      const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  Bytes bin;
  const std::size_t offsets[6] = {put(bin, pos), put(bin, nrm), put(bin, uv), put(bin, tan), put(bin, col), put(bin, idx)};
  const std::size_t lengths[6] = {pos.size() * 4, nrm.size() * 4, uv.size() * 4, tan.size() * 4, col.size() * 4, idx.size() * 4};
  const std::size_t n = std::size_t(side) * side;
  std::string views, json;
  for (int i = 0; i < 6; ++i)
    views += std::string(i ? "," : "") + R"({"buffer":0,"byteOffset":)" + std::to_string(offsets[i]) +
             R"(,"byteLength":)" + std::to_string(lengths[i]) + "}";
  const std::string count = std::to_string(n);
  json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2,"TANGENT":3,"COLOR_0":4},"indices":5}]}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC3","min":[0,-0.1,0],"max":[1,0.1,1]},{"bufferView":1,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC3"},{"bufferView":2,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC2"},{"bufferView":3,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC4"},{"bufferView":4,"componentType":5126,"count":)" + count +
         R"(,"type":"VEC4"},{"bufferView":5,"componentType":5125,"count":)" + std::to_string(idx.size()) +
         R"(,"type":"SCALAR"}],"bufferViews":[)" + views + R"(],"buffers":[{"byteLength":)" +
         std::to_string(bin.size()) + "}]}";
  while (json.size() % 4) json.push_back(' ');
  while (bin.size() % 4) bin.push_back(0);
  Bytes out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  };
  u32(0x46546C67), u32(2), u32(std::uint32_t(28 + json.size() + bin.size()));
  u32(std::uint32_t(json.size())), u32(0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  u32(std::uint32_t(bin.size())), u32(0x004E4942);
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

// Wall seconds and peak resident kilobytes of `work` run in a child.
template <class F>
std::pair<double, long> in_child(F work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child failed (%d)\n", status);
  return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto file = std::filesystem::temp_directory_path() / ("qv-bench-grid-" + std::to_string(::getpid()) + ".glb");
  // Written by a child, so the heap it takes is not the measured children's to inherit.
  in_child([&] {
    const Bytes glb = grid_glb(760);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(glb.data()), std::streamsize(glb.size()));
    return 0;
  });
  const double file_mb = double(std::filesystem::file_size(file)) / (1 << 20);
  std::vector<double> ours, theirs, peak;
  for (int round = 0; round < 5; ++round) {
    auto [t, rss] = in_child([&] {
      // Read as the importer reads it: one buffer of the file's size (a growing one peaked at 1.5x).
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      auto bytes = read_model_file(fd, "read failed: ");
      ::close(fd);
      if (!bytes) return 1;
      auto source = parse_glb_container(std::move(*bytes));
      if (!source) return 1;
      auto model = read_gltf_model_template(*source);
      return model.ok() && model->primitives.size() == 1 ? 0 : 2;
    });
    ours.push_back(t);
    peak.push_back(double(rss) / 1024);
    auto [a, arss] = in_child([&] {
      std::freopen("/dev/null", "w", stdout);
      execlp("assimp", "assimp", "info", file.c_str(), static_cast<char*>(nullptr));
      return 3;
    });
    theirs.push_back(a);
  }
  // What a child holds before it reads anything: the pages it shares with this process.
  const double floor_mib = double(in_child([] { return 0; }).second) / 1024;
  std::filesystem::remove(file);
  std::printf("file %.1f MiB\nours   median %.3f s, peak %.1f MiB (%.2fx the file; gate 3)\n", file_mb, median(ours),
              median(peak), median(peak) / file_mb);
  std::printf("an empty child's peak %.1f MiB; ours above it %.2fx the file\n", floor_mib,
              (median(peak) - floor_mib) / file_mb);
  std::printf("assimp median %.3f s\nratio ours / assimp %.2f (gate 2)\n", median(theirs), median(ours) / median(theirs));
  return 0;
}
