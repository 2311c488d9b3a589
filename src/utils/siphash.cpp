/*
 * Computes SipHash over a stream of typed writes. Every write ends up as bytes that gather in a
 * 64-bit tail, and each full tail is mixed into four state words. How the input is split between
 * calls does not change the hash, only the order and value of the bytes do. Finishing works on
 * copies of the state words, so writing can continue afterwards.
 */
#include "utils/siphash.hpp"

#include <bit>
#include <cstring>

namespace qv {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1)
    : c_(c_rounds),
      d_(d_rounds),
      v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_; ++i) round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes fill the tail from the low end: after 10 bytes, the first 8 are compressed and the
    // last 2 sit in bits 0 to 15.
    tail_ |= std::uint64_t(p[i]) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

void SipHasher::write_u32(std::uint32_t v) {
  std::uint8_t b[4];
  // Lowest byte first by shifting, so the hash does not depend on the machine's byte order.
  for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(v >> (8 * i));
  write(b, 4);
}

void SipHasher::write_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
  write(b, 8);
}

void SipHasher::write_f32(float v) { write_u32(std::bit_cast<std::uint32_t>(v)); }

void SipHasher::write_text(std::string_view text) {
  write(text.data(), text.size());
  write_u8(0xFF);
}

std::uint64_t SipHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 bytes wait in the tail, so the top byte is free for the length, of which only the
  // low 8 bits survive the shift.
  std::uint64_t b = (std::uint64_t(length_) << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < c_; ++i) round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < d_; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string hex_key(std::uint64_t value) {
  static const char* digits = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value) {
    // Digits come out lowest first and go in front: 0x1f gives "f", then "1f".
    out.insert(out.begin(), digits[value & 15]);
    value >>= 4;
  }
  return out;
}

}  // namespace qv
