// Standard output and standard error that never drop what the engine prints
// and never make an engine thread wait for a slow reader.
//
// Node switches both descriptors to non-blocking mode when they are pipes or
// sockets (as under a parent process that collects them). C's stdio does not
// expect that: a write that a full pipe refuses (EAGAIN) is dropped, so lines
// went missing whenever the reader fell behind. Waiting for the pipe in the
// printing thread instead would hold up whatever that thread holds (a
// database transaction) until the reader catches up. A waiting stream writes
// straight to the descriptor while it takes the bytes, so that lines keep
// their place among the host's own; what a full pipe refuses goes to a queue
// that one writer thread empties into the descriptor as it drains.
//
// The engine prints dozens of lines for every file it syncs; one write()
// each cost a quarter of its time. Standard output is therefore written in
// blocks: a line reaches the descriptor at the latest kConsoleBlockTime after
// it was printed, and everything printed is written out before the process
// ends, by exit or by the fatal path (util/fatal.h).
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <chrono>
#include <string>

namespace tarvo {

// How long standard output holds a line before it writes its block.
constexpr std::chrono::milliseconds kConsoleBlockTime(100);

// A write-only stream on `fd` (not owned; fclose leaves it open, once every
// byte has been written) whose bytes all reach the descriptor in order,
// however long a non-blocking reader lags. `bufferMode` is _IOLBF, _IOFBF or
// _IONBF. With a `holdFor` of 0 each piece stdio hands over is written at
// once; otherwise pieces are collected and written in blocks, each piece at
// the latest `holdFor` after it was printed. Printing threads wait only when
// more than `maxQueued` bytes are still on their way. Null when no stream
// can be made.
FILE* openWaitingStream(int fd, int bufferMode, std::chrono::milliseconds holdFor,
                        size_t maxQueued = 64u << 20);

// Hands what standard output holds to its descriptor now, as far as the
// descriptor takes it without waiting (the writer thread does the rest at
// once). For the points after which the host may print or act on what the
// engine did (a script call returns, a notification goes out), so that the
// engine's lines keep their place before the host's. Nothing to do before
// useWaitingConsole.
void flushConsole();

// Writes out, in the calling thread, everything the waiting streams have
// queued; from then on they write in the calling thread. For the end of the
// process (also registered with atexit by useWaitingConsole).
void drainWaitingStreams();

// drainWaitingStreams, then lastWords on standard output, after which
// whatever other threads print is dropped: for the way out of the process,
// whose last line (the reason it ends) must stay the last one written.
void sealWaitingStreams(const std::string& lastWords);

// Replaces stdout and stderr with waiting streams on descriptors 1 and 2,
// unbuffered at stdio's level: each printf is handed over as one piece, in
// the order of the calls (stdio holds the stream's lock for the call), also
// when it ends without a newline. Standard output writes them in blocks of
// whole pieces (kConsoleBlockTime), standard error at once. What the old
// streams hold is written first.
void useWaitingConsole();

}  // namespace tarvo
