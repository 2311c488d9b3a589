// What the benchmarks hand to peer programs (G'MIC, ImageMagick, ffmpeg): one private work
// folder per run, pictures as binary PPM files (which every tool reads without a codec of note),
// and the peer run once an iteration with its output discarded.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/bytes.hpp"

namespace qv::bench {

// Made on first use; the program removes it when it ends.
inline const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/qv-bench-XXXXXX";
    return std::filesystem::path(mkdtemp(pattern) ? pattern : "");
  }();
  return dir;
}

// The RGBA picture's colour as a P6 file; an empty path when it could not be written.
inline std::filesystem::path write_ppm(const std::filesystem::path& file, const Bytes& rgba, std::uint32_t width,
                                       std::uint32_t height) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::string rgb(std::size_t(width) * height * 3, '\0');
  for (std::size_t i = 0, j = 0; i + 3 < rgba.size() && j < rgb.size(); i += 4, j += 3)
    std::memcpy(&rgb[j], &rgba[i], 3);
  out.write(rgb.data(), std::streamsize(rgb.size()));
  return out ? file : std::filesystem::path();
}

// `command` with "{in}" and "{out}" replaced by the quoted paths, run once an iteration.
inline void run_peer(benchmark::State& state, const std::string& command, const std::filesystem::path& in,
                     const std::filesystem::path& out) {
  if (in.empty()) return state.SkipWithError("the input file could not be written");
  std::string cmd = command;
  for (auto [key, value] : {std::pair{"{in}", in.string()}, {"{out}", out.string()}})
    if (auto at = cmd.find(key); at != std::string::npos) cmd.replace(at, std::strlen(key), "'" + value + "'");
  cmd += " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("failed: " + command).c_str());
}

}  // namespace qv::bench
