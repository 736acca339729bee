// Start of the OS/2 call layer on this host. Hosted code: the program entry
// (and the layer's tests) call it before anything reaches the Dos* calls, as
// the OS/2 loader would have set up the process's information block.
#ifndef KADE_PLATFORM_EMULATION_OS2_EMULATION_H_
#define KADE_PLATFORM_EMULATION_OS2_EMULATION_H_

// Builds the process information block: the command line from argv (the
// program name, then the other arguments joined by one blank) and the
// environment block from environment (a null-terminated NAME=value list, as
// the host's environ). May be called again; the blocks are then rebuilt.
void startOs2Layer(int argc, char** argv, char** environment);

#endif  // KADE_PLATFORM_EMULATION_OS2_EMULATION_H_
