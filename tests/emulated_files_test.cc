// The POSIX core under this host's emulations of DOS and OS/2: the search
// names both systems share, each system's error numbers, the open and the
// erase; and a search through both flavours giving the same database bytes.
#include "platform/emulation/emulated_files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/int21.h"
#include "platform/emulation/dos_errors.h"
#include "platform/emulation/os2_errors.h"
#include "platform/os2/os2_api.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

// Case is ignored, `*` may stand for nothing (F*.TXT finds F.TXT) and `?` needs one character, so
// A?.ZIP finds AB.ZIP but not A.ZIP. A name without a dot is found by *.* and by *, yet not by *.
// with its bare dot.
TEST(EmulatedFilesTest, SearchNamesOfDosAndOs2) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "README", true},    {"*.*", "A.ZIP", true},     {"*.ZIP", "a.zip", true},
      {"*.ZIP", "A.ZIPX", false}, {"A?.ZIP", "AB.ZIP", true}, {"A?.ZIP", "A.ZIP", false},
      {"README", "readme", true}, {"*", "README", true},      {"*.", "README", false},
      {"F*.TXT", "F.TXT", true},  {"F*X", "FOO", false},      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesSearchPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(EmulatedFilesTest, EachSystemsErrorNumbers) {
  struct Case {
    int error;
    uint16_t dos;
    uint32_t os2;
  } cases[] = {
      {ENOENT, kDosErrorFileNotFound, kErrorFileNotFound},
      {ENOTDIR, kDosErrorPathNotFound, kErrorPathNotFound},
      {ENAMETOOLONG, kDosErrorPathNotFound, kErrorPathNotFound},
      {EACCES, kDosErrorAccessDenied, kErrorAccessDenied},
      {EROFS, kDosErrorAccessDenied, kErrorAccessDenied},
      {EISDIR, kDosErrorAccessDenied, kErrorAccessDenied},
      {EBUSY, kDosErrorSharingViolation, kErrorSharingViolation},
      {ETXTBSY, kDosErrorSharingViolation, kErrorSharingViolation},
      {EMFILE, kDosErrorTooManyOpenFiles, kErrorTooManyOpenFiles},
      {EBADF, kDosErrorInvalidHandle, kErrorInvalidHandle},
      {ENOMEM, kDosErrorNotEnoughMemory, kErrorNotEnoughMemory},
      {ENOSPC, 99, kErrorDiskFull},
      {EIO, 99, 98},
  };
  for (const Case& c : cases) {
    // The second argument is what comes back for an errno without a number of its own: EIO gives
    // 99 here and 98 below, while ENOSPC falls back only for DOS. Two different fallbacks show
    // which function answered.
    EXPECT_EQ(dosErrorForErrno(c.error, 99), c.dos) << c.error;
    EXPECT_EQ(os2ErrorForErrno(c.error, 98), c.os2) << c.error;
  }
}

// Steps share one file and build on each other: the refusals must leave A.DAT in place for the
// opens after them, and the erase that succeeds has to come near the end.
TEST(EmulatedFilesTest, OpenAndEraseRefuseAsBothSystemsDo) {
  ScratchDir scratch;
  scratch.write("A.DAT", "a");
  scratch.makeDir("D");
  std::string file = scratch.hostPath("A.DAT");
  HostEntry entry;
  ASSERT_TRUE(statHostEntry(file, &entry));
  HostEntry directory;
  ASSERT_TRUE(statHostEntry(scratch.hostPath("D"), &directory));
  int error = 0;
  // A directory is refused even for reading. The open returns -1 and puts the errno in error,
  // whereas the erase below returns the errno itself.
  EXPECT_EQ(openEmulatedFile(scratch.hostPath("D"), directory, O_RDONLY, false, &error), -1);
  EXPECT_EQ(error, EACCES);
  // Only the copied entry is marked read-only; the file on the host stays writable, as the later
  // O_RDWR open shows. The refusals therefore come from the flag in the entry.
  HostEntry readOnly = entry;
  readOnly.readOnly = true;
  EXPECT_EQ(openEmulatedFile(file, readOnly, O_RDWR, false, &error), -1);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(eraseEmulatedFile(file, readOnly), EACCES);

  int held = openEmulatedFile(file, entry, O_RDWR, true, &error);
  // Descriptors 0 to 2 belong to the standard streams, so a valid handle lies above them; a failed
  // open's -1 stops the test here too.
  ASSERT_GT(held, 2);
  EXPECT_EQ(openEmulatedFile(file, entry, O_RDWR, true, &error), -1);
  EXPECT_EQ(error, EBUSY);
  // An open that passes false gets in beside the holder, where one passing true was just refused
  // with EBUSY.
  int reader = openEmulatedFile(file, entry, O_RDONLY, false, &error);
  EXPECT_GT(reader, 2);
  // With the reader closed, held is the only descriptor left to make the erase report EBUSY.
  close(reader);
  EXPECT_EQ(eraseEmulatedFile(file, entry), EBUSY);
  close(held);
  EXPECT_EQ(eraseEmulatedFile(file, entry), 0);
  EXPECT_EQ(eraseEmulatedFile(file, entry), ENOENT);
}

// A deleted record stored as *.* and a file README in its directory: an
// undelete finds the file by the search name on both flavours, so neither
// marks the record missing, and both write the same bytes.
TEST(EmulatedFilesTest, SearchNameStarDotStarFindsANameWithoutExtensionOnBothFlavours) {
  std::vector<dbwriter::Bytes> written;
  for (Build build : {Build::kOs2, Build::kDos}) {
    SCOPED_TRACE(static_cast<int>(build));
    ProgramFixture kade(build);
    dbwriter::FilesDat dat;
    uint32_t at = dat.add(areaFileEntry(1, "*.*", dbwriter::kRecDeleted));
    kade.writeRecords({{1, at}}, dat.bytes());
    kade.placeFile("FILES/README", "r");
    RunResult result = kade.run({"*.*", "/DU", "1"});
    EXPECT_EQ(result.exitCode, 11) << result.out;
    dbwriter::Bytes after = kade.readDbFile("FILESBBS.DAT");
    // The flags are stored low byte first: bytes 34h 12h would read as 1234h.
    uint16_t flags = static_cast<uint16_t>(after[at + dbwriter::kDatRecordFlagsAt] |
                                           (after[at + dbwriter::kDatRecordFlagsAt + 1] << 8));
    EXPECT_EQ(flags & (dbwriter::kRecDeleted | dbwriter::kRecMissing), 0);
    written.push_back(after);
  }
  // The loop uses only EXPECT checks, which do not leave the test, so both elements exist here:
  // OS/2 first, then DOS.
  EXPECT_TRUE(sameBytes(written[0], written[1]));
}

}  // namespace
}  // namespace kadetest
