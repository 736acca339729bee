// Fixed-width little-endian decode and encode for the binary formats of the
// Opus files. Every routine takes a byte pointer that must have room for the
// full width it reads or writes; nothing is aligned or checked.
#ifndef KADE_PLATFORM_CODING_H_
#define KADE_PLATFORM_CODING_H_

#include <stdint.h>

// Reads the 16-bit little-endian value at p[0..1].
inline uint16_t decodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}

// Reads the 32-bit little-endian value at p[0..3].
inline uint32_t decodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes value to p[0..1], low byte first.
inline void encodeFixed16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Writes value to p[0..3], low byte first.
inline void encodeFixed32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  p[2] = static_cast<uint8_t>((value >> 16) & 0xFF);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// FNV-1a, 32-bit: the hash of no bytes, and the step that takes one more.
const uint32_t kFnv1aStart = 2166136261u;
inline uint32_t fnv1aStep(uint32_t hash, uint8_t byte) {
  return (hash ^ byte) * 16777619u;
}

#endif  // KADE_PLATFORM_CODING_H_
