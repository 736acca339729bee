// The start-up configuration: OPUS and TZ, the parameter file BBS.PRM, the
// database directory, and the task check.
#ifndef KADE_RUN_STARTUP_CONFIG_H_
#define KADE_RUN_STARTUP_CONFIG_H_

// OPUS gives the parameter file and the first database directory; TZ gets
// its default when missing. Problems are reported, paused on, and the run
// goes on.
void readEnvironment();

// Reads BBS.PRM, prints the parameter-file line, lets a FILESBBS.DAT in the
// current directory take precedence, prints the database directory, and ends
// the run with finish(3) while the task's active marker exists.
void readParameterFile();

// Clears the parameter-file header kept by readParameterFile (between test
// runs in one process only).
void resetStartupConfig();

#endif  // KADE_RUN_STARTUP_CONFIG_H_
