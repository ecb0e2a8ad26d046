#include "util/console_output.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {

namespace {

// Writes as much of data to fd as it takes now: all of it for a blocking
// descriptor, up to a full pipe for a non-blocking one. Everything counts as
// written when the reader is gone.
size_t writeNow(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return done;
    } else if (!(n < 0 && errno == EINTR)) {
      return size;
    }
  }
  return done;
}

// Writes all of data to fd, waiting while a non-blocking descriptor is full.
void writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    done += writeNow(fd, data + done, size - done);
    if (done == size) return;
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
  }
}

// Writes a block of whole lines in pieces that end at a line's end and that
// a pipe takes in one piece (PIPE_BUF), so that what other writers of the
// descriptor (the host's own lines) write never lands inside a line.
void writeLines(int fd, const char* data, size_t size) {
  while (size > 0) {
    size_t piece = size;
    if (piece > PIPE_BUF) {
      const void* lastEnd = memrchr(data, '\n', PIPE_BUF);
      piece = lastEnd ? static_cast<const char*>(lastEnd) - data + 1 : PIPE_BUF;
    }
    writeAll(fd, data, piece);
    data += piece;
    size -= piece;
  }
}

// A block is written once it holds this much, before its time is up.
constexpr size_t kBlockBytes = 64u << 10;

using Clock = std::chrono::steady_clock;

// One per waiting stream, freed when the stream is closed (stdout and stderr
// never are).
struct WaitingStream {
  int fd;
  size_t maxQueued;
  // A block this full is written at once: kBlockBytes, or less when
  // printing threads would wait for room before.
  size_t blockBytes;
  // 0: bytes go to the descriptor in the printing thread while it takes
  // them. Otherwise the writer thread writes them in blocks, at the latest
  // this long after they were printed.
  std::chrono::milliseconds holdFor;
  // Owned: empties the queue until the stream is closed or the process ends.
  std::thread writer;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex: bytes not written yet, and when the first of them was
  // printed; whether the writer thread is writing bytes it took from there;
  // whether the process ends, so that printing threads write themselves;
  // whether the stream is closed.
  std::string queued;
  Clock::time_point firstQueued;
  bool inFlight = false;
  bool ending = false;
  bool closed = false;
  // Set on the way out of the process (exitProcess): what is printed after
  // the last line written is dropped, so that line stays the last one.
  bool sealed = false;

  // With mutex held: once the writer thread is done, writes all in order.
  void writeInline(std::unique_lock<std::mutex>& lock, const char* data, size_t size) {
    changed.wait(lock, [this] { return !inFlight; });
    if (sealed) return;  // sealed while this thread waited
    std::string earlier;
    earlier.swap(queued);
    writeLines(fd, earlier.data(), earlier.size());
    writeLines(fd, data, size);
  }

  // Printing: without holdFor straight to the descriptor while nothing waits
  // before these bytes (so they keep their place among the host's own
  // lines), queued once the descriptor is full; with holdFor queued for the
  // next block. The writer thread is woken only when it has something new to
  // time or a full block, not for every line.
  void print(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    if (sealed) return;
    if (holdFor.count() == 0 && !ending && queued.empty() && !inFlight) {
      size_t done = writeNow(fd, data, size);
      data += done;
      size -= done;
      if (size == 0) return;
    }
    changed.wait(lock, [this] { return queued.size() < maxQueued || ending; });
    if (ending) return writeInline(lock, data, size);
    bool wasEmpty = queued.empty();
    if (wasEmpty) firstQueued = Clock::now();
    queued.append(data, size);
    if (wasEmpty || holdFor.count() == 0 ||
        (queued.size() >= blockBytes && queued.size() - size < blockBytes))
      changed.notify_all();
  }

