#include "util/fatal.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "util/console_output.h"

namespace tarvo {

namespace {

[[noreturn]] void endWith(int code, const std::string& lastWords) {
  fflush(stdout);
  fflush(stderr);
  sealWaitingStreams(lastWords);
  _exit(code);
}

}  // namespace

void fatalExit(int code, const char* format, ...) {
  // Formatted here and written by the sealing itself, so that no line another
  // thread prints meanwhile comes after it.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = vsnprintf(nullptr, 0, format, args);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  endWith(code, text);
}

void exitProcess(int code) { endWith(code, std::string()); }

}  // namespace tarvo
