// Host path translation: components found without regard to case, DOS drive
// letters through KADE_DRIVE_X, the note for an unmapped drive, and the
// working directory in DOS form.
#include "platform/host/host_paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;

// Sets (or with null unsets) one environment variable for a scope.
class ScopedVariable {
 public:
  // The old value is copied into a string before the change because setenv or unsetenv may
  // invalidate the pointer getenv returned. had_ keeps a variable that was unset apart from one
  // that was set but empty.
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
  // Scopes for the same variable must end in reverse order, as nested blocks do, so that each one
  // puts back what it found.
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
  // before_ is initialised ahead of the body, so it holds the directory that was current before
  // the change.
  explicit ScopedWorkingDirectory(const std::string& path) : before_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedWorkingDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Changes ASCII letters only and ignores the locale; digits, slashes and dots pass through.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class HostPathsTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not
  // a string literal.
  void SetUp() override {
    char pattern[] = "/tmp/hpXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the one-byte file is
  // complete on return.
  void make(const std::string& rel) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << "x";
  }

  // The starting text shows up in the comparison if a call reports success without storing a path.
  std::string resolved(const std::string& path) {
    std::string host = "unset";
    EXPECT_TRUE(resolveHostPath(path.c_str(), &host)) << path;
    return host;
  }

  std::string dir_;
};

TEST_F(HostPathsTest, UpperCasedPathFindsTheLowerCaseFile) {
  make("srv/bbs/opus/bbs.prm");
  EXPECT_EQ(resolved(upper(dir_) + "/SRV/BBS/OPUS/BBS.PRM"), dir_ + "/srv/bbs/opus/bbs.prm");
  EXPECT_EQ(resolved(upper(dir_) + "\\SRV\\BBS\\OPUS\\BBS.PRM"), dir_ + "/srv/bbs/opus/bbs.prm");
}

TEST_F(HostPathsTest, ExactSpellingFirstThenTheFirstInByteOrder) {
  // Three names that differ only in case need a case-sensitive file system. No entry is spelled
  // dAtA, so the lowest in byte order wins: capitals sort before small letters, giving DATA, Data,
  // data.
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
      {"/SUB/./FILE", "/sub/./file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved(dir_ + c.path), dir_ + c.expected) << c.path;
  }
}

TEST_F(HostPathsTest, RelativePathsStartAtTheWorkingDirectory) {
  make("run/filesbbs.dat");
  ScopedWorkingDirectory working(dir_);
  // The result stays relative; the working directory is searched but not put in front.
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

TEST(HostPathsNoteTest, UnmappedDriveIsNotFoundAndNamedOnceOnStderr) {
  ScopedVariable drive("KADE_DRIVE_Q", nullptr);
  std::string host = "kept";
  EXPECT_FALSE(resolveHostPath("Q:\\DB\\BBS.PRM", &host));
  EXPECT_EQ(host, "kept");
  // The note is once per process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs this test again from its top in the child, so the lookup above
  // counts there too. Three lookups must leave a single line before "end"; a second note would
  // break the match, since [^\n]* cannot cross a line end.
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
  // With D unset, C is the only one of the two that can match; the inner blocks map D and return
  // it to unset when they close.
  ScopedVariable d("KADE_DRIVE_D", nullptr);
  std::string dos;
  {
    ScopedWorkingDirectory working(dir_ + "/run/deep");
    EXPECT_TRUE(dosFormCurrentDirectory(&dos));
    EXPECT_EQ(dos, "C:\\RUN\\DEEP");
    // D now covers dir_/run, a longer match than C's dir_, so only DEEP is left after the drive.
    // The capitals and the trailing slash in the value must not prevent the match.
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
  // The root lies above C's directory, so neither drive covers it, and a failed call must leave
  // the output string alone.
  ScopedWorkingDirectory working("/");
  dos = "kept";
  EXPECT_FALSE(dosFormCurrentDirectory(&dos));
  EXPECT_EQ(dos, "kept");
}

}  // namespace
