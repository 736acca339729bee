// The end of a run that changed records: advice to run the index program
// TIRVA, or its start when /R asked for it.
#ifndef KADE_RUN_REINDEXER_H_
#define KADE_RUN_REINDEXER_H_

// The index program's file name, also argument 0 of its start.
const char kReindexerProgramName[] = "TIRVA.EXE";

// Advises or starts TIRVA.EXE for the run's operation and /R options. Comes
// back unless TIRVA was started.
void reindexAfterUpdates();

#endif  // KADE_RUN_REINDEXER_H_
