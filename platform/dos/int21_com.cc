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

uint16_t nearOffset(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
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
  regs->ax = static_cast<uint16_t>(comSegment + nearOffset(block) / kParagraphSize);
  setCarry(regs, false);
}

void release(DosRegisters* regs) {
  const void* block = dosMakePointer(regs->es, 0);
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
  return static_cast<uint16_t>(comSegment + nearOffset(block) / kParagraphSize);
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
  if (at >= nearOffset(comHeapEnd)) return nullptr;
  // A near pointer is its offset in the segment.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(at));  // NOLINT(performance-no-int-to-ptr)
}

KADE_START_ONLY void startComLayer() {
  DosRegisters shrink = registersFor(0x4A00);
  shrink.es = comSegment;
  shrink.bx = kSegmentParagraphs;
  comInt21(&shrink);
  if ((shrink.flags & kDosCarryFlag) != 0) {
    // Less than the whole segment: the stack at its end would not be ours.
    DosRegisters end = registersFor(0x4C02);
    comInt21(&end);
  }

  nearHeapStart(
      comHeapStart,
      static_cast<uint16_t>((nearOffset(comHeapEnd) - nearOffset(comHeapStart)) / kParagraphSize));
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
