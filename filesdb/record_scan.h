// The step of the run that changes the database: walks FILESBBS.DAT area by
// area, through each area's run of records and its continuations, and writes
// back the fixed part of every record whose update the rules confirm.
#ifndef KADE_FILESDB_RECORD_SCAN_H_
#define KADE_FILESDB_RECORD_SCAN_H_

// Checks the task-active marker again, opens FILESBBS.DAT read-write (others
// may only read), scans every area of the area table with the progress line
// and the status lines, and keeps the run totals. Fatal conditions end the
// run through finish; otherwise it returns with the file closed.
void updateFileRecords();

// Clears the scan's state, as at program start (between test runs in one
// process only).
void resetRecordScan();

#endif  // KADE_FILESDB_RECORD_SCAN_H_
