#include "util/fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "util/console_output.h"

namespace tarvo {

void fatalExit(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  exitProcess(code);
}

void exitProcess(int code) {
  fflush(stdout);
  fflush(stderr);
  drainWaitingStreams();
  _exit(code);
}

}  // namespace tarvo
