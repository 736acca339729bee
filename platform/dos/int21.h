// The one way the DOS services reach DOS: interrupt 21h with a register set,
// and the conversions between a pointer and the segment:offset pair that the
// functions take (DS:DX, DS:SI, ES:BX, a segment from 48h or PSP:2Ch).
// Freestanding.
//
// On a real 16-bit DOS build int21 is the interrupt itself and the two
// conversions are the compiler's far-pointer macros (FP_SEG/FP_OFF and
// MK_FP). On this host a dispatcher of our own (platform/emulation/int21_emulation.cc)
// carries the functions out, and a segment is not a paragraph number but the
// index of an entry in the dispatcher's table of host base addresses; the
// offset counts bytes from that base:
// - every block from function 48h, the PSP and the environment block built
//   at start get an entry of their own that lasts until the block is
//   released (49h); a pointer into such a block splits into the block's
//   segment and its distance from the block's start;
// - any other pointer (a buffer on the stack, a text constant) gets a
//   passing entry with the pointer itself as base and offset 0. Passing
//   entries are reused in turn, so a pair made from such a pointer is good
//   for the next few calls only, which is all the services need.
// Segment 0 stands for no block.
#ifndef KADE_PLATFORM_DOS_INT21_H_
#define KADE_PLATFORM_DOS_INT21_H_

#include <stdint.h>

// The registers that INT 21h reads and sets. Byte registers are the halves of
// the word registers (AL = low byte of ax, AH = high byte).
struct DosRegisters {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
  uint16_t ds;
  uint16_t es;
  uint16_t flags;
};

// Set in flags when a function fails; ax then holds the DOS error number.
const uint16_t kDosCarryFlag = 0x0001;

// Issues INT 21h with regs and leaves the results in regs.
void int21(DosRegisters* regs);

// The segment and offset that stand for pointer.
void dosSplitPointer(const void* pointer, uint16_t* segment, uint16_t* offset);

// The pointer that segment:offset stands for; null for segment 0 or a
// segment that names no block.
void* dosMakePointer(uint16_t segment, uint16_t offset);

// ---- DOS error numbers, as ax holds them after a failed call.

const uint16_t kDosErrorInvalidFunction = 1;
const uint16_t kDosErrorFileNotFound = 2;
const uint16_t kDosErrorPathNotFound = 3;
const uint16_t kDosErrorTooManyOpenFiles = 4;
const uint16_t kDosErrorAccessDenied = 5;
const uint16_t kDosErrorInvalidHandle = 6;
const uint16_t kDosErrorNotEnoughMemory = 8;
const uint16_t kDosErrorInvalidBlock = 9;
const uint16_t kDosErrorBadEnvironment = 10;
const uint16_t kDosErrorBadFormat = 11;
const uint16_t kDosErrorInvalidAccess = 12;
const uint16_t kDosErrorInvalidDrive = 15;
const uint16_t kDosErrorCurrentDirectory = 16;
const uint16_t kDosErrorNoMoreFiles = 18;
const uint16_t kDosErrorGeneralFailure = 31;
const uint16_t kDosErrorSharingViolation = 32;
const uint16_t kDosErrorLockViolation = 33;
const uint16_t kDosErrorNetworkAccessDenied = 65;

// ---- File attributes (43h, 4Eh and the attribute byte of the DTA).

const uint16_t kDosAttributeReadOnly = 0x01;
const uint16_t kDosAttributeHidden = 0x02;
const uint16_t kDosAttributeSystem = 0x04;
const uint16_t kDosAttributeVolume = 0x08;
const uint16_t kDosAttributeDirectory = 0x10;
const uint16_t kDosAttributeArchive = 0x20;
// Set by DOS for a device name (NUL, CON, ...) that a search or an attribute
// query meets in any directory.
const uint16_t kDosAttributeDevice = 0x40;

// ---- Fixed places in the PSP, the DTA and the program-load parameter block.

const uint16_t kPspSize = 256;
const uint16_t kPspEnvironment = 0x2C;   // word: segment of the environment block
const uint16_t kPspCommandTail = 0x80;   // length byte, text, CR
const uint16_t kCommandTailLimit = 126;  // characters of a command tail

const uint16_t kDtaSize = 43;
const uint16_t kDtaAttribute = 0x15;  // byte
const uint16_t kDtaTime = 0x16;       // word, packed time
const uint16_t kDtaDate = 0x18;       // word, packed date
const uint16_t kDtaSizeField = 0x1A;  // dword
const uint16_t kDtaName = 0x1E;       // 13 bytes, NUL-terminated

const uint16_t kLoadBlockSize = 14;
const uint16_t kLoadEnvironment = 0;  // word: environment segment, 0 for the caller's
const uint16_t kLoadTail = 2;         // offset word, then segment word of the command tail
const uint16_t kLoadFcb1 = 6;         // far pointer to the first FCB
const uint16_t kLoadFcb2 = 10;        // far pointer to the second FCB

const uint16_t kCurrentDirectoryBufferSize = 64;  // the buffer of 47h

#endif  // KADE_PLATFORM_DOS_INT21_H_
