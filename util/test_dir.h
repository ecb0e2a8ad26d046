// A temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <functional>
#include <string>

#include "util/fs.h"

namespace tarvo {

// A new empty folder in the system's temporary folder (platform side).
std::string makeTempFolder();

class TestDir {
 public:
  TestDir() : _path(makeTempFolder()) {}
  ~TestDir();
  const std::string& path() const { return _path; }
  std::string operator/(const std::string& name) const { return joinPath(_path, name); }

 private:
  std::string _path;
};

// POSIX only: runs body in a forked child with its standard output on a pipe; returns
// the exit code (-1 when it did not exit normally) and what it printed.
struct ChildResult {
  int code;
  std::string output;
};
ChildResult runChild(const std::function<void()>& body);

// Makes a symbolic link at path to target (a folder or a file); true on
// success (platform side).
bool makeLink(const std::string& target, const std::string& path);

// Whether this process writes files marked read-only anyway (root on POSIX).
bool ignoresReadOnly();

// Writes `content` into the file at path; true on success.
bool writeTextFile(const std::string& path, const std::string& content);

}  // namespace tarvo
