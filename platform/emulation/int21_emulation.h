// Start of the INT 21h dispatcher on this host. Hosted code: the program entry
// (and the dispatcher's tests) call it before the first INT 21h, as the DOS
// loader would have built the program's PSP and environment.
#ifndef KADE_PLATFORM_EMULATION_INT21_EMULATION_H_
#define KADE_PLATFORM_EMULATION_INT21_EMULATION_H_

// Builds the PSP and the environment block: the command tail at PSP:80h from
// argv (the arguments after argv[0], each preceded by one blank, at most 126
// characters, then CR) and the environment block from environment (a
// null-terminated NAME=value list, as the host's environ), whose segment goes
// to PSP:2Ch. The DTA is set to PSP:80h. May be called again: every block of
// the previous start, 48h blocks included, is then released.
void startDosLayer(int argc, char** argv, char** environment);

#endif  // KADE_PLATFORM_EMULATION_INT21_EMULATION_H_
