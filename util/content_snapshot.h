// ContentSnapshot: one read of a file's content together with the size and
// last-write time it had, so that a later look can tell whether the file is
// still what was read.
#pragma once

#include <stdint.h>

#include <string>

namespace tarvo {

struct ContentSnapshot {
  int64_t mTime = 0;  // seconds
  int64_t size = -1;  // -1: nothing was there
  char digest[33] = {0};  // MD5; empty when the file could not be read whole
};

// Reads the file at absPath. The time and size are taken before the digest
// and checked after it: a write during the read leaves the digest empty.
ContentSnapshot readContent(const std::string& absPath);
// Whether the file at absPath still has the snapshot's size and time.
bool stillAs(const std::string& absPath, const ContentSnapshot& snapshot);

}  // namespace tarvo
