#include "tests/support/program_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/version.h"

namespace kadetest {

namespace {

#ifndef KADE_WIN32_EXE
// kBuilds and the constants below use these names unconditionally, so they must be defined in a
// configuration without the Windows build too.
#define KADE_WIN32_EXE ""
#define KADE_WIN32_PROGRAM ""
#define KADE_WINE ""
#define KADE_WINE_PREFIX ""
#endif

// One row per build, found by its first field and not by its position. After the executable come
// the banner's tag, the name shown in the usage text, the line end, whether paths take the DOS
// form, and the name used in test names.
const BuildInfo kBuilds[] = {
    {Build::kHost, KADE_HOST_EXE, "[Linux]", "kade", "\n", false, "Linux"},
    {Build::kOs2, KADE_OS2_EXE, "[OS/2]", "KADE", "\r\n", true, "OS2"},
    {Build::kDos, KADE_DOS_EXE, "[DOS]", "KAD", "\r\n", true, "DOS"},
    {Build::kWin32, KADE_WIN32_EXE, "[Win32]", "KADE", "\r\n", true, "Win32"},
};

// What kade.exe and the Windows test program run under: Wine, headless,
// with its first-start prompts for extra components switched off.
const char kWine[] = KADE_WINE;
const char kWinePrefix[] = KADE_WINE_PREFIX;
const char kWin32Program[] = KADE_WIN32_PROGRAM;

bool isExecutable(const char* path) {
  return path[0] != '\0' && access(path, X_OK) == 0;
}

// stat follows symbolic links, so a link to a regular file counts; a directory does not.
bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fails the current test unless kade.exe, the Windows test program, Wine and
// the tests' Wine prefix are all there.
void expectWindowsTools() {
  // These are EXPECT checks, not ASSERT ones, so one run names every missing tool, and the
  // constructor that calls this goes on to its end.
  EXPECT_TRUE(isFile(KADE_WIN32_EXE))
      << "kade.exe is missing (" << KADE_WIN32_EXE << "): scripts/test builds it with mingw-w64";
  EXPECT_TRUE(isFile(kWin32Program))
      << "the Windows test program is missing (" << kWin32Program << ")";
  EXPECT_TRUE(isExecutable(kWine)) << "Wine (wine64) is missing: apt-get install wine64";
  EXPECT_TRUE(isFile(std::string(kWinePrefix) + "/system.reg"))
      << "the tests' Wine prefix " << kWinePrefix
      << " is missing: ctest's wine_prefix_create test creates it for a run";
}

// Changes only the ASCII letters a to z, whatever the locale; bytes from 0x80 up stay as they are.
std::string upperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The monotonic clock is not moved by changes to the time of day. The nanosecond difference may be
// negative and then corrects the seconds: from 1.9 s to 3.1 s gives 2 * 1000 - 800 = 1200.
long millisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

// The reference leads into the static table, so a fixture may keep it for as long as it likes. A
// value without a row throws.
const BuildInfo& buildInfo(Build build) {
  for (const BuildInfo& info : kBuilds) {
    if (info.build == build) return info;
  }
  throw std::invalid_argument("unknown build");
}

// The Win32 build is listed only under KADE_WIN32_TESTS, a different switch from the one that
// supplies its paths; its row in kBuilds exists either way.
const std::vector<Build>& allBuilds() {
  static const std::vector<Build> builds = {Build::kHost, Build::kOs2, Build::kDos
#ifdef KADE_WIN32_TESTS
                                            ,
                                            Build::kWin32
#endif
  };
  return builds;
}

std::string windowsTestProgram() {
  return kWin32Program;
}

// GoogleTest accepts only letters, digits and underscores here, which is why the table has a
// testName (OS2) apart from the banner's tag ([OS/2]).
std::string buildTestName(const ::testing::TestParamInfo<Build>& info) {
  return buildInfo(info.param).testName;
}

// GoogleTest finds this by argument-dependent lookup and prints the build's name in failure
// messages in place of a bare number or bytes.
void PrintTo(Build build, std::ostream* os) {
  *os << buildInfo(build).testName;
}

// ---- runProgram

namespace {

// In a process about to become Wine: the address layout without
// randomisation. Wine's loader here runs without its preloader, which would
// keep the addresses that Windows programs need free; with the heap placed
// at random, about one start in several thousand found it over the page of
// the shared user data (7FFE0000h), and Wine ended with status 1 and nothing
// written (its message is switched off with WINEDEBUG=-all). A failure here
// leaves the layout as it was.
void fixAddressLayoutForWine() {
  // The argument 0xFFFFFFFF only reads the present value. The flag set next outlives execve, so it
  // is set in the child, where it leaves the test process alone.
  int current = personality(0xFFFFFFFF);
  if (current != -1) personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
}

// The argument and environment vectors of a request, as execve takes them.
class ExecVectors {
 public:
  // The pointer vectors lead into the strings, so each string vector must be complete before its
  // first data() is taken: a later growth would move the strings. For the same reason a copy of
  // this object would still point into the original. Both vectors end with the null pointer that
  // execve needs.
  explicit ExecVectors(const RunRequest& request) {
    argStrings_.push_back(request.executable);
    argStrings_.insert(argStrings_.end(), request.args.begin(), request.args.end());
    argv_.reserve(argStrings_.size() + 1);
    for (std::string& arg : argStrings_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    envStrings_.reserve(request.environment.size());
    for (const auto& [name, value] : request.environment) {
      envStrings_.push_back(name);
      envStrings_.back() += "=";
      envStrings_.back() += value;
    }
    envp_.reserve(envStrings_.size() + 1);
    for (std::string& entry : envStrings_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> argStrings_;
  std::vector<std::string> envStrings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace

namespace {

// In the started process, before the program: ends it with 125 and the
// reason on standard error.
[[noreturn]] void failBeforeStart(const char* what) {
  // errno is turned into text before the writes below can change it. Descriptor 2 is already the
  // error pipe at this point, so the reason ends up in RunResult::err.
  const char* reason = strerror(errno);
  const char* parts[] = {"runProgram: ", what, ": ", reason, "\n"};
  for (const char* part : parts) {
    if (write(2, part, strlen(part)) < 0) break;
  }
  // _exit skips the exit handlers and the buffered output that the child inherited from the test
  // process; exit would run and write them a second time.
  _exit(125);
}

// In the started process: the file size limit, the read-only bind and the
// user of the request, and for Wine the fixed address layout (see fixAddressLayoutForWine).
void takeRequestedSetting(const RunRequest& request) {
  // The order matters: mounting and changing groups need privileges that setuid gives up, so the
  // user comes last. Each failure ends the child with 125, so the program never runs with only
  // part of its setting.
  if (request.underWine) fixAddressLayoutForWine();
  if (request.fileSizeLimit > 0) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) failBeforeStart("getrlimit");
    // Only the soft limit is lowered and the hard one stays, so a request above the hard limit
    // fails in setrlimit. The limit survives execve; it concerns regular files and not the output
    // pipes. A write beyond it raises SIGXFSZ, or fails with EFBIG where that signal is ignored.
    limit.rlim_cur = static_cast<rlim_t>(request.fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) failBeforeStart("setrlimit");
  }
  if (!request.readOnlyDir.empty()) {
    const char* dir = request.readOnlyDir.c_str();
    if (unshare(CLONE_NEWNS) != 0) failBeforeStart("unshare(CLONE_NEWNS)");
    // The bind stays in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failBeforeStart("mount MS_PRIVATE");
    }
    // Two calls are needed: the first makes the directory a mount of its own, and since a plain
    // bind takes no notice of MS_RDONLY, only the remount makes it read-only. Other paths on the
    // same file system stay writable.
    if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0) failBeforeStart("mount MS_BIND");
    if (mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      failBeforeStart("mount MS_REMOUNT | MS_RDONLY");
    }
  }
  if (request.groupId >= 0) {
    // Without this the process would keep the supplementary groups of the tests, and files open to
    // one of those groups would stay within its reach.
    if (setgroups(0, nullptr) != 0) failBeforeStart("setgroups");
    if (setgid(static_cast<gid_t>(request.groupId)) != 0) failBeforeStart("setgid");
  }
  if (request.userId >= 0 && setuid(static_cast<uid_t>(request.userId)) != 0) {
    failBeforeStart("setuid");
  }
}

// Runs the request once. The exec vectors are built before the fork, so the child only has to use
// them.
RunResult runOnce(const RunRequest& request) {
  ExecVectors vectors(request);

  int outPipe[2];
  int errPipe[2];
  // With O_CLOEXEC the program keeps only the dup2 copies, numbers 1 and 2, on which the flag is
  // clear. If it inherited the original ends, it would itself hold a reader of its own output, and
  // closing 1 and 2 would not end the pipes.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Closed before the fork, so that neither process has a reading end: the program's first write
  // to standard output then meets a broken pipe.
  if (request.outputClosed) close(outPipe[0]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The program starts with the default disposition of the broken-pipe
    // signal, whatever the test process does with it.
    signal(SIGPIPE, SIG_DFL);
    // Standard input is at its end from the start, so a program that asks for a key or a line does
    // not wait for one.
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) {
      _exit(126);
    }
    takeRequestedSetting(request);
    // The directory is entered after the bind and the change of user: the path is then resolved
    // through the read-only mount, and with the rights of the requested user. A directory entered
    // before the bind would still lead to the writable mount below it.
    if (chdir(request.workingDir.c_str()) != 0) _exit(126);
    execve(request.executable.c_str(), vectors.argv(), vectors.envp());
    // Reached only when execve failed. Together the codes tell the stages apart: 125 for a
    // requested setting, 126 for the standard streams or the working directory, 127 for the start
    // itself.
    _exit(127);
  }
  // The parent's copies of the writing ends must go, or read would never report the end of a pipe
  // after the program has closed its own.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long limit = request.timeoutSeconds * 1000L;
  // poll passes over an entry with a negative descriptor. That serves both an output that was
  // closed from the start and a pipe that has come to its end below.
  pollfd fds[2] = {{request.outputClosed ? -1 : outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = request.outputClosed ? 1 : 2;
  while (openPipes > 0 && !result.timedOut) {
    // The time left is worked out anew in each round, so a program that keeps writing small pieces
    // does not extend its limit.
    long left = limit - millisecondsSince(start);
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: when the last writer has gone and nothing is left to
      // read, only POLLHUP is reported, and the read below must run to see the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      // One read for each report, so it does not block; what exceeds 4096 bytes is reported again
      // by the next poll. Reading both pipes in turn keeps the program from stalling on a full
      // one.
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (!result.timedOut && millisecondsSince(start) >= limit) {
      result.timedOut = true;
    }
    if (result.timedOut) {
      kill(pid, SIGKILL);
    } else {
      usleep(2000);
    }
  }
  // Pipes that came to their end are -1 by now, as is the output that was closed before the fork,
  // so no descriptor is closed twice.
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A death by signal is given the way shells do it: SIGPIPE (13) becomes 141 and SIGKILL (9)
    // becomes 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

// What only a failure of Wine itself gives, never the Windows program in it:
// the dynamic loader's own failure, which ends the process with status 127;
// or, where kade.exe was started, status 1 with nothing at all on standard
// output and standard error (every run of kade.exe that ends with 1 writes
// its banner first; the Windows test program may end with 1 silently, as the
// reindexer does with the code of its TIRVA.RC).
bool wineItselfFailed(const RunRequest& request, const RunResult& result) {
  static const char kLoaderFailure[] = "Inconsistency detected by ld.so: ";
  // Anything on standard output shows that the program got going, so such a run must not be
  // repeated.
  if (result.timedOut || !result.out.empty()) return false;
  if (result.exitCode == 127) {
    // The size less one leaves out the terminating zero, so only the beginning of the message is
    // compared. The text is needed because a failed execve in runOnce() also ends with 127, and
    // that is not to be retried.
    return result.err.compare(0, sizeof kLoaderFailure - 1, kLoaderFailure) == 0;
  }
  // Under Wine, request() puts the Windows program first among the arguments; the executable of
  // the request is Wine itself.
  bool startsKade = !request.args.empty() && request.args.front() == KADE_WIN32_EXE;
  // With the output closed its absence proves nothing, as the banner could not have been
  // collected, so that case is left out.
  return startsKade && result.exitCode == 1 && result.err.empty() && !request.outputClosed;
}

}  // namespace

// Makes at most three runs, the first and two repeats. A repeat uses the same request and the same
// directories without setting them up again, so only a run in which the Windows program did not
// get going may count as Wine's failure.
RunResult runProgram(const RunRequest& request) {
  RunResult result = runOnce(request);
  for (int again = 0; again < 2 && request.underWine && wineItselfFailed(request, result);
       ++again) {
    // Left in the test's log, so that the retries can be counted.
    fprintf(stderr, "runProgram: Wine failed (status %d, \"%s\"); running it again\n",
            result.exitCode, result.err.substr(0, result.err.find('\n')).c_str());
    result = runOnce(request);
  }
  if (request.underWine && !request.outputClosed && result.out.empty()) {
    // Left in the test's log: what Wine said when the program wrote nothing.
    fprintf(stderr, "runProgram: no output under Wine, status %d, standard error \"%s\"\n",
            result.exitCode, result.err.c_str());
  }
  return result;
}

// ---- Texts of the record scan

const char kConvenienceAdvice[] = "\n******  Run TIRVA at your convenience.  ******\n";
const char kOldIndexAdvice[] = "\n***  You should now run TIRVA to update the files index!  ***\n";

namespace {

// The 31 backspaces that take the cursor back to a status line's start.
std::string statusBack() {
  // The status texts below are 31 characters wide: a rename takes 3 + 12 + 4 + 12, any other
  // operation 3 + 12 + 1 and a word of 15. A change to one of those widths has to be made here and
  // in statusWipe() too.
  return std::string(31, '\b');
}

}  // namespace

// The entry carries the same download privilege that writeManyAreas() and writeDownloadDirs() give
// to their areas.
dbwriter::FileEntry areaFileEntry(uint16_t area, const std::string& name, uint16_t flags) {
  dbwriter::FileEntry e;
  e.areaNumber = area;
  e.fileName = name;
  e.downloadPriv = kAreaDownloadPriv;
  e.fileSize = 99;
  e.recordFlags = flags;
  e.text1 = "A file of area " + std::to_string(area);
  return e;
}

// The shared directory is drive D, the working directory and HOME at once, and the caller must
// have put RUN.BAT into it. CALL is needed for control to come back to EXIT, which ends DOSBox. An
// empty result means only that DOSBox itself ended in time with 0; how the batch fared has to be
// read from the files it left.
std::string runDosBoxSession(const std::string& dosbox, const ScratchDir& shared,
                             const std::string& tz) {
  shared.write("DOSBOX.CON",
               "[sdl]\nusescancodes=false\n"
               "[dosbox]\nmemsize=16\n"
               "[cpu]\ncore=normal\ncputype=386\ncycles=max\n"
               "[mixer]\nnosound=true\n"
               "[speaker]\npcspeaker=false\n"
               "[sblaster]\nsbtype=none\n"
               "[midi]\nmpu401=none\n"
               "[serial]\nserial1=disabled\nserial2=disabled\n"
               "[autoexec]\nMOUNT D " +
                   shared.path() + "\nD:\nCALL D:\\RUN.BAT\nEXIT\n");
  RunRequest request;
  request.executable = dosbox;
  request.args = {"-conf", shared.hostPath("DOSBOX.CON"), "-noconsole"};
  // This is the whole environment of the process, nothing is inherited. The dummy drivers let SDL
  // start without a display or a sound device.
  request.environment = {{"SDL_VIDEODRIVER", "dummy"},
                         {"SDL_AUDIODRIVER", "dummy"},
                         {"TZ", tz},
                         {"HOME", shared.path()},
                         {"PATH", "/usr/bin:/bin"}};
  request.workingDir = shared.path();
  request.timeoutSeconds = 300;
  RunResult run = runProgram(request);
  if (!run.timedOut && run.exitCode == 0) return "";
  return "DOSBox did not finish: exit " + std::to_string(run.exitCode) +
         (run.timedOut ? " (timed out)" : "") + "\n" + run.err;
}

// The flags come before the area here, the other way round from areaFileEntry(); both are
// uint16_t, so the compiler does not notice a swap. The date, time and third text are fixed so
// that a comparison of bytes shows any change to them.
dbwriter::FileEntry comparedEntry(const std::string& name, uint16_t flags, uint16_t area) {
  dbwriter::FileEntry e = areaFileEntry(area, name, flags);
  e.fileDate = 0x1234;
  e.fileTime = 0x5678;
  e.text3 = "uploader";
  return e;
}

// Six backspaces and then six characters, so each number replaces the one before it and the cursor
// ends where it was. Area 12 gives the backspaces and "   12 "; the largest uint16_t, 65535, just
// fills the five places.
std::string areaMark(uint16_t area) {
  char text[16];
  snprintf(text, sizeof text, "\b\b\b\b\b\b%5u ", static_cast<unsigned>(area));
  return text;
}

// Blanks out the 31 characters of a status text and returns the cursor to their start.
std::string statusWipe() {
  return std::string(31, ' ') + statusBack();
}

// The stored name stands at the right of its 12 places and the new one at the left; both are cut
// at 12, the length of a full 8.3 name with its dot.
std::string renameStatus(const std::string& storedName, const std::string& newName) {
  char text[64];
  snprintf(text, sizeof text, " - %12.12s to %-12.12s", storedName.c_str(), newName.c_str());
  return text + statusBack();
}

// The word must leave the cursor 15 places further on, since the fixed part takes 16 and
// statusBack() goes back 31.
std::string operationStatus(const std::string& storedName, const std::string& word) {
  char text[64];
  snprintf(text, sizeof text, " - %12.12s ", storedName.c_str());
  return text + word + statusBack();
}

// "Deleted" is padded to 15 places. The 14 blanks and 14 backspaces after it clear the space where
// "Access Denied!", itself 14 characters long, may follow; each addition returns the cursor, so
// the width stays 15.
std::string deleteStatus(const std::string& storedName, bool accessDenied) {
  std::string word = "Deleted        " + std::string(14, ' ') + std::string(14, '\b');
  if (accessDenied) word += "Access Denied!" + std::string(14, '\b');
  return operationStatus(storedName, word);
}

std::string slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

::testing::AssertionResult sameBytes(const dbwriter::Bytes& actual,
                                     const dbwriter::Bytes& expected) {
  // The common part is compared first, so a difference is reported by its offset even where the
  // lengths differ as well; a length is reported only when one text is the beginning of the other.
  size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "byte " << i << " is " << static_cast<unsigned>(actual[i]) << ", expected "
             << static_cast<unsigned>(expected[i]);
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "the file has " << actual.size() << " bytes, expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

// ---- ProgramFixture

namespace {

// kade.exe's scratch directories lie on drive C of the Wine prefix.
std::string scratchRoot(Build build) {
  // The fixture creates its scratch directory before its constructor's body checks the Windows
  // tools. Falling back to the temporary root lets a missing prefix reach that check, which
  // explains what is wrong.
  if (build != Build::kWin32) return temporaryRoot();
  std::string driveC = std::string(kWinePrefix) + "/drive_c";
  return access(driveC.c_str(), W_OK) == 0 ? driveC : temporaryRoot();
}

// Windows-1252, the ANSI code page of the tests' Wine prefix, as UTF-8: Wine
// takes the arguments and the environment from UTF-8 (LC_ALL=C.UTF-8) and
// hands them to kade.exe in its ANSI code page, so each byte arrives as the
// test wrote it.
std::string ansiAsUtf8(const std::string& text) {
  // Indexed by the byte less 0x80; all other bytes are their own code points. No entry is above
  // 0x2122, so the encoding below needs three bytes at most.
  static const uint16_t k80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char c : text) {
    // The step through unsigned char matters where char is signed: a byte from 0x80 up would
    // otherwise turn into a huge number and miss the table.
    unsigned byte = static_cast<unsigned char>(c);
    unsigned code = byte >= 0x80 && byte < 0xA0 ? k80To9F[byte - 0x80] : byte;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // Byte 0xE4, for example, becomes 0xC3 (0xC0 | 3) and 0xA4 (0x80 | 0x24).
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The Win32 build sees the real drive C of the prefix, so its root is the scratch directory's name
// below C:\. The other builds are told through KADE_DRIVE_C which host directory stands for the
// drive. driveRoot_ must be complete before the first programPath() call, which builds on it.
ProgramFixture::ProgramFixture(Build build)
    : info_(buildInfo(build)), scratch_(scratchRoot(build)), driveRoot_("C:\\") {
  if (build == Build::kWin32) {
    expectWindowsTools();
    driveRoot_ += std::filesystem::path(scratch_.path()).filename().string() + "\\";
  }
  scratch_.makeDir("DB");
  scratch_.makeDir("RUN");
  // Names the parameter file without its extension: writeDatabase() puts BBS.PRM into DB.
  environment_["OPUS"] = programPath("DB", "BBS");
  environment_["TZ"] = "UTC0";
  environment_["PATH"] = info_.dosPaths ? driveRoot_ + "BIN" : "/usr/bin:/bin";
  if (build != Build::kWin32) environment_["KADE_DRIVE_C"] = scratch_.path();
  // The program gets nothing but environment_, so sanitizer options given to the tests have to be
  // handed on by name.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = getenv(name);
    if (value != nullptr) environment_[name] = value;
  }
}

std::string ProgramFixture::programDir(const std::string& rel) const {
  if (!info_.dosPaths) return scratch_.hostPath(rel) + "/";
  std::string dir = driveRoot_ + rel;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

// The texts compared expect directories in upper case on every build, so a host path of the Linux
// build is changed as well. The result is for comparing output, not for opening files.
std::string ProgramFixture::shownDir(const std::string& rel) const {
  return upperCased(programDir(rel));
}

std::string ProgramFixture::programPath(const std::string& dirRel, const std::string& name) const {
  return programDir(dirRel) + name;
}

// The text must hold bare "\n" only: with a two-character line end, a "\r\n" passed in would come
// out as "\r\r\n".
std::string ProgramFixture::lineEnds(const std::string& text) const {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += info_.lineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// Gives each area one record, marked kRecSkip, and a definition, so the index, the records and the
// area file agree. The FILES directory that the definitions name is not created here. With no
// areas the parameter file is still written, which writeManyAreas() relies on.
void ProgramFixture::writeDatabase(const Database& database) {
  dbwriter::Prm prm;
  prm.taskNumber = database.taskNumber;
  prm.databaseDir = programDir("DB");
  prm.taskDir = programDir("DB");
  writeDbFile("BBS.PRM", dbwriter::prmBytes(prm));

  dbwriter::FilesDat dat;
  dbwriter::AreaIndex index(database.layout);
  dbwriter::SysFile sys;
  for (uint16_t area : database.areas) {
    dbwriter::FileEntry entry;
    entry.areaNumber = area;
    entry.fileName = "OTHER.TXT";
    entry.recordFlags = dbwriter::kRecSkip;
    // The record is added first because add() returns the start that the index has to hold for the
    // area.
    index.add(area, dat.add(entry));
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    definition.downloadPriv = 10;
    definition.first = "Area " + std::to_string(area);
    definition.downloadPath = programDir("FILES");
    sys.add(definition);
  }
  writeDbFile("FILESBBS.ADX", index.bytes());
  writeDbFile("SYSFILE.DAT", sys.bytes());
  writeDbFile("FILESBBS.DAT", dat.bytes());
}

void ProgramFixture::writeDbFile(const std::string& name, const dbwriter::Bytes& bytes) const {
  scratch_.write("DB/" + name, bytes);
}

// The offsets in index must fit the records in dat, as nothing here checks them against each
// other. writeDatabase() runs first for the parameter file and the area definitions; its own index
// and records are then overwritten, so the order cannot be turned round.
void ProgramFixture::writeRecords(const std::vector<AreaStart>& index, const dbwriter::Bytes& dat,
                                  dbwriter::AdxLayout layout) {
  Database database;
  database.layout = layout;
  dbwriter::AreaIndex adx(layout);
  for (const AreaStart& start : index) {
    database.areas.push_back(start.area);
    adx.add(start.area, start.firstRecordOffset);
  }
  writeDatabase(database);
  writeDbFile("FILESBBS.ADX", adx.bytes());
  writeDbFile("FILESBBS.DAT", dat);
  scratch_.makeDir(kDownloadDirRel);
}

// pathFormat must take exactly one unsigned number, and a path is cut at 63 characters. count must
// stay below 65535: area has the same width and could never exceed that value to end the loop.
void ProgramFixture::writeManyAreas(uint16_t count, const char* pathFormat) {
  writeDatabase(Database{});
  dbwriter::FilesDat dat;
  dbwriter::AreaIndex index(dbwriter::AdxLayout::kNew);
  dbwriter::SysFile sys;
  for (uint16_t area = 1; area <= count; ++area) {
    index.add(area, dat.add(comparedEntry("OTHER.TXT", dbwriter::kRecSkip, area)));
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    definition.downloadPriv = kAreaDownloadPriv;
    definition.first = "Area " + std::to_string(area);
    char path[64];
    snprintf(path, sizeof path, pathFormat, static_cast<unsigned>(area));
    definition.downloadPath = path;
    sys.add(definition);
  }
  writeDbFile("FILESBBS.ADX", index.bytes());
  writeDbFile("SYSFILE.DAT", sys.bytes());
  writeDbFile("FILESBBS.DAT", dat.bytes());
}

// Replaces the area definitions alone, so it has to follow writeDatabase() or writeRecords(),
// which write that file themselves. An area left out of the list loses its definition but keeps
// its index entry and records.
void ProgramFixture::writeDownloadDirs(const std::vector<uint16_t>& areas,
                                       const std::string& downloadDir) const {
  dbwriter::SysFile sys;
  for (uint16_t area : areas) {
    dbwriter::AreaDefinition definition;
    definition.areaNumber = area;
    definition.downloadPriv = kAreaDownloadPriv;
    definition.first = "Area " + std::to_string(area);
    definition.downloadPath = downloadDir;
    sys.add(definition);
  }
  writeDbFile("SYSFILE.DAT", sys.bytes());
}

dbwriter::Bytes ProgramFixture::readDbFile(const std::string& name) const {
  return dbwriter::readFile(scratch_.hostPath("DB/" + name));
}

// The content goes in first, since writing it later would move the time that is set here. The
// fixed time lets a test tell whether an operation kept the file's date.
void ProgramFixture::placeFile(const std::string& rel, const std::string& content,
                               bool readOnly) const {
  scratch_.write(rel, content);
  std::string path = scratch_.hostPath(rel);
  timespec times[2] = {{kFileMtime, 0}, {kFileMtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 ||
      (readOnly && chmod(path.c_str(), 0444) != 0)) {
    throw std::runtime_error("cannot set up " + path);
  }
}

// ---- The stand-in reindexer

namespace {

const char kReindexerArgs[] = "TIRVA.ARGS";
const char kReindexerEnv[] = "TIRVA.ENV";
const char kReindexerSignals[] = "TIRVA.SIG";
// SIGPIPE (13) in the SigIgn mask of /proc/PID/status.
const unsigned long long kSigpipeMask = 1ull << (SIGPIPE - 1);

// A file that is missing gives an empty list, just as an empty one does. reindexerRan() is
// therefore the way to tell a run without arguments from no run at all.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> result;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

}  // namespace

// The name is TIRVA.EXE for every build. The Win32 build gets a real Windows program that takes
// its exit code from TIRVA.RC beside it; the others get a shell script, which the host starts by
// its first line.
void ProgramFixture::placeReindexer(const std::string& dirRel, int exitCode) const {
  std::string target = scratch_.hostPath(dirRel + "/TIRVA.EXE");
  std::string args = scratch_.hostPath(kReindexerArgs);
  scratch_.makeDir(dirRel);
  if (info_.build == Build::kWin32) {
    std::filesystem::copy_file(kWin32Program, target,
                               std::filesystem::copy_options::overwrite_existing);
    scratch_.write(dirRel + "/TIRVA.RC", std::to_string(exitCode));
  } else {
    // The script needs a full path for env, because the PATH it inherits may hold only DOS
    // directories.
    const char* env = access("/usr/bin/env", X_OK) == 0 ? "/usr/bin/env" : "/bin/env";
    // The argument file is emptied before the loop, so it exists even when no arguments came; each
    // argument then takes a line. The paths stand in single quotes and so must not contain one.
    // The mask is read from the script's own status, as signals ignored by the parent stay ignored
    // across execve.
    std::string script =
        "#!/bin/sh\n: > '" + args + "'\nfor word in \"$@\"; do printf '%s\\n' \"$word\" >> '" +
        args + "'; done\n" + env + " > '" + scratch_.hostPath(kReindexerEnv) +
        "'\nwhile read -r key value; do [ \"$key\" = SigIgn: ] && echo \"$value\" > '" +
        scratch_.hostPath(kReindexerSignals) + "'; done < /proc/$$/status\nexit " +
        std::to_string(exitCode) + "\n";
    scratch_.write(dirRel + "/TIRVA.EXE", script);
    if (chmod(target.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make the reindexer executable");
    }
  }
  unlink(args.c_str());
  unlink(scratch_.hostPath(kReindexerEnv).c_str());
  unlink(scratch_.hostPath(kReindexerSignals).c_str());
}

// A directory NONE, not created here, comes first in PATH, so the program finds the reindexer only
// if its search goes on past an entry without one.
void ProgramFixture::installReindexer(int exitCode) {
  placeReindexer("BIN", exitCode);
  environment_["PATH"] = info_.dosPaths ? driveRoot_ + "NONE;" + driveRoot_ + "BIN"
                                        : scratch_.hostPath("NONE") + ":" +
                                              scratch_.hostPath("BIN") + ":/usr/bin:/bin";
}

bool ProgramFixture::reindexerRan() const {
  return access(scratch_.hostPath(kReindexerArgs).c_str(), F_OK) == 0;
}

std::vector<std::string> ProgramFixture::reindexerArgs() const {
  return lines(scratch_.hostPath(kReindexerArgs));
}

// The "=" is part of the comparison, so asking for PATH does not match PATHEXT. "(unset)" keeps a
// variable that is absent apart from one with an empty value.
std::string ProgramFixture::reindexerEnvironment(const std::string& name) const {
  for (const std::string& entry : lines(scratch_.hostPath(kReindexerEnv))) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return "(unset)";
}

// A missing mask throws, as it would otherwise pass for a signal that was not ignored. Signal 13
// is bit 12 of the hexadecimal mask, so a SigIgn of 0000000000001000 gives true.
bool ProgramFixture::reindexerIgnoredSigpipe() const {
  if (info_.build == Build::kWin32) return false;  // Windows has no such signal
  std::vector<std::string> mask = lines(scratch_.hostPath(kReindexerSignals));
  if (mask.empty()) throw std::runtime_error("the reindexer left no signal mask");
  return (std::stoull(mask[0], nullptr, 16) & kSigpipeMask) != 0;
}

// The exit code expected of the program after the reindexer has run: 0 on the OS/2 build whatever
// the reindexer gave, and the reindexer's own code on the others.
int ProgramFixture::codeAfterReindexer(int reindexerCode) const {
  return info_.build == Build::kOs2 ? 0 : reindexerCode;
}

RunResult ProgramFixture::run(const std::vector<std::string>& args,
                              const std::string& workingRel) const {
  return runProgram(request(info_.executable, args, workingRel));
}

// Copies the fixture's environment, so a caller can alter the request without touching later runs.
// For the Win32 build the command is then wrapped in Wine.
RunRequest ProgramFixture::request(const std::string& executable,
                                   const std::vector<std::string>& args,
                                   const std::string& workingRel) const {
  RunRequest request;
  request.executable = executable;
  request.args = args;
  request.environment = environment_;
  request.workingDir = scratch_.hostPath(workingRel);
  if (info_.build != Build::kWin32) return request;
  // Wine takes the program's PATH from WINEPATH and puts it before the
  // Windows directories of its own; Wine itself runs with the host's.
  request.executable = kWine;
  request.underWine = true;
  // Only the test's arguments are converted. The program's path is put in front afterwards because
  // it is a host path and must stay as it is.
  for (std::string& arg : request.args) arg = ansiAsUtf8(arg);
  request.args.insert(request.args.begin(), executable);
  // This has to come before the host's own values are set below, for the same reason: the prefix
  // is a host path and not text in the ANSI code page.
  for (auto& entry : request.environment) entry.second = ansiAsUtf8(entry.second);
  auto path = request.environment.find("PATH");
  if (path != request.environment.end()) {
    request.environment["WINEPATH"] = path->second;
    request.environment.erase(path);
  }
  request.environment["PATH"] = "/usr/bin:/bin";
  request.environment["LC_ALL"] = "C.UTF-8";
  request.environment["WINEPREFIX"] = kWinePrefix;
  // Wine's own messages would land on standard error, which expectRun() requires to be empty.
  request.environment["WINEDEBUG"] = "-all";
  request.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  return request;
}

RunResult ProgramFixture::runWithOutputClosed(const std::vector<std::string>& args) const {
  RunRequest closed = request(info_.executable, args);
  closed.outputClosed = true;
  return runProgram(closed);
}

std::string ProgramFixture::banner() const {
  return std::string("\n Kade v") + kProgramVersion + " " + info_.tag +
         " -- (c) 2026 The kade authors\n"
         "           For use with the Opus CBCS v1.7+ Files Database\n";
}

std::string ProgramFixture::usage() const {
  return std::string("\nUse as:\n  ") + info_.shortName +
         " OldName NewName <opt> [<opt>] [...]\n\n"
         "  Where OldName is the name to find and NewName is the name to replace\n"
         "OldName with (*if* NewName exists in the same directory as OldName *or*\n"
         "OldName is missing).  If [un]deleting (or cleaning) a file then NewName\n"
         "is not needed.  Paths are NOT allowed in the filenames.  Wildcards are\n"
         "fully supported.\n\n"
         "  Valid values for <opt> are:\n"
         "  /A      - Process All areas     #      - Area number to process\n"
         "  /D[U|!] - [Un]Delete [!Kill]   /B#     - Buffer size (1-32, default: 2)\n"
         "  /Q      - Minimize displays    /R[QD#] - ReIndex options\n"
         "  /DPR    - Download Priv Reset  /C[A|Q] - Clean MISSING entries [All|Quick]\n"
         "\n  The buffer value will be multiplied by 2Kb to determine the memory\n"
         "buffer size used when reading from disk (default: 4Kb).\n"
         "  ReIndex options are 'Q' for Quick, 'D' to reindex after deleting files,\n"
         "and # is the buffer setting for TIRVA.EXE.\n";
}

// The task number has at least two digits, so task 5 is shown as 05.
std::string ProgramFixture::startupLines(uint8_t taskNumber) const {
  char task[8];
  snprintf(task, sizeof task, "%02u", static_cast<unsigned>(taskNumber));
  return "\nPRM File = " + shownDir("DB") + "BBS.PRM,  Task = " + task +
         "\nDatabase Path = " + shownDir("DB") + "\n";
}

std::string ProgramFixture::runStart(uint8_t taskNumber) const {
  return banner() + startupLines(taskNumber);
}

std::string ProgramFixture::finishLines(int code, uint16_t totalAreasFound,
                                        uint16_t areasProcessed) const {
  Totals totals;
  totals.areasProcessed = areasProcessed;
  totals.totalAreasFound = totalAreasFound;
  return finishLines(code, totals);
}

// Codes without a text of their own add nothing before "Done.", and the Errorlevel line appears
// only from 2 up, so code 1 shows just the totals. The text of code 3 has no line end of its own,
// so "Done." follows on the very next line, where the others leave an empty line between.
std::string ProgramFixture::finishLines(int code, const Totals& totals) const {
  std::string text;
  switch (code) {
    case 2:
      text = "\nError Allocating Memory for Area List\n";
      break;
    case 3:
      text = "\nTask Currently Active!  Aborting.";
      break;
    case 5:
      text = "\nError Reading File.\n";
      break;
    case 6:
      text = "\nError Writing to File.\n";
      break;
    default:
      break;
  }
  text += "\nDone.\n\nUpdates Cancelled: " + std::to_string(totals.cancelled);
  text += "\nUpdates Accepted : " + std::to_string(totals.accepted);
  text += "\nFiles Processed  : " + std::to_string(totals.filesProcessed);
  text += "\nAreas Processed  : " + std::to_string(totals.areasProcessed);
  text += "\nTotal Areas Found: " + std::to_string(totals.totalAreasFound) + "\n";
  if (code > 1) text += "\nErrorlevel: " + std::to_string(code) + "\n";
  return text;
}

// The advice belongs between the totals and the Errorlevel line. finishLines() is therefore called
// with 0, which leaves out both the error text and that line, and the line is added here.
std::string ProgramFixture::finishWith(int code, const Totals& totals,
                                       const std::string& advice) const {
  std::string text = finishLines(0, totals) + advice;
  if (code > 1) text += "\nErrorlevel: " + std::to_string(code) + "\n";
  return text;
}

// Each area writes over the six places after "Area: ", where "  N/A " stands at first. An entry of
// kNoArea leaves the last number in view but still adds its blank and backspace, so the list needs
// one entry for every area processed.
std::string ProgramFixture::scanLine(const std::vector<uint16_t>& entries) const {
  std::string text = "Area:   N/A ";
  for (uint16_t area : entries) {
    if (area != kNoArea) {
      char number[8];
      snprintf(number, sizeof number, "%5u", static_cast<unsigned>(area));
      text += "\b\b\b\b\b\b";
      text += number;
      text += " ";
    }
    text += " \b";
  }
  return text + "\n";
}

// Every entry counts as a processed area, those of kNoArea included.
std::string ProgramFixture::endAfterProcessing(const std::vector<uint16_t>& entries,
                                               uint16_t totalAreasFound) const {
  return "\nProcessing " + scanLine(entries) +
         finishLines(0, totalAreasFound, static_cast<uint16_t>(entries.size()));
}

// The checks do not stop at the first failure, so a wrong code is shown together with the output
// that explains it. Anything on standard error fails the run too.
void ProgramFixture::expectRun(const std::vector<std::string>& args, const std::string& expectedOut,
                               int expectedCode, const std::string& workingRel) const {
  RunResult result = run(args, workingRel);
  EXPECT_FALSE(result.timedOut) << "the program did not end";
  EXPECT_EQ(result.out, lineEnds(expectedOut));
  EXPECT_EQ(result.exitCode, expectedCode);
  EXPECT_EQ(result.err, "");
}

// ---- WriteHolder

WriteHolder::WriteHolder(const ProgramFixture& fixture, const std::string& dirRel,
                         const std::string& name) {
  // On the other builds no process is started and the destructor has nothing to end.
  if (fixture.build() != Build::kWin32) return;
  // The sign lies in the scratch directory, named after the file held.
  const std::string sign = name + ".HELD";
  ready_ = fixture.scratch().hostPath(sign);
  // A sign left by an earlier holder would be taken below for the new one's.
  unlink(ready_.c_str());
  // The sign is passed in the program's spelling while ready_ holds the host's; both name the same
  // file in the scratch root.
  RunRequest request = fixture.request(
      kWin32Program, {"hold", fixture.programPath(dirRel, name), fixture.programPath("", sign)});
  ExecVectors vectors(request);
  // Started directly and not through runProgram(), which returns only when the program has ended;
  // the holder has to go on running beside the test.
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0 ||
        chdir(request.workingDir.c_str()) != 0) {
      _exit(126);
    }
    fixAddressLayoutForWine();
    execve(request.executable.c_str(), vectors.argv(), vectors.envp());
    _exit(127);
  }
  pid_ = pid;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // The holder shows that it has the file by creating the sign, which can take a while as Wine
  // starts first. After 30 seconds the constructor gives up with holding_ unset but keeps pid_, so
  // the destructor still collects the process.
  while (millisecondsSince(start) < 30000) {
    if (access(ready_.c_str(), F_OK) == 0) {
      holding_ = true;
      return;
    }
    // The holder ended without giving its sign. It has been collected here, so pid_ is cleared:
    // the destructor must not wait for a number that may since belong to another process.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
}

WriteHolder::~WriteHolder() {
  if (pid_ < 0) return;
  // The holder lets the file go once its sign is gone.
  unlink(ready_.c_str());
  // Waiting for the holder's end means the file is free again when the destructor returns. The
  // sign has to be removed before this, or the wait would not end.
  waitpid(pid_, nullptr, 0);
}

}  // namespace kadetest
