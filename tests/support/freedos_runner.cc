/*
 * Runs a batch under FreeDOS in QEMU and hands back what it printed and what it left on its hard
 * disks. runFreeDosSession builds a boot floppy and up to three disk images in a scratch directory
 * with mkfs.fat and mcopy, boots them, and reads the console from the file behind COM1. QEXIT.COM
 * ends the machine with a status that marks a finished session. Only then are the session's
 * directories emptied and filled from the images. Failures travel as text, "" meaning success, and
 * the first one ends the work.
 */
#include "tests/support/freedos_runner.h"

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/program_runner.h"
#include "tests/support/scratch_dir.h"

namespace kadetest {

// A batch has to run this itself, for nothing here adds it; without it QEMU goes on until the
// timeout and the session counts as failed.
const char kFreeDosEnd[] = "A:\\QEXIT.COM\r\n";

namespace {

namespace fs = std::filesystem;

// QEXIT.COM: mov al, 0; out 0F4h, al; int 20h. QEMU then ends with status 1.
const uint8_t kExitProgram[] = {0xB0, 0x00, 0xE6, 0xF4, 0xCD, 0x20};
// QEMU's isa-debug-exit device ends with (value << 1) | 1, so the 0 that QEXIT.COM writes gives 1.
// An ordinary end of QEMU gives 0 and is thereby told apart.
const int kExitStatus = 1;

// A hard disk: 32 MB, one FAT16 partition from sector 63 on.
const uint32_t kDiskSectors = 65536;
// In sectors of 512 bytes. The partition table and mkfs.fat both take their start from here.
const uint32_t kPartitionStart = 63;
// 63 * 512 = 32256; it must follow when kPartitionStart changes.
const char kPartitionOffset[] = "@@32256";  // mtools: the partition's byte offset

// A file that cannot be opened gives "", which the length check on the boot sector and floppy
// image catches.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs the host's tools with one fixed environment and working directory, so that the caller's own
// settings do not reach them.
class Tools {
 public:
  Tools(const std::string& tz, const std::string& workDir) : tz_(tz), workDir_(workDir) {}
  // Runs the tool with args; "" when it ended with 0, else what it said.
  std::string run(const std::string& tool, const std::vector<std::string>& args,
                  int timeoutSeconds = 60) const {
    RunRequest request;
    request.executable = tool;
    request.args = args;
    // FAT stores local time, so the same TZ has to hold when files are copied in and when they are
    // copied out, or their times would shift.
    request.environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                           {"TZ", tz_},
                           {"MTOOLS_SKIP_CHECK", "1"},
                           {"MTOOLS_NO_VFAT", "1"},
                           {"HOME", workDir_}};
    request.workingDir = workDir_;
    request.timeoutSeconds = timeoutSeconds;
    RunResult result = runProgram(request);
    if (!result.timedOut && result.exitCode == 0) return "";
    std::string line = tool;
    for (const std::string& arg : args) line += " " + arg;
    return line + ": exit " + std::to_string(result.exitCode) +
           (result.timedOut ? " (timed out)" : "") + "\n" + result.err;
  }

