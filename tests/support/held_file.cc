#include "tests/support/held_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kadetest {

HeldFile::HeldFile(const std::string& path, FileLock locks, int openFlags,
                   const struct passwd* user) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    // The holder ends with the tests, however they end.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    // A process that took another identity is not dumpable, and /proc
    // keeps even that user out of it; one that the user started is.
    bool held = user == nullptr || (setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0 &&
                                    prctl(PR_SET_DUMPABLE, 1) == 0);
    int fd = held ? open(path.c_str(), openFlags) : -1;
    held = fd >= 0;
    if (held && (locks == FileLock::kFlock || locks == FileLock::kBoth)) {
      held = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (held && (locks == FileLock::kWriteLock || locks == FileLock::kBoth)) {
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      held = fcntl(fd, F_OFD_SETLK, &whole) == 0;
    }
    char answer = held ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 'n';
  held_ = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

// The locks go with the holder's end, before waitpid sees it.
HeldFile::~HeldFile() {
  if (child_ <= 0) return;
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
}

}  // namespace kadetest
