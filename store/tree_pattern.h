// LIKE patterns for a path's subtree. "_" and "%" in the path are escaped
// with "|", so that a_b%c matches only itself and what lies below it.
#pragma once

#include <string>

#include "util/fs.h"

namespace tarvo {

// Everything below path: path + "/" + anything.
inline std::string belowPattern(const std::string& path) { return escapeLike(path) + "/%"; }
// Everything two or more levels below path.
inline std::string grandchildPattern(const std::string& path) { return belowPattern(path) + "/%"; }

// Conditions on the column path, with the parameters named as given.
// ":path" is the path itself, ":below" belowPattern, ":deeper" grandchildPattern.
//
// LIKE folds ASCII case. Where the file system tells names apart by case,
// ./R/A/x is not below ./R/a, so the prefix is also compared exactly; there
// the range of paths from path + "/" to path + "0" ("0" follows "/") names
// the same rows and lets the statement go through the path index instead of
// reading every row of the folder.
inline std::string belowCondition() {
  return kCaseSensitiveNames
             ? "(path > :path || '/' and path < :path || '0' and path like :below escape '|' and "
               "substr(path, 1, length(:path) + 1)=:path || '/')"
             : "path like :below escape '|'";
}
inline std::string inTree() { return "(path=:path or " + belowCondition() + ")"; }
inline std::string below() { return belowCondition(); }
inline std::string directChild() {
  return belowCondition() + " and path not like :deeper escape '|'";
}

}  // namespace tarvo
