// build/kade against a database that another process holds open, as a
// board under an emulator on the same machine would: a writer keeps the run
// out (four markers, exit code 1, not a byte changed) whether or not it takes
// a lock, a reader does not; where the run cannot see every process (another
// user's file and processes, /proc with hidepid, another PID namespace) it
// goes on with one line on standard error that says so. Each case runs
// report-only first, which must print what the real run then prints.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/held_file.h"
#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

const char kOpenMarker[] = "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";

// How kade is started: directly, in a mount namespace whose /proc hides
// other users' processes, or in a PID namespace of its own.
enum class Wrapper { kNone, kHidePid, kPidNamespace };

struct HolderCase {
  const char* what;
  bool runAsNobody;
  bool fileOfNobody;    // else root's, writable by everyone
  bool holderIsNobody;  // else root
  int holderFlags;
  Wrapper wrapper;
  bool refused;
  const char* unseen;  // what the line on standard error names; null: no line
};

const HolderCase kCases[] = {
    {"owner, a writer without a lock", false, false, false, O_RDWR, Wrapper::kNone, true, nullptr},
    {"owner, a write-only writer", false, false, false, O_WRONLY, Wrapper::kNone, true, nullptr},
    {"owner, a reader", false, false, false, O_RDONLY, Wrapper::kNone, false, nullptr},
    {"root on another user's file, that user's writer", false, true, true, O_RDWR, Wrapper::kNone,
     true, nullptr},
    {"nobody, root's writer of root's file", true, false, false, O_RDWR, Wrapper::kNone, false,
     "other users' processes (no lease, as the file is another user's and the run lacks "
     "CAP_LEASE)"},
    {"nobody, its own writer of root's file", true, false, true, O_RDWR, Wrapper::kNone, true,
     nullptr},
    {"nobody, root's writer of nobody's file", true, true, false, O_RDWR, Wrapper::kNone, true,
     nullptr},
    {"nobody, root's reader of root's file", true, false, false, O_RDONLY, Wrapper::kNone, false,
     "other users' processes (no lease, as the file is another user's and the run lacks "
     "CAP_LEASE)"},
    {"nobody under hidepid, root's writer", true, false, false, O_RDWR, Wrapper::kHidePid, false,
     "processes that /proc hides (hidepid) (no lease, as the file is another user's and the run "
     "lacks CAP_LEASE)"},
    {"root in a PID namespace of its own, a writer outside", false, false, false, O_RDWR,
     Wrapper::kPidNamespace, true, nullptr},
    {"nobody in a PID namespace of its own, a writer outside", true, false, false, O_RDWR,
     Wrapper::kPidNamespace, false,
     "processes outside this PID namespace (no lease, as the file is another user's and the run "
     "lacks CAP_LEASE)"},
};

// Prints a case by what it is in test output.
void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.what;
}

class WriteHolderTest : public ::testing::TestWithParam<HolderCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, WriteHolderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HolderCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST_P(WriteHolderTest, WritersKeepTheRunOutAndUnseenOnesAreNamed) {
  const HolderCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const int user = static_cast<int>(nobody->pw_uid);

  ProgramFixture kade(Build::kHost);
  dbwriter::FilesDat records;
  uint32_t area1 = records.add(areaFileEntry(1, "OLD.ZIP"));
  kade.writeRecords({{1, area1}}, records.bytes());
  ScratchDir bin;
  const std::string exe = bin.hostPath("kade");
  std::filesystem::copy_file(KADE_HOST_EXE, exe);
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(kade.scratch().path())) {
    ASSERT_EQ(chmod(item.path().c_str(), item.is_directory() ? 0777 : 0666), 0);
  }
  ASSERT_EQ(chmod(kade.scratch().path().c_str(), 0755), 0);
  const std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  if (c.fileOfNobody) {
    ASSERT_EQ(chown(dat.c_str(), user, nobody->pw_gid), 0);
  }
  const dbwriter::Bytes before = dbwriter::readFile(dat);

  HeldFile holder(dat, FileLock::kNone, c.holderFlags, c.holderIsNobody ? nobody : nullptr);
  ASSERT_TRUE(holder.held());

  RunRequest request = kade.request(exe, {"OLD.ZIP", "NEW.ZIP", "1"});
  std::string asNobody = "exec setpriv --reuid " + std::to_string(user) + " --regid " +
                         std::to_string(nobody->pw_gid) + " --clear-groups \"$0\" \"$@\"";
  std::string asRoot = "exec \"$0\" \"$@\"";
  std::vector<std::string> kadeArgs = {exe, "OLD.ZIP", "NEW.ZIP", "1"};
  switch (c.wrapper) {
    case Wrapper::kNone:
      if (c.runAsNobody) {
        request.userId = user;
        request.groupId = static_cast<int>(nobody->pw_gid);
      }
      break;
    case Wrapper::kHidePid:
      request.executable = "/usr/bin/unshare";
      request.args = {"--mount",
                      "--propagation",
                      "private",
                      "--",
                      "/bin/sh",
                      "-c",
                      "mount -t proc -o hidepid=invisible proc /proc && " +
                          (c.runAsNobody ? asNobody : asRoot)};
      request.args.insert(request.args.end(), kadeArgs.begin(), kadeArgs.end());
      break;
    case Wrapper::kPidNamespace:
      request.executable = "/usr/bin/unshare";
      request.args = {"--pid",
                      "--fork",
                      "--mount-proc",
                      "--",
                      "/bin/sh",
                      "-c",
                      c.runAsNobody ? asNobody : asRoot};
      request.args.insert(request.args.end(), kadeArgs.begin(), kadeArgs.end());
      break;
  }

  request.environment["KADE_REPORT_ONLY"] = "1";
  RunResult report = runProgram(request);
  EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), before));
  request.environment.erase("KADE_REPORT_ONLY");
  RunResult real = runProgram(request);

  std::string line;
  if (c.unseen != nullptr) {
    line = "kade: " + dat + ": a program holding it open for writing goes unseen among " +
           c.unseen + "; the run goes on\n";
  }
  std::string markers;
  for (int i = 0; i < 4; ++i) markers += kOpenMarker;
  EXPECT_EQ(real.out.find(markers) != std::string::npos, c.refused) << real.out;
  EXPECT_EQ(real.exitCode, c.refused ? 1 : 10) << real.err;
  EXPECT_EQ(real.err, line);
  EXPECT_EQ(sameBytes(dbwriter::readFile(dat), before), c.refused);
  EXPECT_EQ(report.out, real.out);
  EXPECT_EQ(report.exitCode, real.exitCode);
  EXPECT_EQ(report.err, line + "kade: report only: " + (c.refused ? "0" : "1") +
                            " records would be updated, nothing was changed.\n");
}

}  // namespace
}  // namespace kadetest
