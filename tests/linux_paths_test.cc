// Host path translation: components found without regard to case, DOS drive
// letters through KADE_DRIVE_X, the note for an unmapped drive, and the
// working directory in DOS form.
#include "platform/linux/linux_paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/services.h"
#include "tests/support/path_forms.h"
#include "tests/support/scratch_dir.h"

namespace {

using kadetest::ScratchDir;

namespace fs = std::filesystem;

// Sets (or with null unsets) one environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* before = getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (had_) {
      setenv(name_.c_str(), before_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string before_;
  bool had_ = false;
};

// Works in another directory for a scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) : before_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedWorkingDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class HostPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    dropHostListings();
  }

  void make(const std::string& rel) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << "x";
  }

  std::string resolved(const std::string& path) {
    std::string host = "unset";
    EXPECT_TRUE(resolveHostPath(path.c_str(), &host)) << path;
    return host;
  }

  // Looks path up for its existence only; gives the host path, or "missing".
  std::string lookedUp(const std::string& path) {
    std::string host;
    HostEntry entry;
    return lookupHostPath(path.c_str(), false, &host, &entry) == kHostPathFound ? host : "missing";
  }

  ScratchDir scratch_;
  std::string dir_;
};

TEST_F(HostPathsTest, UpperCasedPathFindsTheLowerCaseFile) {
  make("srv/bbs/opus/bbs.prm");
  EXPECT_EQ(resolved(upper(dir_) + "/SRV/BBS/OPUS/BBS.PRM"), dir_ + "/srv/bbs/opus/bbs.prm");
  EXPECT_EQ(resolved(upper(dir_) + "\\SRV\\BBS\\OPUS\\BBS.PRM"), dir_ + "/srv/bbs/opus/bbs.prm");
}

TEST_F(HostPathsTest, ExactSpellingFirstThenTheFirstInByteOrder) {
  make("data");
  make("Data");
  make("DATA");
  make("sub/file");
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/data", "/data"},
      {"/Data", "/Data"},
      {"/dAtA", "/DATA"},
      // A component that matches nothing is kept, and so is the rest.
      {"/NONE/SUB/FILE", "/NONE/SUB/FILE"},
      {"/SUB/NONE/FILE", "/sub/NONE/FILE"},
      {"/SUB\\", "/sub/"},
      {"/SUB/./FILE", "/sub/file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved(dir_ + c.path), dir_ + c.expected) << c.path;
  }
}

TEST_F(HostPathsTest, RelativePathsStartAtTheWorkingDirectory) {
  make("run/filesbbs.dat");
  ScopedWorkingDirectory working(dir_);
  EXPECT_EQ(resolved("RUN\\FILESBBS.DAT"), "run/filesbbs.dat");
}

TEST_F(HostPathsTest, DriveLettersStandForTheirDirectories) {
  make("db/bbs.prm");
  ScopedVariable drive("KADE_DRIVE_C", dir_.c_str());
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\DB\\BBS.PRM", "/db/bbs.prm"},
      {"c:\\db\\BBS.PRM", "/db/bbs.prm"},
      {"C:DB\\BBS.PRM", "/db/bbs.prm"},
      {"C:/DB/BBS.PRM", "/db/bbs.prm"},
      {"C:\\DB\\", "/db/"},
      {"C:\\", "/"},
      {"C:", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved(c.path), dir_ + c.expected) << c.path;
  }
}

