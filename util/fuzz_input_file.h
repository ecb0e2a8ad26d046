// For fuzz targets whose reader takes a file: one file per process in
// $TMPDIR (or /tmp), rewritten with each input.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tarvo {

inline std::string fuzzInputPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// Replaces the file's content with the input; ends the process when it can not.
inline void writeFuzzInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
}

}  // namespace tarvo
