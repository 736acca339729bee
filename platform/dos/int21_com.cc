#include "platform/dos/int21_com.h"

#include <stdint.h>

#include "platform/coding.h"
#include "platform/dos/int21.h"
#include "platform/dos/near_heap.h"

// The start-up code and the linker script (platform/dos/com_start.S,
// platform/dos/com.ld).
extern "C" {
void comInt21(DosRegisters* regs);
void comFarCopy(void* dest, uint32_t segment, uint32_t offset, uint32_t count);
void comCriticalError();
extern uint16_t comSegment;
extern uint8_t comHeapStart[];
extern uint8_t comStartOnlyEnd[];
extern uint8_t comHeapEnd[];
}

namespace {

const uint16_t kSegmentParagraphs = 0x1000;  // 64 KB
const uint16_t kEnvironmentLimit = 32768;    // the largest DOS environment block

uint8_t pspCopy[kPspSize];
uint8_t* startOnlyCode = nullptr;  // the heap block over the start-only code
bool strategyKept = false;
uint16_t keptStrategy = 0;
// The end of the program's part of the segment: the end of the heap, or,
// once the heap has been given back before a program is loaded, the end of
// what the program kept.
uint32_t programEnd = 0;
bool heapGivenBack = false;

uint16_t nearOffset(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The offset in the segment, 10000h for its end.
uint32_t segmentOffset(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint16_t segmentOf(uint32_t offset) {
  return static_cast<uint16_t>(comSegment + offset / kParagraphSize);
}

DosRegisters registersFor(uint16_t ax) {
  DosRegisters regs = {};
  regs.ax = ax;
  return regs;
}

void setCarry(DosRegisters* regs, bool failed) {
  if (failed) {
    regs->flags = static_cast<uint16_t>(regs->flags | kDosCarryFlag);
  } else {
    regs->flags = static_cast<uint16_t>(regs->flags & ~kDosCarryFlag);
  }
}

void allocate(DosRegisters* regs) {
  if (heapGivenBack) {
    regs->ax = kDosErrorNotEnoughMemory;
    regs->bx = 0;
    setCarry(regs, true);
    return;
  }
  // The program's first request comes once the start is over: the
  // start-only code's paragraphs are free from then on.
  if (startOnlyCode != nullptr) {
    nearHeapRelease(startOnlyCode);
    startOnlyCode = nullptr;
  }
  uint16_t largest = 0;
  uint8_t* block = nearHeapAllocate(regs->bx, &largest);
  if (block == nullptr) {
    regs->ax = kDosErrorNotEnoughMemory;
    regs->bx = largest;
    setCarry(regs, true);
    return;
  }
  regs->ax = segmentOf(nearOffset(block));
  setCarry(regs, false);
}

// The heap's bit maps lie in memory given back once the heap is: a release
// then touches nothing.
void release(DosRegisters* regs) {
  const void* block = heapGivenBack ? nullptr : dosMakePointer(regs->es, 0);
  if (block == nullptr || !nearHeapRelease(static_cast<const uint8_t*>(block))) {
    regs->ax = kDosErrorInvalidBlock;
    setCarry(regs, true);
    return;
  }
  setCarry(regs, false);
}

void keepStrategy() {
  if (strategyKept) return;
  DosRegisters regs = registersFor(0x5800);
  comInt21(&regs);
  if ((regs.flags & kDosCarryFlag) != 0) return;
  keptStrategy = regs.ax;
  strategyKept = true;
}

void restoreStrategy() {
  if (!strategyKept) return;
  DosRegisters regs = registersFor(0x5801);
  regs.bx = keptStrategy;
  comInt21(&regs);
}

// The environment block that segment names, copied into a heap block; its
// segment, or 0 when there is none or no room.
KADE_START_ONLY uint16_t copyEnvironment(uint16_t segment) {
  if (segment == 0) return 0;
  // The entries end with an empty one; the program name that DOS puts
  // behind them is not part of what a started program is given.
  uint8_t pair[2] = {1, 1};
  uint16_t length = 0;
  while (length < kEnvironmentLimit - 1) {
    comFarCopy(pair, segment, length, 2);
    if (pair[0] == 0 && (length == 0 || pair[1] == 0)) break;
    ++length;
  }
  length = static_cast<uint16_t>(length == 0 ? 1 : length + 2);
  uint16_t largest = 0;
  uint8_t* block = nearHeapAllocate(
      static_cast<uint16_t>((length + kParagraphSize - 1) / kParagraphSize), &largest);
  if (block == nullptr) return 0;
  comFarCopy(block, segment, 0, length);
  return segmentOf(nearOffset(block));
}

// The length of the environment block at block, the NUL of its empty last
// entry included; 0 when it does not end before end.
uint32_t environmentLength(const uint8_t* block, uint32_t end) {
  uint32_t limit = end - segmentOffset(block);
  uint32_t at = 0;
  while (at < limit && block[at] != 0) {
    while (at < limit && block[at] != 0) ++at;
    ++at;
  }
  return at < limit ? at + 1 : 0;
}

// Before a program is loaded (4B00h, ES:BX the load block): the memory that
// the waiting program no longer needs goes back to DOS, so that the started
// one has all the rest. Kept are the image, .bss and the stack (where the
// caller's path, command tail and load block are) and the environment block
// that the load block names, which is copied from the heap to where the heap
// began; the load block and the PSP copy name the copy from then on. The
// shrink itself (4Ah) writes a memory control block behind the kept part, so
// from here on the heap is not touched again: 48h and 49h fail, and pointers
// are made only into the kept part.
void giveBackHeap(const DosRegisters* regs) {
  auto* block = static_cast<uint8_t*>(dosMakePointer(regs->es, regs->bx));
  if (block == nullptr || heapGivenBack) return;
  uint32_t heapStart = segmentOffset(comHeapStart);
  uint32_t kept = heapStart;
  uint16_t environment = decodeFixed16(block + kLoadEnvironment);
  const auto* source = static_cast<const uint8_t*>(dosMakePointer(environment, 0));
  if (source != nullptr && segmentOffset(source) >= heapStart) {
    uint32_t length = environmentLength(source, programEnd);
    uint16_t copy = 0;
    if (length != 0) {
      // The copy goes to the same place or lower: a forward copy.
      for (uint32_t i = 0; i < length; ++i) comHeapStart[i] = source[i];
      kept += (length + kParagraphSize - 1) & ~static_cast<uint32_t>(kParagraphSize - 1);
      copy = segmentOf(heapStart);
    }
    if (decodeFixed16(pspCopy + kPspEnvironment) == environment) {
      encodeFixed16(pspCopy + kPspEnvironment, copy);
    }
    encodeFixed16(block + kLoadEnvironment, copy);
  }
  heapGivenBack = true;
  programEnd = kept;
  DosRegisters shrink = registersFor(0x4A00);
  shrink.es = comSegment;
  shrink.bx = static_cast<uint16_t>(kept / kParagraphSize);
  comInt21(&shrink);
}

}  // namespace

void int21(DosRegisters* regs) {
  switch (regs->ax >> 8) {
    case 0x48:
      allocate(regs);
      return;
    case 0x49:
      release(regs);
      return;
    case 0x58:
      if ((regs->ax & 0xFF) == 0x01) keepStrategy();
      break;
    case 0x4B:
      restoreStrategy();
      if ((regs->ax & 0xFF) == 0x00) giveBackHeap(regs);
      break;
    case 0x4C:
      restoreStrategy();
      break;
    default:
      break;
  }
  comInt21(regs);
}

// The paragraph that holds the pointer and the distance into it: a block of
// the heap thus splits into its own segment and offset 0, as 49h takes it.
void dosSplitPointer(const void* pointer, uint16_t* segment, uint16_t* offset) {
  uint16_t near = nearOffset(pointer);
  *segment = static_cast<uint16_t>(comSegment + near / kParagraphSize);
  *offset = static_cast<uint16_t>(near % kParagraphSize);
}

void* dosMakePointer(uint16_t segment, uint16_t offset) {
  if (segment < comSegment || segment - comSegment >= kSegmentParagraphs) return nullptr;
  uint32_t at = static_cast<uint32_t>(segment - comSegment) * kParagraphSize + offset;
  if (at < kPspSize) return pspCopy + at;
  if (at >= programEnd) return nullptr;
  // A near pointer is its offset in the segment.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(at));  // NOLINT(performance-no-int-to-ptr)
}

KADE_START_ONLY void startComLayer() {
  DosRegisters shrink = registersFor(0x4A00);
  shrink.es = comSegment;
  shrink.bx = kSegmentParagraphs;
  comInt21(&shrink);
  if ((shrink.flags & kDosCarryFlag) != 0) {
    // Less than the whole segment: the heap up to its end would not be ours.
    DosRegisters end = registersFor(0x4C02);
    comInt21(&end);
  }

  programEnd = segmentOffset(comHeapEnd);
  nearHeapStart(comHeapStart,
                static_cast<uint16_t>((programEnd - segmentOffset(comHeapStart)) / kParagraphSize));
  uint16_t largest = 0;
  startOnlyCode = nearHeapAllocate(
      static_cast<uint16_t>((nearOffset(comStartOnlyEnd) - nearOffset(comHeapStart)) /
                            kParagraphSize),
      &largest);

  comFarCopy(pspCopy, comSegment, 0, kPspSize);
  encodeFixed16(pspCopy + kPspEnvironment,
                copyEnvironment(decodeFixed16(pspCopy + kPspEnvironment)));

  DosRegisters handler = registersFor(0x2524);
  dosSplitPointer(reinterpret_cast<const void*>(&comCriticalError), &handler.ds, &handler.dx);
  comInt21(&handler);
}
