// Report-only runs and the undo journal of kade's host build. The host
// services apply them at their file primitives, erase and program start, so
// the run's logic, its console text and its exit codes stay as they are.
// Only kade's host entry turns them on (configureSafetyNet); any other
// program linked with the host services (kade-undo) runs without them.
// Hosted code.
//
// - KADE_REPORT_ONLY=1 (or yes, true, on): the file opened for updates
//   (FILESBBS.DAT) is opened for reading only, after the same lock test as a
//   real open but without taking a lock; its writes are counted and kept
//   aside, and every later read of the bytes they cover gives them, so the
//   run reads the file as the real run would have left it; an erase is
//   judged as the system would judge the real one and then only remembered,
//   so later lookups of the run do not find the file; no program is started.
//   At the process end one line on stderr tells how many records would have
//   been updated.
// - KADE_UNDO=FILE (and no report-only): once the file is open for updates,
//   FILE is locked for the run (one run at a time appends to it) and gets a
//   run header; for each record the scan is about to change, before any part
//   of the change, a record entry with the fixed part before and after; for
//   a kill's erase, after that record entry and before the erase, an erase
//   entry. FILE must be a regular file or not exist, and none of the files
//   the run opened. The layout is in platform/host/undo_journal.h.
#ifndef KADE_PLATFORM_HOST_SAFETY_NET_H_
#define KADE_PLATFORM_HOST_SAFETY_NET_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

// Reads KADE_REPORT_ONLY and KADE_UNDO and keeps the command line for the
// journal's run header. False, with the accepted values on stderr, when
// KADE_REPORT_ONLY has a value that is neither a report-only run's (1, yes,
// true, on, in any letter case) nor a real run's (0, no, false, off, or
// empty): the run must then end before it prints anything.
bool configureSafetyNet(int argc, char** argv);

bool reportOnlyRun();

// The file opened for updates, by its descriptor, and its host path.
void noteUpdateHandle(int fd, const std::string& hostPath);
// Every file the run opens, by its descriptor: the journal may be none of them.
void noteOpenedFile(int fd, const std::string& hostPath);
bool isUpdateHandle(int fd);
void forgetHandle(int fd);

// Begins the journal's run for the file opened for updates; markerPath is
// the task-active marker the run checked, as the program spells it. False,
// with the reason on stderr, when the journal cannot be opened or its header
// written; true when no journal is kept.
bool beginJournal(int fd, const char* markerPath);

// Before any part of a change of the record at offset: its record entry,
// with the fixed part before read from the file. False, with the reason on
// stderr, when the entry cannot be written; nothing of the change may then be
// made. True when no journal is kept.
bool prepareUpdate(int fd, uint32_t offset, const uint8_t* after);

enum class WriteGuard : uint8_t {
  kWrite,   // go on with the write
  kSkip,    // report-only: give success, write nothing
  kRefuse,  // the journal entry could not be written: give the failure
};
// Called before count bytes from buffer are written through fd at offset
// (-1: not known). With a journal, only the write that the last record entry
// stands for is let through.
WriteGuard guardWrite(int fd, const void* buffer, uint16_t count, off_t offset);

// Report-only: after count bytes were read into buffer through fd from
// offset (-1: not known), the bytes of the writes kept aside that fall in
// them are put in their place.
void readBackSimulatedWrites(int fd, void* buffer, uint16_t count, off_t offset);

// Report-only: the erase of hostPath (an existing file that the erase's own
// tests let through) judged as the system judges the real one: write and
// search permission on its directory for the effective user (a read-only
// file system included) and the rule of a sticky directory. 0 when it would
// be erased: it is then remembered, and lookups of it fail. Otherwise the
// error the real erase would give.
int simulateErase(const std::string& hostPath);
bool simulatedErased(const std::string& hostPath);
// Right before an erase: the erase entry (the path removed, and where a
// symbolic link pointed). False, with the reason on stderr,
// when it cannot be written; the file must then stay.
bool journalErase(const std::string& hostPath);

// At the process end, after the console is flushed: the report-only line.
void endSafetyNet();

#endif  // KADE_PLATFORM_HOST_SAFETY_NET_H_