  void runWriter() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !queued.empty() || ending || closed; });
      if (ending || (closed && queued.empty())) return;
      changed.wait_until(lock, firstQueued + holdFor, [this] {
        return queued.size() >= blockBytes || ending || closed;
      });
      if (ending) return;
      std::string block;
      block.swap(queued);
      inFlight = true;
      lock.unlock();
      changed.notify_all();
      writeLines(fd, block.data(), block.size());
      lock.lock();
      inFlight = false;
      changed.notify_all();
    }
  }

  void flushNow() {
    std::unique_lock<std::mutex> lock(mutex);
    if (queued.empty()) return;
    if (!inFlight && !ending) queued.erase(0, writeNow(fd, queued.data(), queued.size()));
    if (queued.empty()) return;
    firstQueued = Clock::now() - holdFor;  // what is left goes without waiting
    changed.notify_all();
  }

  // The writer thread ends (and is joined, so that no thread is left behind
  // at exit); from then on printing threads write themselves.
  // With `seal`, lastWords are written after everything queued, and nothing
  // printed later is.
  void drain(bool seal, const std::string& lastWords = std::string()) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ending = true;
      changed.notify_all();
      writeInline(lock, lastWords.data(), lastWords.size());
      sealed = seal;
    }
    if (writer.joinable()) writer.join();
  }

  // Returns once every byte handed over has been written, with the writer
  // thread ended.
  void close() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      closed = true;
      changed.notify_all();
    }
    if (writer.joinable()) writer.join();
  }
};

// The console's standard output, once useWaitingConsole made it; never freed.
std::atomic<WaitingStream*> gConsoleOut{nullptr};

std::mutex gStreamsMutex;
// Guarded by gStreamsMutex: the open streams. Never destroyed, so that they
// stay reachable while exit writes out what they hold.
std::vector<WaitingStream*>& openStreams() {
  static std::vector<WaitingStream*>* streams = new std::vector<WaitingStream*>;
  return *streams;
}

ssize_t printBytes(void* cookie, const char* data, size_t size) {
  static_cast<WaitingStream*>(cookie)->print(data, size);
  return static_cast<ssize_t>(size);
}

// At fclose: returns once every byte handed over has been written.
int closeStream(void* cookie) {
  WaitingStream* s = static_cast<WaitingStream*>(cookie);
  {
    std::lock_guard<std::mutex> lock(gStreamsMutex);
    std::vector<WaitingStream*>& streams = openStreams();
    streams.erase(std::find(streams.begin(), streams.end(), s));
  }
  s->close();
  delete s;
  return 0;
}

// openWaitingStream; *made: the stream's own state, for flushConsole.
FILE* openStream(int fd, int bufferMode, std::chrono::milliseconds holdFor, size_t maxQueued,
                 WaitingStream** made) {
  WaitingStream* s = new WaitingStream;
  s->fd = fd;
  s->maxQueued = maxQueued;
  s->blockBytes = std::min(kBlockBytes, maxQueued);
  s->holdFor = holdFor;
  cookie_io_functions_t io = {nullptr, printBytes, nullptr, closeStream};
  FILE* stream = fopencookie(s, "w", io);
  if (!stream) {
    delete s;
    return nullptr;
  }
  setvbuf(stream, nullptr, bufferMode, bufferMode == _IONBF ? 0 : BUFSIZ);
  {
    std::lock_guard<std::mutex> lock(gStreamsMutex);
    openStreams().push_back(s);
  }
  s->writer = std::thread([s] { s->runWriter(); });
  *made = s;
  return stream;
}

}  // namespace

FILE* openWaitingStream(int fd, int bufferMode, std::chrono::milliseconds holdFor,
                        size_t maxQueued) {
  WaitingStream* made;
  return openStream(fd, bufferMode, holdFor, maxQueued, &made);
}

void flushConsole() {
  if (WaitingStream* s = gConsoleOut.load()) s->flushNow();
}

void drainWaitingStreams() {
  std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (WaitingStream* s : openStreams()) s->drain(false);
}

void sealWaitingStreams(const std::string& lastWords) {
  WaitingStream* out = gConsoleOut.load();
  if (!out) {
    fputs(lastWords.c_str(), stdout);
    fflush(stdout);
  }
  std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (WaitingStream* s : openStreams()) s->drain(true, s == out ? lastWords : std::string());
}

void useWaitingConsole() {
  // The diagnostic lines, dozens per file synced, go out in blocks; the few
  // lines of standard error at once.
  WaitingStream* madeOut = nullptr;
  FILE* out = openStream(STDOUT_FILENO, _IONBF, kConsoleBlockTime, 64u << 20, &madeOut);
  FILE* err = openWaitingStream(STDERR_FILENO, _IONBF, std::chrono::milliseconds(0));
  // The old streams stay open (their descriptors are Node's); they are only
  // emptied and no longer used.
  if (out) {
    fflush(stdout);
    stdout = out;
    gConsoleOut = madeOut;
  }
  if (err) {
    fflush(stderr);
    stderr = err;
  }
  // Runs before stdio's own flush at exit, which then writes inline.
  atexit(drainWaitingStreams);
}

}  // namespace tarvo
