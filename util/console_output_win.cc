// The Windows side of the waiting console. Node leaves a collected standard
// output a pipe the C runtime writes to with blocking WriteFile calls, so no
// write is ever refused and dropped: a waiting stream is the C runtime's own
// stream on a duplicate of the descriptor, whose writes wait for the reader.
// Lines are not collected into blocks here: each printf is one WriteFile.
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/console_output.h"

namespace tarvo {

FILE* openWaitingStream(int fd, int bufferMode, std::chrono::milliseconds, size_t) {
  int copy = _dup(fd);  // fclose closes the copy and leaves fd open
  if (copy < 0) return nullptr;
  FILE* stream = _fdopen(copy, "wb");
  if (!stream) {
    _close(copy);
    return nullptr;
  }
  setvbuf(stream, nullptr, bufferMode, bufferMode == _IONBF ? 0 : BUFSIZ);
  return stream;
}

void flushConsole() { fflush(stdout); }

void drainWaitingStreams() { fflush(nullptr); }

// Other threads may still print before the process ends; this runtime's
// streams cannot be shut.
void sealWaitingStreams(const std::string& lastWords) {
  fputs(lastWords.c_str(), stdout);
  fflush(nullptr);
}

void useWaitingConsole() {
  // stdout and stderr cannot be replaced in this C runtime; unbuffered, each
  // printf reaches the pipe as one piece, in the order of the calls.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  atexit(drainWaitingStreams);
}

}  // namespace tarvo
