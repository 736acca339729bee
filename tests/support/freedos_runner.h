// Runs one session of a real DOS kernel, FreeDOS with SHARE and FreeCOM,
// under QEMU, headless, beside the DOSBox runner of program_runner.h. The
// kernel, FreeCOM, SHARE and the kernel's FAT12 boot sector come from a
// directory of their own (KADE_FREEDOS: KERNEL.SYS, COMMAND.COM, SHARE.COM,
// BOOT12.BIN). The session boots from a 1.44 MB floppy A: made with mkfs.fat
// and mtools; AUTOEXEC.BAT puts the console on COM1 (CTTY AUX), which QEMU
// writes to a host file, and runs the session's batch text; the batch ends
// QEMU with a status through the debug-exit port. Each hard disk is a
// partitioned FAT16 disk filled from a host directory with mcopy (file dates
// kept) and read back into it when the session ends; B: is a drive with no
// disk. KVM is used where /dev/kvm can be opened, plain emulation otherwise.
#ifndef KADE_TESTS_SUPPORT_FREEDOS_RUNNER_H_
#define KADE_TESTS_SUPPORT_FREEDOS_RUNNER_H_

#include <string>
#include <vector>

namespace kadetest {

struct FreeDosSession {
  std::string systemDir;  // KERNEL.SYS, COMMAND.COM, SHARE.COM, BOOT12.BIN
  // What A: holds besides the system files, CONFIG.SYS and AUTOEXEC.BAT
  // (empty: nothing); with bootReadOnly the floppy is write-protected, and
  // the kernel then sees every write to A: fail.
  std::string bootDir;
  bool bootReadOnly = false;
  // The hard disks C:, D:, ... (at most three), each filled from the host
  // directory and read back into it: its contents are replaced by what the
  // disk holds at the end.
  std::vector<std::string> hardDisks;
  // The batch text (lines with CR LF) that AUTOEXEC.BAT runs after
  // CTTY AUX; SHARE is not loaded unless it runs A:\SHARE.COM. Its last line
  // must be kFreeDosEnd.
  std::string batch;
  std::string tz;  // the time zone of the file times that mtools writes and reads
  int timeoutSeconds = 240;
};

// The batch line that ends the session (the small program that writes to
// the debug-exit port, put on A:).
extern const char kFreeDosEnd[];

// Runs the session. An empty text when it booted and reached its end;
// otherwise what went wrong. *console receives what the session wrote on
// COM1.
std::string runFreeDosSession(const FreeDosSession& session, std::string* console);

}  // namespace kadetest

#endif  // KADE_TESTS_SUPPORT_FREEDOS_RUNNER_H_
