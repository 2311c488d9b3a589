// SipHash with a streaming, copyable state: SipHash-1-3 keys the render cache (zero keys, so
// keys are the same in every run); the round counts are parameters so the reference
// SipHash-2-4 vectors can check the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class SipHasher {
 public:
  SipHasher(int c_rounds, int d_rounds, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  static SipHasher sip13() { return SipHasher(1, 3); }

  void write(const void* data, std::size_t size);
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u32(std::uint32_t v);
  void write_i32(std::int32_t v) { write_u32(std::uint32_t(v)); }
  void write_u64(std::uint64_t v);
  void write_f32(float v);  // its bit pattern
  void write_flag(bool v) { write_u8(v ? 1 : 0); }
  // The text's bytes and a 0xFF terminator, so adjacent texts cannot run into each other.
  void write_text(std::string_view text);

  // The hash of everything written so far; the state is left as it is (finish a copy).
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  int c_, d_;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t length_ = 0;
};

// Lower-case hexadecimal without leading zeros ("f" for 15, "0" for 0).
std::string hex_key(std::uint64_t value);

}  // namespace qv
