#include "engine/local_paths.h"

#include "util/fs.h"

namespace tarvo {

std::string syncParentDir(const std::string& localPath) {
  size_t pos = localPath.rfind(kPathSep);
  return pos == std::string::npos ? localPath : localPath.substr(0, pos);
}

std::string toRelativePath(const std::string& parentDir, const std::string& absPath) {
  std::string rest = absPath.size() > parentDir.size() ? absPath.substr(parentDir.size()) : "";
  std::string relative = "." + rest;
  if (relative == std::string(".") + kPathSep) return ".";
  return toSlashes(relative);
}

std::string toAbsolutePath(const std::string& parentDir, const std::string& relPath) {
  if (relPath.size() <= 1) return parentDir;
  return parentDir + toBackslashes(relPath.substr(1));
}

}  // namespace tarvo
