// kade-lx-bind: makes an OS/2 LX program of a 32-bit ELF executable linked
// with --emit-relocs (see buildtools/lx_binder.h), and prints its size.
//
//     kade-lx-bind [--stack BYTES] [--name MODULE] [--description TEXT]
//                  [--version MAJOR.MINOR] IN.ELF OUT.EXE
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "buildtools/lx_binder.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: kade-lx-bind [--stack BYTES] [--name MODULE] [--description TEXT] "
          "[--version MAJOR.MINOR] IN.ELF OUT.EXE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lxbind::BindOptions options;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    std::string option = argv[i];
    if (option == "--stack") {
      char* end = nullptr;
      unsigned long value = strtoul(argv[i + 1], &end, 0);
      if (*end != '\0' || value == 0 || value > 0x1000000) return usage();
      options.stackSize = static_cast<uint32_t>(value);
    } else if (option == "--name") {
      options.moduleName = argv[i + 1];
    } else if (option == "--description") {
      options.description = argv[i + 1];
    } else if (option == "--version") {
      if (!lxbind::moduleVersion(argv[i + 1], &options.version)) return usage();
    } else {
      return usage();
    }
  }
  if (argc - i != 2) return usage();
  std::ifstream in(argv[i], std::ios::binary);
  if (!in) {
    fprintf(stderr, "kade-lx-bind: cannot read %s\n", argv[i]);
    return 1;
  }
  lxbind::Bytes elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  lxbind::BindResult result = lxbind::bindElf(elf, options);
  if (!result.error.empty()) {
    fprintf(stderr, "kade-lx-bind: %s: %s\n", argv[i], result.error.c_str());
    return 1;
  }
  std::string outPath = argv[i + 1];
  {
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.image.data()),
              static_cast<std::streamsize>(result.image.size()));
    if (!out) {
      fprintf(stderr, "kade-lx-bind: cannot write %s\n", outPath.c_str());
      remove(outPath.c_str());
      return 1;
    }
  }
  const lxbind::BindSummary& s = result.summary;
  std::string name = outPath.substr(outPath.find_last_of('/') + 1);
  printf(
      "%s: %u bytes (code %u, data %u, stack %u bytes; %zu kernel calls, %u import and %u "
      "internal fixups)\n",
      name.c_str(), s.fileSize, s.codeSize, s.dataSize, s.stackSize, s.calls.size(), s.importFixups,
      s.internalFixups);
  return 0;
}
