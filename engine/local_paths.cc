/*
 * Cuts, joins and tests path strings by length and separator; the two conversions match only when
 * given the same parentDir.
 */
#include "engine/local_paths.h"

#include "util/fs.h"

namespace tarvo {

std::string syncParentDir(const std::string& localPath) {
  size_t pos = localPath.rfind(kPathSep);
  return pos == std::string::npos ? localPath : localPath.substr(0, pos);
}

std::string toRelativePath(const std::string& parentDir, const std::string& absPath) {
  // Cut by length without comparing the prefix, so absPath must start with parentDir: "/u" and
  // "/u/Root/a" leave "/Root/a".
  std::string rest = absPath.size() > parentDir.size() ? absPath.substr(parentDir.size()) : "";
  std::string relative = "." + rest;
  // With '/' as separator, a sync folder "/" has parent "", which gives "./" here.
  if (relative == std::string(".") + kPathSep) return ".";
  return toSlashes(relative);
}

std::string toAbsolutePath(const std::string& parentDir, const std::string& relPath) {
  if (relPath.size() <= 1) return parentDir;
  return parentDir + toBackslashes(relPath.substr(1));
}

bool isVisibleBelow(const std::string& localPath, const std::string& absPath) {
  // The added separator keeps "/u/Root2" from counting as below "/u/Root".
  const std::string prefix = localPath + kPathSep;
  if (absPath.size() <= prefix.size() || absPath.compare(0, prefix.size(), prefix) != 0)
    return false;
  // With <=, a trailing separator yields an empty last component, which is refused.
  for (size_t start = prefix.size(); start <= absPath.size();) {
    size_t end = absPath.find(kPathSep, start);
    if (end == std::string::npos) end = absPath.size();
    if (end == start || absPath[start] == '.') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace tarvo
