// Ending the process on a condition the engine cannot continue from.
//
// The engine runs inside a Node.js host with many threads of its own. A fatal
// condition prints its line, flushes the standard streams so that nothing the
// host has not read is lost, and ends the process at once: destructors of
// static objects are not run, because other threads may still be using them.
#pragma once

namespace tarvo {

// Prints the formatted line (format as given, no newline added) on standard
// output as the last thing written there, then ends the process with `code`.
// Safe to call from any thread.
[[noreturn]] void fatalExit(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Flushes standard output and error and ends the process with `code`; what
// other threads print from then on is dropped.
[[noreturn]] void exitProcess(int code);

}  // namespace tarvo
