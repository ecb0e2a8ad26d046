#include "util/console_output.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

// One per waiting stream, freed when the stream is closed (stdout and stderr
// never are).
struct WaitingStream {
  int fd;
  size_t maxQueued;
  // Owned: empties the queue until the stream is closed or the process ends.
  std::thread writer;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex: bytes the descriptor did not take yet; whether the
  // writer thread is writing bytes it took from there; whether the process
  // ends, so that printing threads write themselves; whether the stream is
  // closed.
  std::string queued;
  bool inFlight = false;
  bool ending = false;
  bool closed = false;

  // With mutex held: once the writer thread is done, writes all in order.
  void writeInline(std::unique_lock<std::mutex>& lock, const char* data, size_t size) {
    changed.wait(lock, [this] { return !inFlight; });
    std::string earlier;
    earlier.swap(queued);
    writeAll(fd, earlier.data(), earlier.size());
    writeAll(fd, data, size);
  }

  // Printing: straight to the descriptor while nothing waits before these
  // bytes (so they keep their place among the host's own lines), queued
  // once the descriptor is full.
  void print(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ending && queued.empty() && !inFlight) {
      size_t done = writeNow(fd, data, size);
      data += done;
      size -= done;
      if (size == 0) return;
    }
    changed.wait(lock, [this] { return queued.size() < maxQueued || ending; });
    if (ending) return writeInline(lock, data, size);
    queued.append(data, size);
    changed.notify_all();
  }

  void runWriter() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !queued.empty() || ending || closed; });
      if (ending || (closed && queued.empty())) return;
      std::string chunk;
      chunk.swap(queued);
      inFlight = true;
      lock.unlock();
      changed.notify_all();
      writeAll(fd, chunk.data(), chunk.size());
      lock.lock();
      inFlight = false;
      changed.notify_all();
    }
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex);
    ending = true;
    changed.notify_all();
    writeInline(lock, nullptr, 0);
  }

  // Returns once every byte handed over has been written, with the writer
  // thread ended.
  void close() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      closed = true;
      changed.notify_all();
    }
    writer.join();
  }
};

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

}  // namespace

FILE* openWaitingStream(int fd, int bufferMode, size_t maxQueued) {
  WaitingStream* s = new WaitingStream;
  s->fd = fd;
  s->maxQueued = maxQueued;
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
  return stream;
}

void drainWaitingStreams() {
  std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (WaitingStream* s : openStreams()) s->drain();
}

void useWaitingConsole() {
  FILE* out = openWaitingStream(STDOUT_FILENO, _IONBF);
  FILE* err = openWaitingStream(STDERR_FILENO, _IONBF);
  // The old streams stay open (their descriptors are Node's); they are only
  // emptied and no longer used.
  if (out) {
    fflush(stdout);
    stdout = out;
  }
  if (err) {
    fflush(stderr);
    stderr = err;
  }
  // Runs before stdio's own flush at exit, which then writes inline.
  atexit(drainWaitingStreams);
}

}  // namespace tarvo