TEST_F(HostPathsTest, MissedNamesAreAnsweredFromOneListingOfTheDirectory) {
  make("area/Readme.TXT");
  make("area/README.txt");
  make("area/readme.txt");
  make("area/file1.zip");
  make("area/FILE2.ZIP");
  std::string area = upper(dir_) + "/AREA/";
  size_t before = hostListingsRead();
  struct Case {
    const char* name;
    const char* expected;  // below dir_/area, or "missing"
  } cases[] = {
      {"FILE1.ZIP", "file1.zip"},    // found ignoring case
      {"FILE2.ZIP", "FILE2.ZIP"},    // the exact spelling
      {"README.TXT", "README.txt"},  // the first match in byte order
      {"readme.txt", "readme.txt"},  // the exact spelling before any other
      {"FILE3.ZIP", "missing"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected;
    if (expected != "missing") expected = dir_ + "/area/" + expected;
    EXPECT_EQ(lookedUp(area + c.name), expected) << c.name;
  }
  // The upper-cased directories above the area and the area itself, each once.
  size_t read = hostListingsRead() - before;
  for (const Case& c : cases) lookedUp(area + c.name);
  EXPECT_EQ(hostListingsRead() - before, read);
}

TEST_F(HostPathsTest, AFileTheProgramErasesIsNoLongerFound) {
  make("area/old.zip");
  make("area/OLD.ZIP");
  std::string path = dir_ + "/area/Old.Zip";
  EXPECT_EQ(lookedUp(path), dir_ + "/area/OLD.ZIP");
  EXPECT_EQ(deleteFile((dir_ + "/area/OLD.ZIP").c_str()), kDeleteDone);
  EXPECT_EQ(lookedUp(path), dir_ + "/area/old.zip");
  EXPECT_EQ(deleteFile(path.c_str()), kDeleteDone);
  EXPECT_EQ(lookedUp(path), "missing");
  EXPECT_FALSE(fileExists(path.c_str()));
}

TEST_F(HostPathsTest, MarkerAndDatabaseFilesAreLookedUpAfreshOthersFromTheListing) {
  make("task/keep");
  std::string task = dir_ + "/TASK/";
  EXPECT_EQ(lookedUp(task + "ACTIVE00.DAT"), "missing");
  EXPECT_EQ(lookedUp(task + "LATER.TXT"), "missing");
  make("task/active00.dat");
  make("task/Filesbbs.Dat");
  make("task/later.txt");
  EXPECT_EQ(lookedUp(task + "ACTIVE00.DAT"), dir_ + "/task/active00.dat");
  EXPECT_EQ(lookedUp(task + "FILESBBS.DAT"), dir_ + "/task/Filesbbs.Dat");
  // Created by another program after the listing was read: not seen.
  EXPECT_EQ(lookedUp(task + "LATER.TXT"), "missing");
}

TEST_F(HostPathsTest, ADirectoryThatCannotBeListedHoldsNothing) {
  make("area/file.zip");
  for (const char* rel : {"/area/FILE.ZIP/X.ZIP", "/area/file.zip/X.ZIP", "/AREA/FILE.ZIP/X/Y.ZIP",
                          "/area/file.zip/"}) {
    std::string host;
    HostEntry entry;
    EXPECT_EQ(lookupHostPath((dir_ + rel).c_str(), true, &host, &entry), kHostPathMissing) << rel;
    EXPECT_FALSE(fileExists((dir_ + rel).c_str())) << rel;
  }
}

TEST_F(HostPathsTest, PastTheBoundTheListingReadLongestAgoIsDropped) {
  for (size_t i = 0; i <= kMaxHostListings; ++i) make("d" + std::to_string(i) + "/f");
  auto miss = [&](size_t i) { lookedUp(dir_ + "/d" + std::to_string(i) + "/F"); };
  for (size_t i = 0; i < kMaxHostListings; ++i) miss(i);
  size_t read = hostListingsRead();
  miss(0);
  EXPECT_EQ(hostListingsRead(), read);  // all still kept
  miss(kMaxHostListings);               // one more: d0's listing goes
  miss(1);
  EXPECT_EQ(hostListingsRead(), read + 1);
  miss(0);
  EXPECT_EQ(hostListingsRead(), read + 2);
}

TEST(HostPathsNoteTest, UnmappedDriveIsNotFoundAndNamedOnceOnStderr) {
  ScopedVariable drive("KADE_DRIVE_Q", nullptr);
  std::string host = "kept";
  EXPECT_FALSE(resolveHostPath("Q:\\DB\\BBS.PRM", &host));
  EXPECT_EQ(host, "kept");
  // The note is once per process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string ignored;
        resolveHostPath("Q:\\A", &ignored);
        resolveHostPath("q:\\B", &ignored);
        fprintf(stderr, "end");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^[^\n]*KADE_DRIVE_Q[^\n]*\nend$");
}

TEST_F(HostPathsTest, WorkingDirectoryInDosFormOnTheLongestMappedDrive) {
  fs::create_directories(dir_ + "/run/deep");
  ScopedVariable c("KADE_DRIVE_C", dir_.c_str());
  ScopedVariable d("KADE_DRIVE_D", nullptr);
  std::string dos;
  {
    ScopedWorkingDirectory working(dir_ + "/run/deep");
    EXPECT_TRUE(dosFormCurrentDirectory(&dos));
    EXPECT_EQ(dos, "C:\\RUN\\DEEP");
    ScopedVariable longer("KADE_DRIVE_D", (upper(dir_) + "/RUN/").c_str());
    EXPECT_TRUE(dosFormCurrentDirectory(&dos));
    EXPECT_EQ(dos, "D:\\DEEP");
  }
  {
    ScopedWorkingDirectory working(dir_ + "/run");
    ScopedVariable exact("KADE_DRIVE_D", (dir_ + "/run").c_str());
    EXPECT_TRUE(dosFormCurrentDirectory(&dos));
    EXPECT_EQ(dos, "D:\\");
  }
  ScopedWorkingDirectory working("/");
  dos = "kept";
  EXPECT_FALSE(dosFormCurrentDirectory(&dos));
  EXPECT_EQ(dos, "kept");
}

// Each form names its directory on drive C, with the working directory
// C:\RUN, whatever else exists: the marker is found there and only there.
TEST_F(HostPathsTest, PathFormsNameTheDirectoryDosNames) {
  ScopedVariable c("KADE_DRIVE_C", dir_.c_str());
  for (const std::string& directory : kadetest::pathFormDirectories("C:\\")) {
    fs::create_directories(dir_ + "/" + directory);
  }
  ScopedWorkingDirectory working(dir_ + "/RUN");
  for (bool onCurrentDrive : {false, true}) {
    setRootedPathsOnTheCurrentDrive(onCurrentDrive);
    for (const kadetest::PathForm& form : kadetest::pathForms("C:\\")) {
      SCOPED_TRACE(form.form);
      std::string named = dir_ + "/" + kadetest::inFormDirectory(form.dosDir, "ACTIVE00.DAT");
      std::ofstream(named) << "x";
      dropHostListings();
      std::string marker = form.form + "ACTIVE00.DAT";
      if (form.rootedWithoutDrive && !onCurrentDrive) {
        EXPECT_EQ(lookedUp(marker), "missing");
        EXPECT_EQ(resolved(marker), "/DB/ACTIVE00.DAT");  // a host path
      } else {
        EXPECT_EQ(fs::canonical(lookedUp(marker)), fs::canonical(named));
      }
      fs::remove(named);
      EXPECT_EQ(lookedUp(marker), "missing");
    }
  }
  setRootedPathsOnTheCurrentDrive(false);
}

// The current directory of a drive: the working directory on the current
// drive, the one whose directory holds it (the deepest when several do), the
// root on every other drive; X: alone names it.
TEST_F(HostPathsTest, EachDriveHasItsCurrentDirectory) {
  make("RUN/BBS.PRM");
  make("BBS.PRM");
  make("O/RUN/BBS.PRM");
  ScopedVariable c("KADE_DRIVE_C", dir_.c_str());
  ScopedVariable o("KADE_DRIVE_O", (dir_ + "/O").c_str());
  {
    ScopedWorkingDirectory working(dir_ + "/RUN");
    EXPECT_EQ(lookedUp("C:BBS.PRM"), dir_ + "/RUN/BBS.PRM");
    EXPECT_EQ(lookedUp("C:..\\BBS.PRM"), dir_ + "/BBS.PRM");
    EXPECT_EQ(lookedUp("C:"), dir_ + "/RUN");
    EXPECT_EQ(lookedUp("O:BBS.PRM"), "missing");  // O:'s root holds none
  }
  {
    // Both mappings hold the working directory: the deeper one's drive is
    // the current drive, and C: is at its root.
    ScopedWorkingDirectory working(dir_ + "/O/RUN");
    EXPECT_EQ(lookedUp("O:BBS.PRM"), dir_ + "/O/RUN/BBS.PRM");
    EXPECT_EQ(lookedUp("C:BBS.PRM"), dir_ + "/BBS.PRM");
    std::string dos;
    EXPECT_TRUE(dosFormCurrentDirectory(&dos));
    EXPECT_EQ(dos, "O:\\RUN");  // the deepest mapping is the current drive
    setRootedPathsOnTheCurrentDrive(true);
    EXPECT_EQ(lookedUp("\\RUN\\BBS.PRM"), dir_ + "/O/RUN/BBS.PRM");
    setRootedPathsOnTheCurrentDrive(false);
  }
}

// A name ends at its trailing dots, and "." and ".." go by the name alone; a
// path without a drive keeps a ".." it cannot take back.
TEST_F(HostPathsTest, DotsAreReadFromTheNameAlone) {
  make("files/readme");
  ScopedVariable c("KADE_DRIVE_C", dir_.c_str());
  EXPECT_EQ(lookedUp("C:\\FILES.\\README."), dir_ + "/files/readme");
  EXPECT_EQ(lookedUp("C:\\..\\FILES\\.\\README"), dir_ + "/files/readme");
  EXPECT_EQ(lookedUp(dir_ + "/NOPE/../FILES/README"), dir_ + "/files/readme");
  ScopedWorkingDirectory working(dir_ + "/files");
  EXPECT_EQ(lookedUp("..\\FILES\\README"), "../files/readme");
  EXPECT_EQ(lookedUp(".\\"), "./");
}

// A device name is no file, whatever the directory holds.
TEST_F(HostPathsTest, DeviceNamesAreNeverFound) {
  ScopedVariable c("KADE_DRIVE_C", dir_.c_str());
  for (const char* name : {"NUL.ZIP", "con", "AUX.ARC", "PRN.TXT", "COM1", "LPT9.DOC", "CLOCK$"}) {
    make(name);
    EXPECT_EQ(lookedUp(std::string("C:\\") + name), "missing") << name;
    EXPECT_EQ(lookedUp(dir_ + "/" + name), "missing") << name;
  }
  make("COM0");
  make("NULL.ZIP");
  EXPECT_EQ(lookedUp("C:\\COM0"), dir_ + "/COM0");
  EXPECT_EQ(lookedUp("C:\\NULL.ZIP"), dir_ + "/NULL.ZIP");
}

}  // namespace
