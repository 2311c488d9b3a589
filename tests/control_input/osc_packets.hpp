// Builds OSC datagrams byte by byte, including the malformed ones a careless sender makes.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv::testing {

using Packet = std::vector<std::uint8_t>;

inline void append_be32(Packet& p, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(std::uint8_t(v >> shift));
}

// The size rounds up past the text to a multiple of four, so at least one terminating zero follows
// it: ",i" fills 4 bytes, while "#bundle" and a four-character text both fill 8.
inline Packet osc_text(const std::string& s) {
  Packet p(s.begin(), s.end());
  p.resize((s.size() / 4 + 1) * 4, 0);
  return p;
}

inline Packet operator+(Packet a, const Packet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Packet be32(std::uint32_t v) {
  Packet p;
  append_be32(p, v);
  return p;
}

inline Packet osc_int(const std::string& address, std::int32_t v) {
  return osc_text(address) + osc_text(",i") + be32(std::bit_cast<std::uint32_t>(v));
}

inline Packet osc_float(const std::string& address, float v) {
  return osc_text(address) + osc_text(",f") + be32(std::bit_cast<std::uint32_t>(v));
}

// Writes a size before each element. The default time tag 1 is OSC's "immediately"; the parser
// refuses 0. With no elements the result is a bare 16-byte header, to which tests append hand-made
// sizes.
inline Packet osc_bundle(std::initializer_list<Packet> elements, std::uint64_t time_tag = 1) {
  Packet p = osc_text("#bundle");
  append_be32(p, std::uint32_t(time_tag >> 32));
  append_be32(p, std::uint32_t(time_tag));
  for (const Packet& e : elements) p = p + be32(std::uint32_t(e.size())) + e;
  return p;
}

}  // namespace qv::testing
