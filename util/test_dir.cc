#include "util/test_dir.h"

#include <stdio.h>

namespace tarvo {

TestDir::~TestDir() { removeTree(_path); }

bool writeTextFile(const std::string& path, const std::string& content) {
  FILE* f = openFile(path, "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

}  // namespace tarvo
