// The heap of KAD.COM: blocks of whole paragraphs in one stretch of the
// program's own 64 KB segment, where a near pointer reaches them. The INT 21h
// layer serves the memory functions 48h and 49h from it. Released blocks are
// reused, and free paragraphs that touch one another form one run again, so a
// transfer buffer released by one pass makes room for the next pass's.
// Freestanding.
//
// Two bit maps at the end of the stretch record, for each paragraph before
// them, whether it is in use and whether a block begins there: a block costs
// its own paragraphs and nothing more.
#ifndef KADE_PLATFORM_DOS_NEAR_HEAP_H_
#define KADE_PLATFORM_DOS_NEAR_HEAP_H_

#include <stdint.h>

const uint16_t kParagraphSize = 16;

// Marks a function that runs only at start, before the program's first
// allocation. KAD.COM's link (platform/dos/com.ld) puts such code where its
// heap begins, and the heap keeps those paragraphs until the start is over;
// in a build for this host it is merely a section of its own.
#define KADE_START_ONLY __attribute__((section(".startonly")))

// Makes the paragraphs paragraphs at arena the heap, all free. Blocks lie at
// whole paragraphs from arena, the first one at arena itself; only the bit
// maps are written.
void nearHeapStart(uint8_t* arena, uint16_t paragraphs);

// A block of paragraphs paragraphs (1 for 0), the first free run that holds
// it; its bytes are as they were left. Null when no run is long enough, and
// then *largest is the longest free run.
uint8_t* nearHeapAllocate(uint16_t paragraphs, uint16_t* largest);

// Releases the block that begins at block. False, and nothing changed, when
// block is not the start of a block in use.
bool nearHeapRelease(const uint8_t* block);

// The paragraphs that blocks may take: the stretch less its bit maps.
uint16_t nearHeapParagraphs();

#endif  // KADE_PLATFORM_DOS_NEAR_HEAP_H_