 private:
  std::string tz_;
  std::string workDir_;
};

// Which of the host's programs is found first on the tools' PATH.
std::string toolPath(const std::string& name) {
  // The same directories in the same order as the PATH that Tools::run sets; "" when none has the
  // program.
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The master boot record's one partition entry: bootable, FAT16 (06h), from
// kPartitionStart to the end; the CHS fields as a BIOS of 16 heads and 63
// sectors would give them.
void writePartitionTable(const std::string& image) {
  // Sector 63 gives cylinder 0, head 1, sector 1, stored as 01 01 00. The last sector, 65535,
  // gives cylinder 65, head 0, sector 16, stored as 00 10 41.
  auto chs = [](uint32_t lba, uint8_t* out) {
    uint32_t cylinder = lba / (16 * 63);
    uint32_t head = (lba / 63) % 16;
    uint32_t sector = lba % 63 + 1;
    // The field has ten bits for the cylinder; anything beyond is stored as the highest address it
    // can hold.
    if (cylinder > 1023) cylinder = 1023, head = 15, sector = 63;
    out[0] = static_cast<uint8_t>(head);
    // Cylinder bits 8 and 9 go into the top two bits of the sector byte, as sectors need just six.
    out[1] = static_cast<uint8_t>(((cylinder >> 2) & 0xC0) | sector);
    out[2] = static_cast<uint8_t>(cylinder & 0xFF);
  };
  uint8_t sector[512] = {};
  // The table of four 16-byte entries starts at byte 446; the other three stay zero, which means
  // unused.
  uint8_t* entry = sector + 446;
  uint32_t size = kDiskSectors - kPartitionStart;
  entry[0] = 0x80;
  chs(kPartitionStart, entry + 1);
  entry[4] = 0x06;
  chs(kDiskSectors - 1, entry + 5);
  for (int i = 0; i < 4; ++i) {
    // Start and size are little-endian 32-bit sector numbers: the size 65473 is stored as C1 FF 00
    // 00.
    entry[8 + i] = static_cast<uint8_t>(kPartitionStart >> (8 * i));
    entry[12 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  // Without the signature 55 AA the sector is not taken for a partition table.
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Opened without O_CREAT or O_TRUNC: the image must exist already and keeps its length.
  int fd = open(image.c_str(), O_WRONLY);
  if (fd < 0) return;
  ssize_t written = pwrite(fd, sector, sizeof sector, 0);
  (void)written;
  close(fd);
}

// The entries of dir, as mcopy arguments.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> entries;
  // Top level only, in no fixed order; mcopy's -s brings in what lies below.
  for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().string());
  return entries;
}

}  // namespace

// Returns "" on success, else what failed. The console text is filled in once QEMU has run, even
// if the session then counts as failed.
std::string runFreeDosSession(const FreeDosSession& session, std::string* console) {
  console->clear();
  for (const char* name : {"KERNEL.SYS", "COMMAND.COM", "SHARE.COM", "BOOT12.BIN"}) {
    if (access((session.systemDir + "/" + name).c_str(), R_OK) != 0) {
      return "the FreeDOS directory " + session.systemDir + " has no " + name;
    }
  }
  std::string mkfs = toolPath("mkfs.fat");
  std::string mcopy = toolPath("mcopy");
  std::string qemu = toolPath("qemu-system-i386");
  if (mkfs.empty() || mcopy.empty() || qemu.empty()) {
    return "mkfs.fat, mcopy or qemu-system-i386 is missing: "
           "apt-get install dosfstools mtools qemu-system-x86";
  }
  if (session.hardDisks.size() > 3) return "at most three hard disks";

  ScratchDir work;
  Tools tools(session.tz, work.path());
  std::string failure;

  // A:, the boot floppy: mkfs.fat's file system with the kernel's boot
  // sector over its first sector, the BIOS parameter block (bytes 11-61)
  // kept.
  std::string floppy = work.hostPath("A.IMG");
  failure = tools.run(mkfs, {"-C", "-F", "12", floppy, "1440"});
  if (!failure.empty()) return failure;
  std::string boot = readAll(session.systemDir + "/BOOT12.BIN");
  std::string image = readAll(floppy);
  if (boot.size() < 512 || image.size() < 512) return "BOOT12.BIN or the floppy is short";
  // The kept bytes describe the file system that mkfs.fat laid out; the boot code needs them to
  // find the kernel on it.
  for (size_t i = 11; i < 62; ++i) boot[i] = image[i];
  image.replace(0, 512, boot.substr(0, 512));
  writeAll(floppy, image);
  work.write("SYSTEM/CONFIG.SYS",
             "FILES=40\r\nBUFFERS=20\r\nSHELL=A:\\COMMAND.COM A:\\ /E:2048 /P\r\n");
  // CTTY AUX moves the console to COM1, which QEMU writes to a file; output before that line is
  // not captured.
  work.write("SYSTEM/AUTOEXEC.BAT", "@ECHO OFF\r\nCTTY AUX\r\n" + session.batch);
  work.write("SYSTEM/QEXIT.COM",
             std::string(reinterpret_cast<const char*>(kExitProgram), sizeof kExitProgram));
  std::vector<std::string> args = {"-s", "-m", "-i", floppy};
  for (const char* name : {"KERNEL.SYS", "COMMAND.COM", "SHARE.COM"}) {
    args.push_back(session.systemDir + "/" + name);
  }
  for (const std::string& entry : entriesOf(work.hostPath("SYSTEM"))) args.push_back(entry);
  if (!session.bootDir.empty()) {
    for (const std::string& entry : entriesOf(session.bootDir)) args.push_back(entry);
  }
  args.push_back("::/");
  failure = tools.run(mcopy, args);
  if (!failure.empty()) return failure;

  std::vector<std::string> disks;
  for (size_t i = 0; i < session.hardDisks.size(); ++i) {
    std::string disk = work.hostPath("HD" + std::to_string(i) + ".IMG");
    // truncate needs an existing file, which it then extends to 65536 * 512 bytes.
    std::ofstream(disk, std::ios::binary).close();
    if (truncate(disk.c_str(), static_cast<off_t>(kDiskSectors) * 512) != 0) {
      return "cannot make " + disk;
    }
    writePartitionTable(disk);
    // The offset leaves sector 0 with the partition table alone, and -h records the 63 sectors
    // before the partition in its boot sector.
    failure = tools.run(mkfs, {"-F", "16", "--offset", std::to_string(kPartitionStart), "-h",
                               std::to_string(kPartitionStart), disk});
    if (!failure.empty()) return failure;
    std::vector<std::string> entries = entriesOf(session.hardDisks[i]);
    // With an empty directory mcopy would have no source to copy, so the disk just stays empty.
    if (!entries.empty()) {
      std::vector<std::string> copy = {"-s", "-m", "-i", disk + kPartitionOffset};
      copy.insert(copy.end(), entries.begin(), entries.end());
      copy.push_back("::/");
      failure = tools.run(mcopy, copy);
      if (!failure.empty()) return failure;
    }
    disks.push_back(disk);
  }

  std::string serial = work.hostPath("COM1.TXT");
  // Without access to KVM the processor is emulated, which is slower and counts against the same
  // timeout.
  bool kvm = access("/dev/kvm", R_OK | W_OK) == 0;
  // With -no-reboot a restart of the guest ends QEMU instead of booting again, and its status is
  // not kExitStatus.
  std::vector<std::string> qemuArgs = {"-accel",
                                       kvm ? "kvm" : "tcg",
                                       "-m",
                                       "16",
                                       "-display",
                                       "none",
                                       "-monitor",
                                       "none",
                                       "-no-reboot",
                                       "-drive",
                                       "file=" + floppy + ",if=floppy,index=0,format=raw" +
                                           (session.bootReadOnly ? ",readonly=on" : ""),
                                       "-drive",
                                       "if=floppy,index=1",
                                       "-boot",
                                       "a",
                                       "-serial",
                                       "file:" + serial,
                                       "-device",
                                       "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  for (size_t i = 0; i < disks.size(); ++i) {
    qemuArgs.push_back("-drive");
    // The index follows the order of hardDisks, so the first becomes C:, the next D:.
    qemuArgs.push_back("file=" + disks[i] + ",if=ide,index=" + std::to_string(i) + ",format=raw");
  }
  RunRequest request;
  request.executable = qemu;
  request.args = qemuArgs;
  request.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", work.path()}};
  request.workingDir = work.path();
  request.timeoutSeconds = session.timeoutSeconds;
  RunResult run = runProgram(request);
  *console = readAll(serial);
  // Returning here leaves the session's directories as they were.
  if (run.timedOut || run.exitCode != kExitStatus) {
    return "QEMU did not reach the end of the session: exit " + std::to_string(run.exitCode) +
           (run.timedOut ? " (timed out)" : "") + "\n" + run.err;
  }

  // Each disk's files back into its directory, which is emptied first.
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string& dir = session.hardDisks[i];
    // Emptying first makes files that the session deleted disappear here too. The list is complete
    // before the first removal, so the iteration is not disturbed.
    for (const std::string& entry : entriesOf(dir)) fs::remove_all(entry);
    failure = tools.run(mcopy, {"-s", "-m", "-n", "-i", disks[i] + kPartitionOffset, "::/*", dir});
    if (!failure.empty()) return failure;
  }
  return "";
}

}  // namespace kadetest
