#pragma once
// The 32-bit fields of the TRA heads: little-endian on the wire.
// Pure functions; any thread.

#include <cstdint>

namespace tra {

inline void PutU32(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t GetU32(const unsigned char* in) {
  return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16) |
         (std::uint32_t(in[3]) << 24);
}

}  // namespace tra
