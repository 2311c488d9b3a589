// Build step: the shared per-pixel kernel's modules specialised on each of its kernel ids (the
// material entry point on its own kernels) and the fused run's on each kernel alone, written as
// the table gpu/embedded_shaders.cpp embeds.
// Usage: qv_specialise_per_pixel OUT.inc per_pixel.spv.inc per_pixel.material_main.spv.inc
//        per_pixel_fused.spv.inc
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spirv-tools/optimizer.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpu/kernel_params.hpp"
#include "gpu/spirv_specialise.hpp"

namespace {

// glslc's -mfmt=num output: words as numbers between commas.
std::vector<uint32_t> read_words(const char* path) {
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint32_t> words;
  for (const char* p = text.c_str(); *p;) {
    char* end = nullptr;
    const unsigned long word = std::strtoul(p, &end, 0);
    if (end == p) {
      ++p;
      continue;
    }
    words.push_back(uint32_t(word));
    p = end;
  }
  return words;
}

// The module without its debug text (the source, names and line marks glslc's -g wrote), once
// for all its jobs: each job's optimiser would read it all again only to drop it, a quarter of
// the job's time. The specialised modules come out the same.
std::vector<uint32_t> without_debug_info(const std::vector<uint32_t>& spirv) {
  spvtools::Optimizer opt(SPV_ENV_VULKAN_1_3);
  opt.RegisterPass(spvtools::CreateStripDebugInfoPass());
  spvtools::OptimizerOptions options;
  options.set_run_validator(false);
  std::vector<uint32_t> out;
  if (!opt.Run(spirv.data(), spirv.size(), &out, options)) return spirv;
  return out;
}

struct Job {
  const char* module;
  const std::vector<uint32_t>* spirv;
  uint32_t first_id;
  std::vector<uint32_t> constants;
  uint64_t key;  // what the table is searched by (embedded_shaders.hpp)
  std::vector<uint32_t> out;
  std::string error;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s OUT.inc per_pixel.spv.inc per_pixel.material_main.spv.inc per_pixel_fused.spv.inc\n",
                 argv[0]);
    return 2;
  }
  const std::vector<uint32_t> main_spirv = without_debug_info(read_words(argv[2])),
                              material_spirv = without_debug_info(read_words(argv[3])),
                              fused_spirv = without_debug_info(read_words(argv[4]));
  std::vector<Job> jobs;
  auto add_kernel = [&](uint32_t id) {
    jobs.push_back({"per_pixel", &main_spirv, 0, {id}, id, {}, {}});
    if (qv::gpu::is_material_kernel(id)) {
      jobs.push_back({"per_pixel.material_main", &material_spirv, 0, {id}, id, {}, {}});
    } else {
      // A run of this kernel alone: its set of kernels, one bit per id, in constants 1 and 2.
      const uint64_t set = uint64_t(1) << id;
      jobs.push_back({"per_pixel_fused", &fused_spirv, 1, {uint32_t(set), uint32_t(set >> 32)}, set, {}, {}});
    }
  };
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) add_kernel(id);
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID

  std::atomic<size_t> next{0};
  std::vector<std::thread> workers(std::max(1u, std::thread::hardware_concurrency()));
  for (auto& worker : workers)
    worker = std::thread([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        Job& job = jobs[i];
        auto done = qv::gpu::specialise_spirv(*job.spirv, {job.first_id, job.constants});
        if (done.ok())
          job.out = std::move(*done);
        else
          job.error = done.error();
      }
    });
  for (auto& worker : workers) worker.join();

  std::ostringstream arrays, rows;
  for (const Job& job : jobs) {
    if (!job.error.empty()) {
      std::fprintf(stderr, "%s for %llu: %s\n", job.module, (unsigned long long)job.key, job.error.c_str());
      return 1;
    }
    std::string id = std::string(job.module) + "_" + std::to_string(job.key);
    std::replace(id.begin(), id.end(), '.', '_');
    arrays << "constexpr uint32_t " << id << "_spv[] = {\n";
    for (size_t w = 0; w < job.out.size(); ++w) arrays << (w == 0 ? "" : w % 8 ? "," : ",\n") << job.out[w];
    arrays << "};\n";
    rows << "    SpecialisedShader{\"" << job.module << "\", " << job.key << "ull, " << id << "_spv},\n";
  }
  std::ofstream out(argv[1]);
  out << "// Written by qv_specialise_per_pixel (src/gpu/specialise_per_pixel.cpp).\n"
      << arrays.str() << "\nconstexpr std::array per_pixel_specialised{\n"
      << rows.str() << "};\n";
  return out.good() ? 0 : 1;
}
