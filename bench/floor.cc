// The floors the benchmark holds the program's figures against: the least
// work the same job could do with the same system calls. Each prints one
// line, which the benchmark checks once before it times the floor.
//   floor read FILE SIZE      reads FILE from start to end into one buffer;
//                             prints the bytes read
//   floor write FILE OFFSETS  one positioned 64-byte write per offset (the
//                             32-bit little-endian words of OFFSETS); prints
//                             the writes made
//   floor stat LIST           one stat(2) per path of LIST (one a line);
//                             prints the paths found
//   floor peak PROGRAM ARGS   runs PROGRAM (output to /dev/null) and prints
//                             its peak resident size in kilobytes and its
//                             exit status (128 + the signal that ended it);
//                             ends with that status
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string slurp(const char* path) {
  std::string text;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    perror(path);
    exit(1);
  }
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "read" && argc == 4) {
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    size_t size = strtoul(argv[3], nullptr, 10);
    std::vector<char> buffer(size);
    uint64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), size)) > 0) total += static_cast<uint64_t>(n);
    close(fd);
    printf("%llu\n", static_cast<unsigned long long>(total));
    return total == 0 ? 1 : 0;
  }
  if (mode == "write" && argc == 4) {
    std::string words = slurp(argv[3]);
    int fd = open(argv[2], O_RDWR);
    if (fd < 0) return 1;
    char record[64] = {};
    size_t writes = 0;
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(words.data() + i);
      off_t offset = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<off_t>(p[3]) << 24);
      if (pwrite(fd, record, sizeof record, offset) != sizeof record) return 1;
      ++writes;
    }
    close(fd);
    printf("%zu\n", writes);
    return 0;
  }
  if (mode == "stat" && argc == 3) {
    std::string list = slurp(argv[2]);
    size_t begin = 0;
    unsigned found = 0;
    while (begin < list.size()) {
      size_t end = list.find('\n', begin);
      if (end == std::string::npos) end = list.size();
      list[end] = '\0';
      struct stat st;
      if (stat(list.c_str() + begin, &st) == 0) ++found;
      begin = end + 1;
    }
    printf("%u\n", found);
    return 0;
  }
  if (mode == "peak") {
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execv(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%ld %d\n", usage.ru_maxrss, code);
    return code;
  }
  return 2;
}
