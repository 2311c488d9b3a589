// Build step: the shared per-pixel kernel's modules specialised on each of its kernel ids (the
// material entry point on its own kernels) and the fused run's on each kernel alone: the modules
// one after another in OUT.bin, and OUT.S, which links them in with the table
// gpu/embedded_shaders.cpp reads.
// Usage: qv_specialise_per_pixel OUT.S OUT.bin per_pixel.spv per_pixel.material_main.spv
//        per_pixel_fused.spv
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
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

// A module as glslc writes it: the words in the machine's byte order.
std::vector<uint32_t> read_words(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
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
  uint32_t kernel;  // the one case of the kernel switch it keeps
  uint64_t key;  // what the table is searched by (embedded_shaders.hpp)
  std::vector<uint32_t> out;
  std::string error;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.S OUT.bin per_pixel.spv per_pixel.material_main.spv per_pixel_fused.spv\n",
                 argv[0]);
    return 2;
  }
  const std::vector<uint32_t> main_spirv = without_debug_info(read_words(argv[3])),
                              material_spirv = without_debug_info(read_words(argv[4])),
                              fused_spirv = without_debug_info(read_words(argv[5]));
  std::vector<Job> jobs;
  auto add_kernel = [&](uint32_t id) {
    jobs.push_back({"per_pixel", &main_spirv, 0, {id}, id, id, {}, {}});
    if (qv::gpu::is_material_kernel(id)) {
      jobs.push_back({"per_pixel.material_main", &material_spirv, 0, {id}, id, id, {}, {}});
    } else {
      // A run of this kernel alone: its set of kernels, one bit per id, in constants 1 and 2.
      const uint64_t set = uint64_t(1) << id;
      jobs.push_back({"per_pixel_fused", &fused_spirv, 1, {uint32_t(set), uint32_t(set >> 32)}, id, set, {}, {}});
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
        // The material entry has no switch over the kernels: its kernels are picked by comparisons.
        const bool has_kernel_switch = job.spirv != &material_spirv;
        auto done = qv::gpu::specialise_spirv(
            *job.spirv, {job.first_id, job.constants,
                         has_kernel_switch ? std::span(&job.kernel, 1) : std::span<const uint32_t>()});
        if (done.ok())
          job.out = std::move(*done);
        else
          job.error = done.error();
      }
    });
  for (auto& worker : workers) worker.join();

  // Each module by its offset in the one file of bytes; the rows as embedded_shaders.cpp reads
  // them: name, key, first byte, end.
  std::ostringstream bytes, rows;
  std::ofstream bin(argv[2], std::ios::binary);
  size_t offset = 0;
  bytes << "    .section .rodata.qv_specialised_shaders, \"a\"\n";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (!job.error.empty()) {
      std::fprintf(stderr, "%s for %llu: %s\n", job.module, (unsigned long long)job.key, job.error.c_str());
      return 1;
    }
    const size_t size = job.out.size() * sizeof(uint32_t);
    bin.write(reinterpret_cast<const char*>(job.out.data()), std::streamsize(size));
    bytes << "qv_specialised_" << i << "_name:\n    .asciz \"" << job.module << "\"\n    .balign 16\nqv_specialised_" << i
          << ":\n    .incbin \"" << argv[2] << "\", " << offset << ", " << size << "\nqv_specialised_" << i << "_end:\n";
    rows << "    .quad qv_specialised_" << i << "_name, " << job.key << ", qv_specialised_" << i << ", qv_specialised_" << i
         << "_end\n";
    offset += size;
  }
  std::ofstream out(argv[1]);
  out << "// Written by qv_specialise_per_pixel (src/gpu/specialise_per_pixel.cpp).\n"
      << bytes.str() << "    .section .data.rel.ro.qv_specialised_shaders, \"aw\"\n    .balign 8\n"
      << "    .globl qv_specialised_shader_table\n    .hidden qv_specialised_shader_table\nqv_specialised_shader_table:\n"
      << rows.str() << "    .globl qv_specialised_shader_count\n    .hidden qv_specialised_shader_count\n"
      << "qv_specialised_shader_count:\n    .quad " << jobs.size() << "\n    .section .note.GNU-stack, \"\", @progbits\n";
  return out.good() && bin.good() ? 0 : 1;
}
