#include "util/test_dir.h"

#include <ftw.h>
#include <stdio.h>

namespace tarvo {

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

TestDir::~TestDir() { nftw(_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

bool writeTextFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

}  // namespace tarvo
