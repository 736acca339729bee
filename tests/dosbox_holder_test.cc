// build/kade beside a DOS program that holds the database under DOSBox, over
// the same host directory, as a board under an emulator on the sysop's
// machine would: HOLD.COM opens FILESBBS.DAT with a DOS open mode and holds
// it while the host run goes on. Held read-write denying writes (22h, a
// board's mode) the run meets four markers, ends with exit code 1 and
// changes nothing; held for reading only (40h) the run goes ahead and
// writes. One DOSBox session holds the file twice in turn.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/program_runner.h"
#include "tools/database_writer.h"

namespace kadetest {
namespace {

const char kOpenMarker[] = "*OPEN!*\b\b\b\b\b\b\b       \b\b\b\b\b\b\b";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// HOLD.COM's ready file once it is complete (it ends with its line end), or
// an empty text when the session ended, or some minutes passed, without it.
std::string awaitReady(const std::string& path, const std::atomic<bool>& sessionOver) {
  for (int i = 0; i < 3000; ++i) {
    std::string text = readText(path);
    if (!text.empty() && text.back() == '\n') return text;
    if (sessionOver) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

TEST(DosBoxHolderTest, BoardModeHolderKeepsTheRunOutAndReaderLetsItIn) {
  ASSERT_EQ(access(KADE_DOSBOX, X_OK), 0)
      << "DOSBox was not found (" KADE_DOSBOX "): apt-get install dosbox";
  ASSERT_EQ(access(KADE_DOS_HOLD, R_OK), 0) << "HOLD.COM was not built";
  ProgramFixture kade(Build::kHost);
  dbwriter::FilesDat records;
  uint32_t area1 = records.add(areaFileEntry(1, "OLD.ZIP"));
  kade.writeRecords({{1, area1}}, records.bytes());
  const std::string dat = kade.scratch().hostPath("DB/FILESBBS.DAT");
  const dbwriter::Bytes before = dbwriter::readFile(dat);

  ScratchDir shared;  // D: HOLD.COM, the batch file, the ready and release files
  std::filesystem::copy_file(KADE_DOS_HOLD, shared.hostPath("HOLD.COM"));
  shared.write("RUN.BAT", "@ECHO OFF\r\nZ:\\MOUNT C " + kade.scratch().path() +
                              "\r\n"
                              "D:\\HOLD.COM 22 C:\\DB\\FILESBBS.DAT D:\\READY1.TXT "
                              "D:\\RELEASE1.TXT\r\n"
                              "D:\\HOLD.COM 40 C:\\DB\\FILESBBS.DAT D:\\READY2.TXT "
                              "D:\\RELEASE2.TXT\r\n"
                              "Z:\\MOUNT -u C\r\n");
  std::atomic<bool> sessionOver(false);
  std::string sessionFailure;
  std::thread session([&] {
    sessionFailure = runDosBoxSession(KADE_DOSBOX, shared, "UTC0");
    sessionOver = true;
  });
  const std::vector<std::string> args = {"OLD.ZIP", "NEW.ZIP", "1"};

  std::string held = awaitReady(shared.hostPath("READY1.TXT"), sessionOver);
  EXPECT_EQ(held, "HELD\r\n");
  if (held == "HELD\r\n") {
    SCOPED_TRACE("held read-write, denying writes (22h)");
    std::string expected =
        kade.runStart() + "\nChanging OLD.ZIP to NEW.ZIP in Area 1.\n\nProcessing ";
    for (int i = 0; i < 4; ++i) expected += kOpenMarker;
    expected +=
        "\nCould NOT Open " + kade.shownDir("DB") + "FILESBBS.DAT " + kade.finishLines(1, 1);
    kade.expectRun(args, expected, 1);
    EXPECT_TRUE(sameBytes(dbwriter::readFile(dat), before));
  }
  shared.write("RELEASE1.TXT", "");

  held = awaitReady(shared.hostPath("READY2.TXT"), sessionOver);
  EXPECT_EQ(held, "HELD\r\n");
  if (held == "HELD\r\n") {
    SCOPED_TRACE("held for reading only (40h)");
    RunResult run = kade.run(args);
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.out.find("*OPEN!*"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(renameStatus("OLD.ZIP", "NEW.ZIP")), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(sameBytes(dbwriter::readFile(dat), before));
  }
  shared.write("RELEASE2.TXT", "");
  session.join();
  EXPECT_EQ(sessionFailure, "");
}

}  // namespace
}  // namespace kadetest
