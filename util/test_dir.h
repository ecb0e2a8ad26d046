// A temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <functional>
#include <string>

#include "util/fs.h"

namespace tarvo {

class TestDir {
 public:
  TestDir() {
    char pattern[] = "/tmp/tarvo-test-XXXXXX";
    _path = mkdtemp(pattern);
  }
  ~TestDir();
  const std::string& path() const { return _path; }
  std::string operator/(const std::string& name) const { return joinPath(_path, name); }

 private:
  std::string _path;
};

// Runs body in a forked child with its standard output on a pipe; returns
// the exit code (-1 when it did not exit normally) and what it printed.
struct ChildResult {
  int code;
  std::string output;
};
ChildResult runChild(const std::function<void()>& body);

// Writes `content` into the file at path; true on success.
bool writeTextFile(const std::string& path, const std::string& content);

}  // namespace tarvo
