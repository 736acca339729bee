// The INT 21h dispatcher of this host on its own: the PSP and environment it
// builds, the segment:offset scheme, and the error numbers and fields that the
// DOS services depend on.
#include "platform/emulation/int21_emulation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/coding.h"
#include "platform/dos/int21.h"
#include "platform/linux/linux_files.h"
#include "tests/support/held_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::FileLock;
using kadetest::HeldFile;
using kadetest::ScratchDir;

// Fixture that maps drive C: to a scratch directory and starts the DOS layer with a known command
// line and environment. Tests create files through host paths, then act on them by filling a
// DosRegisters and calling int21, which leaves results and the carry flag in the same structure.
class Int21HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    setenv("KADE_DRIVE_C", dir_.c_str(), 1);
    start({"KAD", "OLD.ZIP", "NEW.ZIP", "/R"}, {"TZ=UTC0", "PATH=C:\\BIN"});
  }

  void TearDown() override { unsetenv("KADE_DRIVE_C"); }

  // The strings are kept in members so that the pointers into them stay good after this returns,
  // until the next start replaces them. The two pointer arrays last only for the call. Each ends
  // in a null that argc does not count.
  void start(std::vector<std::string> args, std::vector<std::string> environment) {
    args_ = std::move(args);
    environment_ = std::move(environment);
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment_) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    startDosLayer(static_cast<int>(args_.size()), argv.data(), envp.data());
  }

  std::string hostPath(const std::string& name) const { return dir_ + "/" + name; }

  // chmod comes last because the umask can clear bits of the mode given to open, while chmod sets
  // exactly the mode asked for.
  void makeFile(const std::string& name, size_t size, mode_t mode = 0644) const {
    int fd = open(hostPath(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string bytes(size, 'x');
    ASSERT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    close(fd);
    ASSERT_EQ(chmod(hostPath(name).c_str(), mode), 0);
  }

  // Calls function ax with the DOS path in DS:DX; the results stay in regs.
  static DosRegisters callWithPath(uint16_t ax, const char* path, uint16_t cx = 0) {
    DosRegisters regs = {};
    regs.ax = ax;
    regs.cx = cx;
    // The registers carry only a segment and offset for the caller's string, so the string must
    // stay alive until int21 returns.
    dosSplitPointer(path, &regs.ds, &regs.dx);
    int21(&regs);
    return regs;
  }

  static bool failed(const DosRegisters& regs) { return (regs.flags & kDosCarryFlag) != 0; }

  // Function 62h gives the PSP segment in BX. It is asked for on each call, so a test that calls
  // start again gets the current block.
  static uint8_t* psp() {
    DosRegisters regs = {};
    regs.ax = 0x6200;
    int21(&regs);
    return static_cast<uint8_t*>(dosMakePointer(regs.bx, 0));
  }

  ScratchDir scratch_;
  std::string dir_;
  std::vector<std::string> args_;
  std::vector<std::string> environment_;
};

TEST_F(Int21HostTest, PspHoldsCommandTailAndEnvironment) {
  const uint8_t* block = psp();
  ASSERT_NE(block, nullptr);
  // The tail is a count byte, the text, then a carriage return the count leaves out, hence the +
  // 1. The program name is not part of it: " OLD.ZIP NEW.ZIP /R" makes 19 characters.
  std::string tail(reinterpret_cast<const char*>(block + kPspCommandTail + 1),
                   block[kPspCommandTail] + 1);
  EXPECT_EQ(tail, " OLD.ZIP NEW.ZIP /R\r");
  const char* environment =
      static_cast<const char*>(dosMakePointer(decodeFixed16(block + kPspEnvironment), 0));
  ASSERT_NE(environment, nullptr);
  EXPECT_STREQ(environment, "TZ=UTC0");
  // "TZ=UTC0" and its null fill bytes 0 to 7. The 11 characters of PATH and their null fill 8 to
  // 19, so byte 20 is the extra null that ends the block.
  EXPECT_STREQ(environment + 8, "PATH=C:\\BIN");
  EXPECT_EQ(environment[20], '\0');

  // An argument too long for the tail is cut: the count stops at the limit and the carriage return
  // still follows directly.
  start({"KAD", std::string(200, 'A')}, {});
  EXPECT_EQ(psp()[kPspCommandTail], kCommandTailLimit);
  EXPECT_EQ(psp()[kPspCommandTail + 1 + kCommandTailLimit], '\r');
}

TEST_F(Int21HostTest, SegmentsNameBlocksAndPointersComeBack) {
  DosRegisters regs = {};
  regs.ax = 0x4800;
  // BX counts paragraphs of 16 bytes, so 4 asks for the 64 bytes checked below.
  regs.bx = 4;
  int21(&regs);
  ASSERT_FALSE(failed(regs));
  uint16_t segment = regs.ax;
  auto* base = static_cast<uint8_t*>(dosMakePointer(segment, 0));
  ASSERT_NE(base, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(base[i], 0);

  uint16_t splitSegment = 0;
  uint16_t splitOffset = 0;
  // A pointer inside a block must come back as that block's own segment with offset 40, not as a
  // segment two paragraphs further on with offset 8.
  dosSplitPointer(base + 40, &splitSegment, &splitOffset);
  EXPECT_EQ(splitSegment, segment);
  EXPECT_EQ(splitOffset, 40);

  // Memory that did not come from function 48h has no segment known in advance, so only the round
  // trip is checked.
  char local[8];
  dosSplitPointer(local, &splitSegment, &splitOffset);
  EXPECT_EQ(dosMakePointer(splitSegment, splitOffset), local);

  regs = {};
  regs.ax = 0x4900;
  regs.es = segment;
  int21(&regs);
  EXPECT_FALSE(failed(regs));
  EXPECT_EQ(dosMakePointer(segment, 0), nullptr);
  // The same registers free the segment a second time, which relies on the first call having left
  // AH and ES unchanged.
  int21(&regs);
  EXPECT_TRUE(failed(regs));
  EXPECT_EQ(regs.ax, kDosErrorInvalidBlock);
}

TEST_F(Int21HostTest, DeleteGivesTheDosErrorNumbers) {
  makeFile("PLAIN.ZIP", 1);
  // Linux lets a file be unlinked when its directory is writable, whatever the file's own mode, so
  // the refusal expected here has to come from the DOS layer.
  makeFile("READONLY.ZIP", 1, 0444);
  makeFile("LOCKED.ZIP", 1);
  // The holder must live until the loop ends, or the locked case would no longer meet a sharing
  // conflict.
  HeldFile holder(hostPath("LOCKED.ZIP"), FileLock::kBoth);
  ASSERT_TRUE(holder.held());
  struct Case {
    const char* path;
    bool fails;
    uint16_t error;
    bool remains;
  };
  const Case cases[] = {
      {"C:\\plain.zip", false, 0, false},
      {"C:\\READONLY.ZIP", true, kDosErrorAccessDenied, true},
      {"C:\\LOCKED.ZIP", true, kDosErrorSharingViolation, true},
      {"C:\\MISSING.ZIP", true, kDosErrorFileNotFound, false},
      {"C:\\NODIR\\MISSING.ZIP", true, kDosErrorPathNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosRegisters regs = callWithPath(0x4100, c.path);
    EXPECT_EQ(failed(regs), c.fails);
    if (c.fails) {
      EXPECT_EQ(regs.ax, c.error);
    }
    std::string name = std::string(c.path).substr(3);
    EXPECT_EQ(access(hostPath(name).c_str(), F_OK) == 0, c.remains);
  }
}

TEST_F(Int21HostTest, ReadWriteDenyWriteOpenRefusesReadOnlyAndLockedFiles) {
  makeFile("READONLY.DAT", 1, 0444);
  makeFile("LOCKED.DAT", 1);
  makeFile("FREE.DAT", 1);
  makeFile("WRITTEN.DAT", 1);
  makeFile("DENIED.DAT", 1);
  HeldFile holder(hostPath("LOCKED.DAT"), FileLock::kBoth);
  ASSERT_TRUE(holder.held());
  // This holder takes no lock, yet a 22h open must still be refused while 40h and 42h succeed.
  HeldFile writer(hostPath("WRITTEN.DAT"), FileLock::kNone);
  ASSERT_TRUE(writer.held());
  // Held here as a deny-write open of this host holds it.
  int error = 0;
  // A read-write open that denies writing conflicts with other writers and also with readers that
  // deny writing, so 22h, 42h and 20h fail while 40h opens.
  int denied = openSharedFile(hostPath("DENIED.DAT"), O_RDWR, HostSharing::kDenyWrite, &error);
  ASSERT_GE(denied, 0);
  struct Case {
    const char* path;
    // The low bits give the access, 0 for read and 2 for read and write. The high digit gives the
    // sharing, 2 for deny write and 4 for deny none. So 22h reads and writes while denying
    // writers, and 40h only reads and denies nothing.
    uint16_t mode;
    uint16_t error;  // 0: opens
  };
  const Case cases[] = {
      {"C:\\READONLY.DAT", 0x40, 0},
      {"C:\\READONLY.DAT", 0x22, kDosErrorAccessDenied},
      {"C:\\LOCKED.DAT", 0x40, 0},
      {"C:\\LOCKED.DAT", 0x22, kDosErrorSharingViolation},
      {"C:\\LOCKED.DAT", 0x20, kDosErrorSharingViolation},
      {"C:\\WRITTEN.DAT", 0x40, 0},
      {"C:\\WRITTEN.DAT", 0x22, kDosErrorSharingViolation},
      {"C:\\WRITTEN.DAT", 0x42, 0},
      {"C:\\DENIED.DAT", 0x40, 0},
      {"C:\\DENIED.DAT", 0x22, kDosErrorSharingViolation},
      {"C:\\DENIED.DAT", 0x42, kDosErrorSharingViolation},
      {"C:\\DENIED.DAT", 0x20, kDosErrorSharingViolation},
      {"C:\\FREE.DAT", 0x22, 0},
      {"C:\\ABSENT.DAT", 0x40, kDosErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
    DosRegisters regs = callWithPath(static_cast<uint16_t>(0x3D00 | c.mode), c.path);
    ASSERT_EQ(failed(regs), c.error != 0);
    if (c.error != 0) {
      EXPECT_EQ(regs.ax, c.error);
      continue;
    }
    // Handles 0 to 2 are the standard input, output and error.
    EXPECT_GT(regs.ax, 2);
    // Closing before the next case matters because several cases open the same file, and a handle
    // left open could change their sharing result.
    DosRegisters closing = {};
    closing.ax = 0x3E00;
    closing.bx = regs.ax;
    int21(&closing);
    EXPECT_FALSE(failed(closing));
  }
  close(denied);
}

// 68h commits an open file's writes; a handle that is not open is refused
// with the DOS error of a bad handle, as after the close.
TEST_F(Int21HostTest, CommitWritesOutAnOpenFileAndRefusesAClosedHandle) {
  makeFile("DATA.DAT", 4);
  DosRegisters opened = callWithPath(0x3D22, "C:\\DATA.DAT");
  ASSERT_FALSE(failed(opened));
  DosRegisters commit = {};
  commit.ax = 0x6800;
  commit.bx = opened.ax;
  int21(&commit);
  EXPECT_FALSE(failed(commit));
  DosRegisters closing = {};
  closing.ax = 0x3E00;
  closing.bx = opened.ax;
  int21(&closing);
  ASSERT_FALSE(failed(closing));
  // Carry is cleared so that the check below sees the second call's own result. AX and BX are
  // reused, so BX still names the handle just closed.
  commit.flags = 0;
  int21(&commit);
  ASSERT_TRUE(failed(commit));
  EXPECT_EQ(commit.ax, kDosErrorInvalidHandle);
}

TEST_F(Int21HostTest, FindFirstFillsTheDtaWithTheBlockTimeZone) {
  makeFile("new.zip", 1234);
  makeFile(".hidden", 1);
  ASSERT_EQ(mkdir(hostPath("SUB").c_str(), 0755), 0);
  // 2001-02-03 04:05:07 UTC.
  timespec times[2] = {{981173107, 0}, {981173107, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, hostPath("new.zip").c_str(), times, 0), 0);
  uint8_t dta[kDtaSize] = {};
  DosRegisters regs = {};
  // Function 1Ah sets the transfer area that 4Eh fills, so it has to run before the first search.
  regs.ax = 0x1A00;
  dosSplitPointer(dta, &regs.ds, &regs.dx);
  int21(&regs);

  regs = callWithPath(0x4E00, "C:\\NEW.ZIP");
  ASSERT_FALSE(failed(regs));
  EXPECT_EQ(dta[kDtaAttribute], 0);
  // DOS packs the hour above bit 11, the minute above bit 5 and the seconds halved below: 04:05:07
  // stores 3 for the 7 seconds. The date counts years from 1980, so 2001 is stored as 21.
  EXPECT_EQ(decodeFixed16(dta + kDtaTime), (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(decodeFixed16(dta + kDtaDate), (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(decodeFixed32(dta + kDtaSizeField), 1234u);
  EXPECT_STREQ(reinterpret_cast<const char*>(dta + kDtaName), "NEW.ZIP");

  // The TZ of the block that PSP:2Ch names now counts: 20:05 of the day before.
  static char pacific[] = "TZ=PST08\0";
  DosRegisters memory = {};
  memory.ax = 0x4800;
  memory.bx = 1;
  int21(&memory);
  // One 16-byte paragraph is enough for the 10 bytes copied: 8 of text, the written null that ends
  // the string and the literal's own null that ends the block.
  memcpy(dosMakePointer(memory.ax, 0), pacific, sizeof(pacific));
  // Only the segment word in the PSP changes, without a restart, so the next search has to read
  // the zone through the PSP again.
  encodeFixed16(psp() + kPspEnvironment, memory.ax);
  regs = callWithPath(0x4E00, "C:\\NEW.ZIP");
  ASSERT_FALSE(failed(regs));
  EXPECT_EQ(decodeFixed16(dta + kDtaTime), (20 << 11) | (5 << 5) | 3);
  EXPECT_EQ(decodeFixed16(dta + kDtaDate), (21 << 9) | (2 << 5) | 2);

  // With CX zero the search must pass over the dot file and the directory, although both exist on
  // the host.
  for (const char* path : {"C:\\.HIDDEN", "C:\\SUB", "C:\\ABSENT.ZIP"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(failed(callWithPath(0x4E00, path)));
  }
  // Setting the directory bit in CX lets the search that just failed for SUB succeed.
  regs = callWithPath(0x4E00, "C:\\SUB", kDosAttributeDirectory);
  ASSERT_FALSE(failed(regs));
  EXPECT_EQ(dta[kDtaAttribute], kDosAttributeDirectory);
}

// The DOS services wait by reading the clock until it changes: no reading
// gives the time of the one before, however soon it follows.
TEST_F(Int21HostTest, ClockReadingsInARowNeverRepeat) {
  uint32_t last = 0;
  for (int i = 0; i < 20; ++i) {
    DosRegisters regs = {};
    regs.ax = 0x2C00;
    int21(&regs);
    ASSERT_FALSE(failed(regs));
    // CX holds hour and minute, DX second and hundredths, so together they make one value per
    // reading. Testing only for a difference also allows for the wrap at midnight.
    uint32_t reading = (static_cast<uint32_t>(regs.cx) << 16) | regs.dx;
    if (i > 0) {
      EXPECT_NE(reading, last) << "reading " << i;
    }
    last = reading;
  }
}

TEST_F(Int21HostTest, CurrentDirectoryComesInDosFormOnlyInsideAMappedDrive) {
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for later tests.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(mkdir(hostPath("run").c_str(), 0755), 0);
  ASSERT_EQ(chdir(hostPath("run").c_str()), 0);

  DosRegisters drive = {};
  drive.ax = 0x1900;
  int21(&drive);
  // Function 19h counts drives from 0 for A, so 2 is C. Only AL holds the answer, hence the mask.
  EXPECT_EQ(drive.ax & 0xFF, 2);
  char path[kCurrentDirectoryBufferSize] = {};
  DosRegisters regs = {};
  regs.ax = 0x4700;
  // Function 47h takes its buffer in DS:SI, not DS:DX, and DL left at zero means the current
  // drive. The text it stores has neither drive letter nor leading backslash.
  dosSplitPointer(path, &regs.ds, &regs.si);
  int21(&regs);
  EXPECT_FALSE(failed(regs));
  EXPECT_STREQ(path, "RUN");

  ASSERT_EQ(chdir("/"), 0);
  // The registers are used again for the call from the root, which no mapped directory covers;
  // clearing carry makes the failure that call's own.
  regs.flags = 0;
  int21(&regs);
  EXPECT_TRUE(failed(regs));
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
