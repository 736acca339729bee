// The INT 21h layer of KAD.COM, the real 16-bit DOS program: int21() is the
// interrupt itself, except for the memory functions, which a near heap in the
// program's own segment serves. Freestanding.
//
// In the tiny model every near pointer is an offset in the one segment
// CS = DS = ES = SS: a pointer splits into the paragraph that holds it and the
// distance into it (a heap block: its own segment and offset 0), and a
// segment:offset pair makes a pointer only when it lies inside the segment's
// program part (the image, .bss, the stack and the heap; once the heap has
// been given back, the part kept). The PSP at offset 0 would be the null
// pointer: its pairs reach a copy taken at start instead.
//
// Beyond plain INT 21h the layer
// - serves 48h and 49h from the near heap (blocks that DOS hands out could
//   lie below the program, out of a near pointer's reach);
// - reads the allocation strategy (5800h) before the first change of it
//   (5801h) and puts it back before a program is loaded (4B00h) and before
//   the process ends (4Ch), since it is a setting of the whole system;
// - before a program is loaded (4B00h) gives DOS back the heap (4Ah on the
//   program's block), so that the started program has all the memory but
//   what the waiting one needs: the image, .bss, the stack and the
//   environment block handed to the started program, which is first copied
//   from the heap to where the heap began (the load block and the PSP copy
//   then name the copy). From then on the heap is gone: 48h and 49h fail
//   without touching memory, and the process is to end after the load call
//   has come back.
#ifndef KADE_PLATFORM_DOS_INT21_COM_H_
#define KADE_PLATFORM_DOS_INT21_COM_H_

// Sets the layer up at start: shrinks the program's memory to its 64 KB
// segment (4Ah), the rest being free for others, makes the heap of the
// free part of the segment (and of the code that runs only at start, free
// from the program's first 48h on), copies the PSP and the environment block
// (which DOS puts outside the segment) into it, and installs the
// critical-error handler (INT 24h) that fails the call instead of asking the
// operator.
void startComLayer();

#endif  // KADE_PLATFORM_DOS_INT21_COM_H_
