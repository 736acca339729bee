// The host console's one setting beyond the services: where the console text
// goes. Hosted code, for the companion programs.
#ifndef KADE_PLATFORM_LINUX_LINUX_CONSOLE_H_
#define KADE_PLATFORM_LINUX_LINUX_CONSOLE_H_

// From now on consoleWrite writes to standard error instead of standard
// output (pending text is written first): a companion program keeps standard
// output for its results and lets the shared code's messages, such as the
// database open's, go with its own.
void sendConsoleToStandardError();

#endif  // KADE_PLATFORM_LINUX_LINUX_CONSOLE_H_
