// Feeds arbitrary text through the reader of the host's ini file, as a file
// on disk: the language it finds is at most 9 characters.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "util/fuzz_input_file.h"
#include "util/ini_file.h"

namespace {
std::string gPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = tarvo::fuzzInputPath("ini_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvo::writeFuzzInput(gPath, data, size);
  std::string language;
  if (tarvo::readLanguage(gPath, &language) == 0 && language.size() > 9) abort();
  return 0;
}
