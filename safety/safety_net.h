// Report-only runs and the undo journal of kade's host build: a feature of
// the Linux program, not an operating-system service. They watch the host
// services' file primitives, erase and program start through the services'
// update watch (platform/linux/update_watch.h), so the run's logic, its
// console text and its exit codes stay as they are. Only kade's host entry
// turns them on (configureSafetyNet); any other program linked with the host
// services (kade-undo) runs without them. Hosted code.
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
//   FILE is locked for the run (one run at a time appends to it), read
//   through (a damaged journal is refused; a block cut short at its end, left
//   by a stopped run, is taken off) and gets a run header; for each record
//   the scan is about to change, before any part of the change, a record
//   entry with the fixed part before and after (none for a write that leaves
//   the record as it was, unless an erase entry belongs to it); for a kill's
//   erase, after that record entry and before the erase, an erase entry; at
//   the process end, the run's end block. FILE must be a journal or an empty
//   or missing file that no other user can have written
//   (safety/journal_file.h), and none of the files the run opened, the task
//   marker or the run's own standard output or error. The layout is in
//   safety/undo_journal.h.
#ifndef KADE_SAFETY_SAFETY_NET_H_
#define KADE_SAFETY_SAFETY_NET_H_

// Reads KADE_REPORT_ONLY and KADE_UNDO, keeps the command line for the
// journal's run header, and sets the safety net as the host services' update
// watch. False, with the accepted values on stderr, when KADE_REPORT_ONLY has
// a value that is neither a report-only run's (1, yes, true, on, in any
// letter case) nor a real run's (0, no, false, off, or empty): the run must
// then end before it prints anything.
bool configureSafetyNet(int argc, char** argv);

#endif  // KADE_SAFETY_SAFETY_NET_H_
