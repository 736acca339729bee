/*
 * Hands out blocks of whole paragraphs by first fit and keeps its records in two bit maps behind
 * them. nearHeapStart must run first: until then blockParagraphs is 0, and an allocation finds no
 * run. Allocation sets a block's bits in usedMap and one bit in startMap; release clears them
 * again, so free neighbours join without a merging step.
 */
#include "platform/dos/near_heap.h"

#include <stddef.h>

namespace {

uint8_t* blocks = nullptr;  // paragraph 0 of the blocks
uint16_t blockParagraphs = 0;
uint8_t* usedMap = nullptr;   // a bit per paragraph: in use
uint8_t* startMap = nullptr;  // a bit per paragraph: a block begins here

bool isSet(const uint8_t* map, uint16_t paragraph) {
  return ((map[paragraph >> 3] >> (paragraph & 7)) & 1) != 0;
}

void setBit(uint8_t* map, uint16_t paragraph, bool on) {
  uint8_t mask = static_cast<uint8_t>(1u << (paragraph & 7));
  if (on) {
    map[paragraph >> 3] = static_cast<uint8_t>(map[paragraph >> 3] | mask);
  } else {
    map[paragraph >> 3] = static_cast<uint8_t>(map[paragraph >> 3] & ~mask);
  }
}

}  // namespace

// KAD.COM runs this once, from start-only code that its heap takes over
// afterwards (platform/dos/com.ld).
KADE_START_ONLY void nearHeapStart(uint8_t* arena, uint16_t paragraphs) {
  uint16_t mapBytes = static_cast<uint16_t>((paragraphs + 7u) / 8u);
  // Both maps cover the whole arena, a little more than the blocks need. With 1000 paragraphs a
  // map takes 125 bytes, the two take 250, or 16 paragraphs rounded up, and 984 remain for blocks.
  uint16_t mapParagraphs =
      static_cast<uint16_t>((2u * mapBytes + kParagraphSize - 1) / kParagraphSize);
  blocks = arena;
  blockParagraphs =
      paragraphs > mapParagraphs ? static_cast<uint16_t>(paragraphs - mapParagraphs) : 0;
  usedMap = arena + static_cast<size_t>(blockParagraphs) * kParagraphSize;
  startMap = usedMap + mapBytes;
  for (uint16_t i = 0; i < 2u * mapBytes; ++i) usedMap[i] = 0;
}

uint8_t* nearHeapAllocate(uint16_t paragraphs, uint16_t* largest) {
  // run is at least 1 where it is compared, so a request for 0 would never be met.
  if (paragraphs == 0) paragraphs = 1;
  uint16_t longest = 0;
  uint16_t runStart = 0;
  uint16_t run = 0;
  for (uint16_t i = 0; i < blockParagraphs; ++i) {
    if (isSet(usedMap, i)) {
      run = 0;
      continue;
    }
    if (run == 0) runStart = i;
    ++run;
    if (run > longest) longest = run;
    if (run == paragraphs) {
      for (uint16_t j = runStart; j <= i; ++j) setBit(usedMap, j, true);
      setBit(startMap, runStart, true);
      return blocks + static_cast<size_t>(runStart) * kParagraphSize;
    }
  }
  *largest = longest;
  return nullptr;
}

bool nearHeapRelease(const uint8_t* block) {
  if (block < blocks || block >= blocks + static_cast<size_t>(blockParagraphs) * kParagraphSize) {
    return false;
  }
  uint32_t distance = static_cast<uint32_t>(block - blocks);
  if (distance % kParagraphSize != 0) return false;
  uint16_t first = static_cast<uint16_t>(distance / kParagraphSize);
  if (!isSet(startMap, first) || !isSet(usedMap, first)) return false;
  setBit(startMap, first, false);
  for (uint16_t i = first; i < blockParagraphs && isSet(usedMap, i); ++i) {
    // The next block's start bit ends this one; otherwise the release would also free a block that
    // touches it.
    if (i != first && isSet(startMap, i)) break;
    setBit(usedMap, i, false);
  }
  return true;
}

uint16_t nearHeapParagraphs() {
  return blockParagraphs;
}
