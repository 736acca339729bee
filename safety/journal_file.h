// The undo journal as a file: the one open of it that kade's safety net and
// kade-undo share, and a journal source over an open descriptor. Hosted
// code.
//
// A journal holds the bytes that kade-undo writes back into a database, so
// only a journal that no one but the runner (or root) can have written is
// taken: it must be owned by the user running the program or by root, and
// neither its group nor others may write it; every directory from the
// journal's up to the root must be owned by that user or by root, and may be
// writable by group or others only with the sticky bit set. A final symbolic
// link is not followed.
#ifndef KADE_SAFETY_JOURNAL_FILE_H_
#define KADE_SAFETY_JOURNAL_FILE_H_

#include <stdint.h>

#include <string>

#include "safety/undo_journal.h"

// The values of KADE_REPORT_ONLY, which kade and kade-undo read alike: true
// with *reportOnly for 1, yes, true or on (in any letter case), and for 0,
// no, false, off, an empty value or none; false for any other value, which
// kReportOnlyValues then names.
extern const char kReportOnlyValues[];
bool readReportOnly(const char* value, bool* reportOnly);

// Opens the journal at path with flags (O_RDONLY, or O_RDWR and O_APPEND,
// with O_CREAT to create it with mode 0600). Gives the descriptor, or -1
// with *why set (a clause: "it belongs to another user (uid 65534)").
int openJournalFile(const std::string& path, int flags, std::string* why);

// The journal open on fd, as its length was when the source was made.
class FileJournalSource : public JournalSource {
 public:
  explicit FileJournalSource(int fd);
  uint64_t size() override { return size_; }
  bool readAt(uint64_t offset, uint8_t* out, size_t count) override;

 private:
  int fd_;
  uint64_t size_ = 0;
};

#endif  // KADE_SAFETY_JOURNAL_FILE_H_
